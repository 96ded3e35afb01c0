/*
 * Checks fileHash against known MD5 digests and shows that it follows a file's bytes, not its
 * name. The fixture makes a temporary directory for each test, and write records what it puts
 * there for TearDown.
 */
#include "notes/fingerprint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

class FileHash : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array.
    char pattern[] = "/tmp/vesk-fingerprint-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& path : written_) std::remove(path.c_str());
    // rmdir takes only an empty directory, so the files go first.
    rmdir(dir_.c_str());
  }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    written_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> written_;
};

TEST_F(FileHash, IsTheMd5InLowerCaseHexOrEmpty) {
  EXPECT_EQ(fileHash(dir_ + "/missing.md"), "");
  EXPECT_EQ(fileHash(write("empty.md", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(fileHash(write("fox.md", "The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(FileHash, FollowsTheContentOnly) {
  // Larger than one read, so the digest spans several pieces.
  std::string content(200 * 1024, 'a');
  // A digest that ended at this zero byte would miss the changed last byte below.
  content[150 * 1024] = '\0';
  const std::optional<std::string> first = fileHash(write("a.md", content));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(fileHash(write("b.md", content)), first);
  content.back() = 'b';
  EXPECT_NE(fileHash(write("c.md", content)), first);
}

}  // namespace
}  // namespace vesk
