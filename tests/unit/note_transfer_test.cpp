/*
 * Runs pullNote, pushNote and expectationFor against a MemoryStore and a real temporary directory.
 * A pull weighs three versions of a note: the local file, the remote note and the base, which is
 * the content last recorded in the SyncRecord. From these it takes, keeps or trashes. A push sends
 * content together with an Expectation, made by expectationFor from a pull's report or the base,
 * and records a new base once the store has accepted it.
 */
#include "commands/note_transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/digest.h"
#include "memory_store.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Uses the same blobId as MemoryStore::holds, so the tests can speak of contents and need no fixed
// hashes.
std::string idOf(const std::string& content) {
  std::string id;
  EXPECT_TRUE(blobId(content, id));
  return id;
}

// A data directory of its own for each test, and an empty store.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dataDir_ = pattern;
    // The directory reaches pullNote through the shared app() state and not as an argument, so it
    // has to be set before the first pull and anew for each test.
    app().dataDir = dataDir_;
    app().engine = kEngineKoofr;
  }
  void TearDown() override { fs::remove_all(dataDir_); }

  std::string path(const std::string& name) const { return dataDir_ + "/" + name; }
  void writeLocal(const std::string& name, const std::string& content) const {
    // A note name may contain folders, and an ofstream does not create them.
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << content;
  }
  // Gives nothing for a file that cannot be opened, which keeps a missing note apart from an empty
  // one.
  std::optional<std::string> readLocal(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  SyncRecord record() const { return SyncRecord(path(".vesk-sync"), "test store"); }

  std::string dataDir_;
  MemoryStore store_;
};

// L, B and R of a pull as contents (nothing: no local file, no base, no remote note), what the
// pull must report, and what must then be where.
struct PullCase {
  const char* what;
  // The contents are one letter each: l was changed here, r in the store, and b is the common
  // base.
  std::optional<std::string> local, base, remote;
  PullResult result;
  std::optional<std::string> localAfter;
  std::optional<std::string> trashed;  // what went to the trash
  std::optional<std::string> baseAfter;
};

TEST_F(DriverTest, PullDecidesByContentAndKeepsEveryVersion) {
  const std::optional<std::string> none;
  // With l, b and r all different, r takes the place of the local file, l goes to the trash and r
  // becomes the base, so neither version is lost. Differing contents without a base are treated
  // the same way, as nothing tells which is newer. For a change made only here the base stays b,
  // because the store still holds that version and a later push has to expect it.
  const PullCase cases[] = {
      {"new here from the store", none, none, "r", PullResult::TookRemote, "r", none, "r"},
      {"changed in the store", "b", "b", "r", PullResult::TookRemote, "r", none, "r"},
      {"already equal", "r", none, "r", PullResult::AlreadyEqual, "r", none, "r"},
      {"changed here only", "l", "b", "b", PullResult::KeptLocalChange, "l", none, "b"},
      {"changed on both sides", "l", "b", "r", PullResult::Conflict, "r", "l", "r"},
      {"no base, contents differ", "l", none, "r", PullResult::Conflict, "r", "l", "r"},
      {"deleted elsewhere, unchanged here", "b", "b", none, PullResult::NotInStore, none, "b",
       none},
      {"deleted elsewhere, changed here", "l", "b", none, PullResult::KeptLocalChange, "l", none,
       "b"},
      {"made here, never uploaded", "l", none, none, PullResult::KeptLocalChange, "l", none, none},
      {"nowhere", none, none, none, PullResult::NotInStore, none, none, none},
  };
  for (const PullCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is emptied before record() is called below; otherwise files, trash or a sync
    // record of the previous case could influence this one.
    fs::remove_all(dataDir_);
    fs::create_directories(dataDir_);
    store_.notes.clear();
    if (c.local) writeLocal("sub/todo.md", *c.local);
    if (c.remote) store_.put("sub/todo.md", *c.remote);
    SyncRecord entries = record();
    // The ETag is left empty, so an unchanged remote note has to be recognised by its content.
    if (c.base) entries.set("sub/todo.md", NoteBase{idOf(*c.base), ""});

    const PullReport report = pullNote(store_, "sub/todo.md", entries);

    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(readLocal("sub/todo.md"), c.localAfter);
    // The trash keeps the folder part of the name, so notes with the same file name in different
    // folders do not meet there.
    EXPECT_EQ(readLocal(".trash/sub/todo.md"), c.trashed);
    const std::optional<NoteBase> after = entries.base("sub/todo.md");
    // Only the content ids are compared; the ETag depends on how many writes the store has seen in
    // earlier cases.
    EXPECT_EQ(after ? std::optional<std::string>(after->blobId) : std::nullopt,
              c.baseAfter ? std::optional<std::string>(idOf(*c.baseAfter)) : std::nullopt);
    for (const auto& entry : fs::recursive_directory_iterator(dataDir_)) {
      // rfind from position 0 can match only at the start, so npos means that the name does not
      // begin with the prefix of temporary files.
      EXPECT_EQ(entry.path().filename().string().rfind(".vesk-tmp-", 0), std::string::npos);
    }
  }
}

TEST_F(DriverTest, AFailedFetchChangesNothing) {
  writeLocal("todo.md", "mine");
  SyncRecord entries = record();
  // The local file equals the base and the store holds something else. A fetch that worked would
  // therefore replace the file, which makes the unchanged file below a real proof.
  entries.set("todo.md", NoteBase{idOf("mine"), "\"v0\""});
  store_.put("todo.md", "theirs");
  store_.failNext = Outcome::failure("timed out");

  const PullReport report = pullNote(store_, "todo.md", entries);

  EXPECT_EQ(report.result, PullResult::Failed);
  EXPECT_EQ(report.outcome.reason, "timed out");
  EXPECT_EQ(readLocal("todo.md"), "mine");
  // The put above gave the remote note the ETag "v1", so a record updated in spite of the failure
  // would show here.
  EXPECT_EQ(entries.base("todo.md")->etag, "\"v0\"");
}

// A 404 moves the local copy into the trash only once the store confirms that it is there
// itself; the store is asked only when the 404 would move something.
struct AbsentCase {
  const char* what;
  std::optional<std::string> base;  // the local file holds "mine"
  bool storeThere;
  // Whether the pull must call confirmExists after its fetch.
  bool asked;
  PullResult result;
};

TEST_F(DriverTest, ANotFoundTrashesOnlyOnceTheStoreConfirmsItself) {
  const std::optional<std::string> none;
  const AbsentCase cases[] = {
      {"unchanged here, the store is there", "mine", true, true, PullResult::NotInStore},
      {"unchanged here, the store is not there", "mine", false, true, PullResult::Failed},
      {"changed here: kept, nothing to ask", "base", false, false, PullResult::KeptLocalChange},
      {"never uploaded: kept, nothing to ask", none, false, false, PullResult::KeptLocalChange},
  };
  for (const AbsentCase& c : cases) {
    fs::remove_all(path(".trash"));
    // Puts the file back that the first case moved into the trash.
    writeLocal("todo.md", "mine");
    SyncRecord entries = record();
    if (c.base) entries.set("todo.md", NoteBase{idOf(*c.base), ""});
    store_.calls.clear();
    store_.there = c.storeThere ? Outcome::success() : Outcome::failure("no repository");

    const PullReport report = pullNote(store_, "todo.md", entries);

    EXPECT_EQ(report.result, c.result) << c.what;
    // The fetch is the first call, so a question to the store can only be the second.
    const bool asked = store_.calls.size() == 2 && store_.calls[1] == "confirm";
    EXPECT_EQ(asked, c.asked) << c.what;
    const bool trashed = c.result == PullResult::NotInStore;
    EXPECT_EQ(readLocal("todo.md"), trashed ? none : std::optional<std::string>("mine")) << c.what;
    // The reason comes from confirmExists and not from the fetch, which had succeeded with "not
    // found". The base stays, so a later pull can decide again from the same state.
    if (c.result == PullResult::Failed) {
      EXPECT_EQ(report.outcome.reason, "no repository") << c.what;
      EXPECT_TRUE(entries.base("todo.md").has_value()) << c.what;
    }
  }
}

TEST_F(DriverTest, APushRecordsWhatWentUpAndNeverGoesOverAnUnseenChange) {
  SyncRecord entries = record();
  // New here: goes up, and its content and ETag become the base.
  ASSERT_TRUE(pushNote(store_, "a.md", "one", expectationFor(std::nullopt), entries).outcome);
  EXPECT_EQ(store_.notes["a.md"].content, "one");
  // The base takes the ETag the store gave for this very upload, not one from an earlier fetch.
  EXPECT_EQ(*entries.base("a.md"), (NoteBase{idOf("one"), store_.notes["a.md"].etag}));

  // Changed elsewhere since: refused, the record keeps the old base.
  store_.put("a.md", "theirs");
  // The base is still the id of "one" while the store holds "theirs", so the expectation fails.
  // Keeping the old base matters: with the new one, the next push would go over a text never seen
  // here.
  const ChangeResult refused =
      pushNote(store_, "a.md", "two", expectationFor(entries.base("a.md")), entries);
  EXPECT_EQ(refused.refusal, Refusal::MovedOn);
  EXPECT_EQ(store_.notes["a.md"].content, "theirs");
  EXPECT_EQ(entries.base("a.md")->blobId, idOf("one"));

  // Already there with the same content (made on both sides): only recorded.
  store_.put("b.md", "same");
  // The expectation is that no note exists, which is not true here. The upload still succeeds
  // because equal content is accepted first, and the record gets the base it lacked.
  const ChangeResult same = pushNote(store_, "b.md", "same", expectationFor(std::nullopt), entries);
  EXPECT_TRUE(same.outcome);
  EXPECT_TRUE(same.unchanged);
  EXPECT_EQ(entries.base("b.md")->blobId, idOf("same"));
}

TEST_F(DriverTest, AChangeExpectsWhatThePullFoundElseTheBaseElseNothingSeen) {
  PullReport found;
  found.result = PullResult::TookRemote;
  found.remote = NoteBase{"r", "\"e\""};
  PullReport missing;
  missing.result = PullResult::NotInStore;
  // Left as constructed: such a report says nothing about the store, so expectationFor has to fall
  // back on the base.
  PullReport failed;
  const std::optional<NoteBase> base = NoteBase{"b", "W/\"w\""};

  // The pull's report is newer than the base, so "r" is expected and not "b".
  const Expectation afterFound = expectationFor(base, &found);
  EXPECT_EQ(afterFound.kind, Expectation::Kind::Version);
  EXPECT_EQ(afterFound.blobId, "r");
  EXPECT_TRUE(afterFound.seen);
  // The pull saw that the note is gone, which outweighs a base that still names a version.
  EXPECT_EQ(expectationFor(base, &missing).kind, Expectation::Kind::Absent);
  EXPECT_TRUE(expectationFor(base, &missing).seen);  // a note there now came meanwhile
  EXPECT_EQ(expectationFor(base, &failed).blobId, "b");
  // Nothing seen: an upload only creates; a removal accepts the local content or nothing.
  EXPECT_EQ(expectationFor(std::nullopt, &failed).kind, Expectation::Kind::Absent);
  // Without report and base, the id of the local content is all there is to go by. Expected as a
  // version, it lets a removal pass when the store holds the same text or no note, and seen stays
  // false because nobody has looked at the store.
  const Expectation removal = expectationFor(std::nullopt, nullptr, "l");
  EXPECT_EQ(removal.kind, Expectation::Kind::Version);
  EXPECT_EQ(removal.blobId, "l");
  EXPECT_FALSE(removal.seen);
}

}  // namespace
}  // namespace vesk
