/*
 * Checks the rule that decides whether a change may go to the remote store, by comparing what was
 * last seen there with what is there now. Tables pair an expectation and a found copy with a
 * verdict, first for uploads and then for removals; a last test covers the kind of refusal.
 */
#include "remote/change_rule.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const Expectation kBase = Expectation::version("b", "\"e\"");
const Expectation kNothingSeen = Expectation::absent();
const Expectation kLocalOnly = Expectation::localContent("l");

// The three helpers stand for how much is known of the remote copy: that there is none, its
// content id, or only its ETag.
RemoteCopy absent() { return RemoteCopy{true, "", ""}; }
RemoteCopy holding(std::string id) { return RemoteCopy{false, std::move(id), ""}; }
RemoteCopy tagged(std::string etag) { return RemoteCopy{false, "", std::move(etag)}; }

struct UploadCase {
  const char* what;
  Expectation expected;
  RemoteCopy found;
  Verdict verdict;
};

TEST(ChangeRule, AnUploadReplacesOnlyWhatWasSeen) {
  // The content to upload has the id "c". Finding "c" means the work is done, finding the base "b"
  // allows it, and "x" is refused. An ETag that does not match proves no difference in content, so
  // it asks for the content instead of refusing.
  const UploadCase cases[] = {
      {"creation where there is nothing", kNothingSeen, absent(), Verdict::GoAhead},
      {"creation where the same content is", kNothingSeen, holding("c"), Verdict::AlreadyDone},
      {"creation where another version is", kNothingSeen, holding("x"), Verdict::Refuse},
      {"creation seen by ETag only", kNothingSeen, tagged("\"e\""), Verdict::NeedsContent},
      {"the base still there", kBase, holding("b"), Verdict::GoAhead},
      {"the base by its ETag", kBase, tagged("\"e\""), Verdict::GoAhead},
      {"the base by the same ETag made weak", kBase, tagged("W/\"e\""), Verdict::GoAhead},
      {"another ETag", kBase, tagged("\"f\""), Verdict::NeedsContent},
      {"changed elsewhere", kBase, holding("x"), Verdict::Refuse},
      {"changed elsewhere to this content", kBase, holding("c"), Verdict::AlreadyDone},
      {"deleted elsewhere", kBase, absent(), Verdict::GoAhead},
  };
  for (const UploadCase& c : cases) {
    EXPECT_EQ(judgeUpload(c.expected, "c", c.found), c.verdict) << c.what;
  }
}

TEST(ChangeRule, ARemovalRemovesOnlyWhatWasSeenOrTheLocalContent) {
  // Where nothing is found a removal is already done, while an upload goes ahead. kLocalOnly
  // carries no ETag, so a found one cannot settle the matter.
  const UploadCase cases[] = {
      {"nothing to remove", kBase, absent(), Verdict::AlreadyDone},
      {"the base", kBase, holding("b"), Verdict::GoAhead},
      {"the base by its ETag", kBase, tagged("\"e\""), Verdict::GoAhead},
      {"changed elsewhere", kBase, holding("x"), Verdict::Refuse},
      {"no base, the local content", kLocalOnly, holding("l"), Verdict::GoAhead},
      {"no base, another version", kLocalOnly, holding("x"), Verdict::Refuse},
      {"no base, an ETag proves nothing", kLocalOnly, tagged("\"e\""), Verdict::NeedsContent},
      {"nothing seen, a note there", kNothingSeen, holding("x"), Verdict::Refuse},
  };
  for (const UploadCase& c : cases) {
    EXPECT_EQ(judgeRemoval(c.expected, c.found), c.verdict) << c.what;
  }
}

TEST(ChangeRule, ARefusalSaysWhetherTheVersionWasSeen) {
  EXPECT_EQ(ChangeResult::refusedFor(kBase).refusal, Refusal::MovedOn);
  EXPECT_EQ(ChangeResult::refusedFor(kNothingSeen).refusal, Refusal::OtherVersion);
  EXPECT_EQ(ChangeResult::refusedFor(kLocalOnly).outcome.reason,
            "the remote store holds another version");
}

}  // namespace
}  // namespace vesk
