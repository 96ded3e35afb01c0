#include "remote/encrypted_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr const char* kPlainId = "ce013625030ba8dba906f756967f9e9ca394464a";
constexpr const char* kStoredId = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

struct ListingCase {
  const char* what;
  bool encrypted;
  std::vector<ListedNote> listed;
  std::vector<ListedNote> notes;
  std::vector<std::string> plainInEncrypted;
};

TEST(NotesOfListing, EncryptedNotesUnderTheirNamesPlainOnesReported) {
  const ListedNote key{".vesk-key.age", "k", ""};
  const ListingCase cases[] = {
      {"a plain store is as it was: no key, no encrypted files",
       false,
       {{"a.md", "1", ""}, {"b.md.age", "2", ""}, key},
       {{"a.md", "1", ""}},
       {}},
      {"an encrypted store: NAME.md.age is the note NAME.md, with the stored file's id and tag",
       true,
       {key, {"a.md.age", "1", ""}, {"sub/b.md.age", "", "\"t\""}},
       {{"a.md", "1", ""}, {"sub/b.md", "", "\"t\""}},
       {}},
      {"a plain note in an encrypted store is no note there, also beside its encrypted one",
       true,
       {{"a.md", "1", ""}, {"a.md.age", "2", ""}, {"c.md", "3", ""}},
       {{"a.md", "2", ""}},
       {"a.md", "c.md"}},
      {"nothing listed", true, {}, {}, {}},
  };
  for (const ListingCase& c : cases) {
    const NotesOfListing got = notesOfListing(c.listed, c.encrypted);
    EXPECT_EQ(got.notes, c.notes) << c.what;
    EXPECT_EQ(got.plainInEncrypted, c.plainInEncrypted) << c.what;
  }
  EXPECT_TRUE(listsStoreKey({{"a.md", "", ""}, key}));
  EXPECT_FALSE(listsStoreKey({{"a.md", "", ""}, {"sub/.vesk-key.age", "", ""}}));
}

TEST(StoredExpectation, NamesTheStoredFileOfTheVersionSeen) {
  const Expectation seen = Expectation::version(kPlainId, "\"e\"", kStoredId);
  const Expectation stored = storedExpectation(seen);
  EXPECT_EQ(stored.blobId, kStoredId);
  EXPECT_EQ(stored.etag, "\"e\"");
  EXPECT_TRUE(stored.seen);
  // Without the stored id, the content's id stays: it matches no stored file, so the change is
  // refused rather than made blindly.
  EXPECT_EQ(storedExpectation(Expectation::version(kPlainId, "")).blobId, kPlainId);
  EXPECT_EQ(storedExpectation(Expectation::localContent(kPlainId)).blobId, kPlainId);
  EXPECT_EQ(storedExpectation(Expectation::absent()).kind, Expectation::Kind::Absent);
  EXPECT_EQ(storedNameOf("a/b.md"), "a/b.md.age");
}

}  // namespace
}  // namespace vesk
