/*
 * Decides from one look at the store whether a remote note may be replaced or removed, and builds
 * the results that report a refusal. Both judges settle their own special cases first and then
 * share judgeExpected, where a blob id outranks a version tag.
 */
#include "remote/change_rule.h"

#include <string_view>

namespace vesk {
namespace {

std::string_view opaqueTag(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// Whether the look proves that the store holds the expected version.
Verdict judgeExpected(const Expectation& expected, const RemoteCopy& found) {
  const bool version = expected.kind == Expectation::Kind::Version;
  // A known blob id settles the matter, so NeedsContent can only come from a look without one. A
  // differing tag alone is not a refusal, since it does not prove that the content differs.
  if (!found.blobId.empty()) {
    return version && found.blobId == expected.blobId ? Verdict::GoAhead : Verdict::Refuse;
  }
  if (version && sameVersionTag(found.etag, expected.etag)) return Verdict::GoAhead;
  return Verdict::NeedsContent;
}

}  // namespace

bool sameVersionTag(const std::string& left, const std::string& right) {
  // Two missing tags are not a match; otherwise a store that gives no tags would seem to hold the
  // expected version.
  return !left.empty() && !right.empty() && opaqueTag(left) == opaqueTag(right);
}

Verdict judgeUpload(const Expectation& expected, const std::string& contentId,
                    const RemoteCopy& found) {
  // No note there: nothing is replaced (created, or deleted elsewhere with nothing to lose).
  if (found.absent) return Verdict::GoAhead;
  // Checked before the expectation, so a store that already has this exact content is not refused
  // even when its version was not the expected one.
  if (!found.blobId.empty() && found.blobId == contentId) return Verdict::AlreadyDone;
  return judgeExpected(expected, found);
}

Verdict judgeRemoval(const Expectation& expected, const RemoteCopy& found) {
  if (found.absent) return Verdict::AlreadyDone;
  return judgeExpected(expected, found);
}

ChangeResult ChangeResult::refused(Refusal why) {
  ChangeResult result;
  result.refusal = why;
  switch (why) {
    case Refusal::TargetExists:
      result.outcome = Outcome::failure("already exists");
      break;
    case Refusal::OtherVersion:
      result.outcome = Outcome::failure("the remote store holds another version");
      break;
    default:
      result.outcome = Outcome::failure("it changed in the remote store meanwhile");
      break;
  }
  return result;
}

ChangeResult ChangeResult::refusedFor(const Expectation& expected) {
  // The wording depends on whether the expected version was seen: if so, the note changed since;
  // if not, the store simply holds another one.
  return refused(expected.seen ? Refusal::MovedOn : Refusal::OtherVersion);
}

}  // namespace vesk
