/*
 * Checks how a deleted note gets its place in the trash. The first test covers the choice of the
 * path alone, with a fixed time and a set of names that stands for the disk. The MoveToTrash tests
 * then move real files in a temporary directory, which the fixture installs as app().dataDir
 * before each test and takes away afterwards. That setting is shared by the whole process, so
 * these tests must not run side by side in threads.
 */
#include "notes/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/files.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so these fields mean 2024-03-05 07:08:09 and give
// the stamp "2024-03-05-070809" in the expected paths.
std::tm fixedTime() {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;  // March
  time.tm_mday = 5;
  time.tm_hour = 7;
  time.tm_min = 8;
  time.tm_sec = 9;
  return time;
}

struct TrashCase {
  const char* what;
  const char* noteName;
  // The full trash paths that the callback reports as existing; no file is needed on disk.
  std::set<std::string> taken;
  const char* trashPath;
};

// The candidates come in a fixed order: the plain name, the name with date and time, then the
// dated name with a counter that starts at 2. With the first two taken the result ends in "-2.md";
// with "-2" taken as well, in "-3.md". The addition goes before the extension, so the copy still
// ends in .md.
TEST(TrashPathFor, NeverReusesATakenName) {
  const TrashCase cases[] = {
      {"free name", "todo.md", {}, "/d/.trash/todo.md"},
      {"note in a sub-folder", "sub/todo.md", {}, "/d/.trash/sub/todo.md"},
      {"note name with a leading slash", "/x.md", {}, "/d/.trash/x.md"},
      {"name taken: date and time added",
       "todo.md",
       {"/d/.trash/todo.md"},
       "/d/.trash/todo.2024-03-05-070809.md"},
      {"dated name taken too: a counter added",
       "todo.md",
       {"/d/.trash/todo.md", "/d/.trash/todo.2024-03-05-070809.md"},
       "/d/.trash/todo.2024-03-05-070809-2.md"},
      {"counter goes on",
       "sub/todo.md",
       {"/d/.trash/sub/todo.md", "/d/.trash/sub/todo.2024-03-05-070809.md",
        "/d/.trash/sub/todo.2024-03-05-070809-2.md"},
       "/d/.trash/sub/todo.2024-03-05-070809-3.md"},
  };
  for (const TrashCase& c : cases) {
    const std::string path =
        trashPathFor("/d", c.noteName, fixedTime(),
                     [&](const std::string& candidate) { return c.taken.count(candidate) > 0; });
    EXPECT_EQ(path, c.trashPath) << c.what;
  }
}

// A data directory of its own for each case, removed afterwards with all it holds.
class MoveToTrash : public testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal. The old data directory is saved before it is replaced, for TearDown to
  // put back.
  void SetUp() override {
    char pattern[] = "/tmp/vesk-trash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dataDir_ = pattern;
    savedDataDir_ = app().dataDir;
    app().dataDir = dataDir_;
  }
  void TearDown() override {
    app().dataDir = savedDataDir_;
    std::filesystem::remove_all(dataDir_);
  }

  std::string path(const std::string& relative) const { return dataDir_ + "/" + relative; }

  // The parent folders come first because ofstream does not create them. The search for the last
  // slash always finds one, since path() puts one after the data directory. The stream is a
  // temporary, so it is flushed and closed by the end of the statement and the content can be read
  // at once.
  void write(const std::string& relative, const std::string& content) const {
    makeDirectories(path(relative).substr(0, path(relative).rfind('/')), 0700);
    std::ofstream(path(relative), std::ios::binary) << content;
  }

  // Takes a full path, unlike write(), because moveToTrash reports where it put the note as a full
  // path. EXPECT_TRUE is needed here: the ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  std::string read(const std::string& absolute) const {
    std::string content;
    EXPECT_TRUE(readWholeFile(absolute, content).ok) << absolute;
    return content;
  }

  // lstat looks at the link itself, where stat would follow it and report the target. A path that
  // does not exist gives false.
  static bool isLink(const std::string& absolute) {
    struct stat info {};
    return lstat(absolute.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }

  std::string dataDir_;
  std::string savedDataDir_;
};

TEST_F(MoveToTrash, MovesTheNoteUnderItsNameAndNeverOverAnOlderCopy) {
  write("sub/todo.md", "first");
  std::string trashedTo;
  ASSERT_TRUE(moveToTrash("sub/todo.md", false, trashedTo).ok);
  EXPECT_EQ(trashedTo, path(".trash/sub/todo.md"));
  EXPECT_EQ(read(trashedTo), "first");
  EXPECT_FALSE(pathExists(path("sub/todo.md")));
  struct stat info {};
  ASSERT_EQ(stat(path(".trash/sub").c_str(), &info), 0);
  // The mask 0077 covers the group's and others' permission bits; mode 0700 passes and 0755 would
  // leave 0055.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the trash folders are the user's alone";

  write("sub/todo.md", "second");
  std::string secondTo;
  ASSERT_TRUE(moveToTrash("sub/todo.md", false, secondTo).ok);
  EXPECT_NE(secondTo, trashedTo);
  EXPECT_EQ(read(trashedTo), "first");
  EXPECT_EQ(read(secondTo), "second");
}

TEST_F(MoveToTrash, NothingToDoWithoutALocalFile) {
  // Starts with a value so that the check below proves the call clears it, and does not merely
  // leave it alone.
  std::string trashedTo = "stale";
  EXPECT_TRUE(moveToTrash("missing.md", false, trashedTo).ok);
  EXPECT_EQ(trashedTo, "");
  EXPECT_FALSE(pathExists(path(".trash")));
}

TEST_F(MoveToTrash, ALinkIsMovedOrKeptWithItsTargetCopied) {
  write("real/target.md", "linked content");
  ASSERT_EQ(symlink(path("real/target.md").c_str(), path("link.md").c_str()), 0);

  // The link stays for the new content to go to its target; the old content is copied.
  std::string trashedTo;
  ASSERT_TRUE(moveToTrash("link.md", true, trashedTo).ok);
  EXPECT_TRUE(isLink(path("link.md")));
  EXPECT_FALSE(isLink(trashedTo));
  EXPECT_EQ(read(trashedTo), "linked content");
  EXPECT_EQ(read(path("real/target.md")), "linked content");

  // Otherwise the link itself goes, and its target stays where it is.
  std::string movedTo;
  // Needs the link that the first call left in place, so the two halves of this test cannot change
  // places.
  ASSERT_TRUE(moveToTrash("link.md", false, movedTo).ok);
  EXPECT_FALSE(pathExists(path("link.md")));
  EXPECT_TRUE(isLink(movedTo));
  EXPECT_EQ(read(path("real/target.md")), "linked content");
}

}  // namespace
}  // namespace vesk
