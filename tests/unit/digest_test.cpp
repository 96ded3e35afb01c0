/*
 * Checks blob ids computed from bytes in memory against fixed values, and those computed from a
 * file against the ones from memory.
 */
#include "common/digest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace vesk {
namespace {

std::string blobIdOf(std::string_view bytes) {
  std::string id;
  EXPECT_TRUE(blobId(bytes, id).ok);
  return id;
}

// Ids as `git hash-object` gives them.
TEST(BlobId, IsGitsBlobId) {
  // Git hashes a header with the length before the content, "blob 6" and a NUL for "hello\n", so
  // these differ from a plain SHA-1 of the bytes.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
      {"hello\n", "ce013625030ba8dba906f756967f9e9ca394464a"},
      {"test content\n", "d670460b4b4aece5915caf5c68d12f560a9fe3e4"},
      {std::string("a\0b", 3), "20b5be91886d0b6f26dc98a225c0dac05fe2c86e"},
  };
  for (const auto& [bytes, id] : cases) {
    EXPECT_EQ(blobIdOf(bytes), id) << testing::PrintToString(bytes);
  }
}

class BlobIdOfFile : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/vesk-digest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The file goes first, as rmdir() removes only an empty folder.
    std::remove((dir_ + "/note.md").c_str());
    rmdir(dir_.c_str());
  }

  std::string dir_;
};

TEST_F(BlobIdOfFile, EqualsTheIdOfTheBytesOrFails) {
  // Larger than one read, so the file is read in several pieces.
  std::string content(200 * 1024 + 7, 'a');
  content[70 * 1024] = '\0';
  const std::string path = dir_ + "/note.md";
  // The temporary stream closes at the end of this statement, so the content is written out before
  // it is hashed.
  std::ofstream(path, std::ios::binary) << content;
  std::string id;
  ASSERT_TRUE(blobIdOfFile(path, id).ok);
  EXPECT_EQ(id, blobIdOf(content));

  EXPECT_FALSE(blobIdOfFile(dir_ + "/missing.md", id).ok);
  EXPECT_FALSE(blobIdOfFile(dir_, id).ok);
}

}  // namespace
}  // namespace vesk
