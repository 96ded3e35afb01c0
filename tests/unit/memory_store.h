/*
 * Answers the RemoteStore calls from a std::map, which a test can fill and inspect directly. A
 * call is written to the log first and then meets a planned failure, before it touches the notes,
 * so a failed call is logged but changes nothing. upload, remove and rename ask holds() whether
 * the caller's expectation is met before they change a note. confirmExists stands apart: it leaves
 * failNext alone and answers with its own outcome.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/digest.h"
#include "remote/store.h"

namespace vesk {

// A remote store in memory for the driver's tests: notes by name, each with an ETag that changes
// with every write, honouring expectations as the real stores do. Records the calls it gets.
class MemoryStore : public RemoteStore {
 public:
  struct Note {
    std::string content;
    std::string etag;
  };
  std::map<std::string, Note> notes;
  std::vector<std::string> calls;  // "fetch NAME", "upload NAME", ...
  Outcome failNext;                // a failure for the next call, then success again
  Outcome there;                   // what confirmExists answers

  // Writes without any expectation and without a log entry, so tests use it for changes made
  // elsewhere. The counter is shared by all names and never goes back: the first write gets "v1",
  // the next "v2", even for equal content.
  void put(const std::string& name, const std::string& content) {
    notes[name] = Note{content, "\"v" + std::to_string(++version_) + "\""};
  }

  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override {
    calls.push_back("fetch " + noteName);
    FetchResult result;
    if (takeFailure(result.outcome)) return result;
    const auto found = notes.find(noteName);
    if (found == notes.end()) {
      // A missing note is an answer, not a failure: the outcome stays a success.
      result.notFound = true;
      return result;
    }
    result.etag = found->second.etag;
    // The content goes to the sink in one piece, and a sink that returns false turns the fetch
    // into a failure.
    if (!sink(found->second.content.data(), found->second.content.size())) {
      result.outcome = Outcome::failure("stopped");
    }
    return result;
  }

  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override {
    calls.push_back("upload " + noteName);
    ChangeResult result;
    if (takeFailure(result.outcome)) return result;
    const auto found = notes.find(noteName);
    // Looked at before the expectation, so uploading what is already there succeeds even when the
    // caller expected no note. Nothing is written and the ETag stays.
    if (found != notes.end() && found->second.content == content) {
      result.unchanged = true;
      result.etag = found->second.etag;
      return result;
    }
    if (!holds(noteName, expected)) return ChangeResult::refusedFor(expected);
    put(noteName, content);
    result.etag = notes[noteName].etag;
    return result;
  }

  Outcome confirmExists() override {
    calls.push_back("confirm");
    return there;
  }

  ChangeResult remove(const std::string& noteName, const Expectation& expected) override {
    calls.push_back("remove " + noteName);
    ChangeResult result;
    if (takeFailure(result.outcome)) return result;
    // A note that is already gone passes when a version was expected; erase then finds nothing and
    // the removal is a success.
    if (!holds(noteName, expected)) return ChangeResult::refusedFor(expected);
    notes.erase(noteName);
    return result;
  }

  ChangeResult rename(const std::string& oldName, const std::string& newName,
                      const Expectation& expected, const ContentSource&) override {
    calls.push_back("rename " + oldName + " " + newName);
    ChangeResult result;
    if (takeFailure(result.outcome)) return result;
    // Comes before the expectation, so a taken name is what gets reported when both checks would
    // fail. Renaming an existing note to its own name ends here too.
    if (notes.count(newName) != 0) return ChangeResult::refused(Refusal::TargetExists);
    if (!holds(oldName, expected)) return ChangeResult::refusedFor(expected);
    notes[newName] = notes[oldName];
    notes.erase(oldName);
    return result;
  }

  Listing list() override {
    calls.push_back("list");
    Listing listing;
    if (takeFailure(listing.outcome)) return listing;
    for (const auto& [name, note] : notes) listing.notes.push_back({name, "", note.etag});
    return listing;
  }

 private:
  bool takeFailure(Outcome& outcome) {
    // An Outcome is true on success, so this is the normal case. Otherwise the failure is handed
    // over and reset, and exactly one call fails.
    if (failNext) return false;
    outcome = failNext;
    failNext = Outcome::success();
    return true;
  }

  bool holds(const std::string& noteName, const Expectation& expected) const {
    const auto found = notes.find(noteName);
    switch (expected.kind) {
      case Expectation::Kind::Absent:
        return found == notes.end();
      case Expectation::Kind::Version: {
        if (found == notes.end()) return true;  // deleted elsewhere: no content to lose
        std::string id;
        // Versions are compared by content and not by ETag: a note written again with the same
        // text still meets the expectation. If no id can be computed, it does not.
        return blobId(found->second.content, id) && id == expected.blobId;
      }
    }
    return false;
  }

  int version_ = 0;
};

}  // namespace vesk
