#include "remote/encrypted_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "crypto/age_format.h"
#include "memory_store.h"
#include "remote/key_file.h"

namespace vesk {
namespace {

constexpr const char* kPlainId = "ce013625030ba8dba906f756967f9e9ca394464a";
constexpr const char* kStoredId = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
constexpr const char* kStoreName = "webdav https://dav.example/dav notes";
constexpr const char* kWrappedKey = "the wrapped key";

struct ListingCase {
  const char* what;
  bool encrypted;
  std::vector<ListedNote> listed;
  std::vector<ListedNote> notes;
  std::vector<std::string> plainNotes;
  std::vector<std::string> plainBeside;
};

TEST(NotesOfListing, EncryptedNotesUnderTheirNamesPlainOnesTakenOnlyAlone) {
  const ListedNote key{".vesk-key.age", "k", ""};
  const ListingCase cases[] = {
      {"a plain store is as it was: no key, no encrypted files",
       false,
       {{"a.md", "1", ""}, {"b.md.age", "2", ""}, key},
       {{"a.md", "1", ""}},
       {},
       {}},
      {"an encrypted store: NAME.md.age is the note NAME.md, with the stored file's id and tag",
       true,
       {key, {"a.md.age", "1", ""}, {"sub/b.md.age", "", "\"t\""}},
       {{"a.md", "1", ""}, {"sub/b.md", "", "\"t\""}},
       {},
       {}},
      {"a plain file beside its encrypted one is no note; alone, it is the note",
       true,
       {{"a.md", "1", ""}, {"a.md.age", "2", ""}, {"c.md", "3", ""}, {"sub/a.md", "4", ""}},
       {{"a.md", "2", ""}, {"c.md", "3", ""}, {"sub/a.md", "4", ""}},
       {"c.md", "sub/a.md"},
       {"a.md"}},
      {"nothing listed", true, {}, {}, {}, {}},
  };
  for (const ListingCase& c : cases) {
    const NotesOfListing got = notesOfListing(c.listed, c.encrypted);
    EXPECT_EQ(got.notes, c.notes) << c.what;
    EXPECT_EQ(got.plainNotes, c.plainNotes) << c.what;
    EXPECT_EQ(got.plainBeside, c.plainBeside) << c.what;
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

// A store whose carried look answers only when a change is about to go out, or at its end: a
// note's bytes reach the sink before it is known whether the store is encrypted, as they may
// over the wire. A change that the look's answer refuses fails, nothing changed.
class LateLookStore : public MemoryStore {
 public:
  void carryLook(KeyLook* look) override {
    if (look == nullptr) {
      answerLook();
      carried_ = nullptr;
      return;
    }
    carried_ = look;
  }
  int looksSent = 0;
  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override {
    FetchResult fetched = MemoryStore::fetch(noteName, sink);
    answerLook();
    return fetched;
  }
  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override {
    if (!mayChange()) return ChangeResult::failed(Outcome::failure("not sent"));
    return MemoryStore::upload(noteName, content, expected);
  }
  // Asks for the content first, as a store that renames by writing the note anew does.
  ChangeResult rename(const std::string& oldName, const std::string& newName,
                      const Expectation& expected, const ContentSource& content) override {
    std::string bytes;
    if (Outcome got = content(bytes); !got) return ChangeResult::failed(got);
    if (!mayChange()) return ChangeResult::failed(Outcome::failure("not sent"));
    return MemoryStore::rename(oldName, newName, expected, content);
  }

 private:
  void answerLook() {
    if (carried_ == nullptr || !carried_->take()) return;
    ++looksSent;
    carried_->answer(MemoryStore::fetch(carried_->fileName(), carried_->sink()));
  }
  bool mayChange() {
    answerLook();
    return carried_ == nullptr || carried_->allowsChanges();
  }
  KeyLook* carried_ = nullptr;
};

// An identity file in a temporary directory, and the store's parts encrypted to it.
class EncryptedStoreBesideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-key-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    keyPath_ = directory_ + "/.vesk-key";
    ASSERT_TRUE(AgeIdentity::generate(identity_));
    std::string keyId;
    ASSERT_TRUE(blobId(kWrappedKey, keyId));
    const std::string text = keyFileEntryText(kStoreName, keyId, identity_);
    FILE* file = std::fopen(keyPath_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  void TearDown() override {
    unlink(keyPath_.c_str());
    rmdir(directory_.c_str());
  }

  std::string sealed(const std::string& content) const {
    std::string file;
    EXPECT_TRUE(encryptTo(identity_.recipient(), content, file));
    return file;
  }
  std::string opened(const std::string& file) const {
    std::string content;
    EXPECT_TRUE(decryptWith(identity_, file, content));
    return content;
  }
  // The store as the commands see it, not knowing yet whether it is encrypted.
  EncryptedStore unknown(LateLookStore*& inner) const {
    auto store = std::make_unique<LateLookStore>();
    inner = store.get();
    facts_.push_back(std::make_unique<StoreFacts>());
    return EncryptedStore(
        std::move(store), keyPath_, kStoreName, *facts_.back(), [] { return std::string(); },
        [](const std::string&) {});
  }

  std::string directory_;
  std::string keyPath_;
  AgeIdentity identity_;
  mutable std::vector<std::unique_ptr<StoreFacts>> facts_;  // one for each store's run
};

std::string fetchedContent(EncryptedStore& store, const std::string& noteName,
                           FetchResult& fetched) {
  std::string content;
  fetched = store.fetch(noteName, [&content](const char* data, std::size_t size) {
    content.append(data, size);
    return true;
  });
  return content;
}

TEST_F(EncryptedStoreBesideTest, ANoteComesWholeOnceTheLookBesideToldTheStoresKind) {
  LateLookStore* inner = nullptr;
  EncryptedStore plain = unknown(inner);
  inner->put("todo.md", "plain\n");
  FetchResult fetched;
  EXPECT_EQ(fetchedContent(plain, "todo.md", fetched), "plain\n");
  EXPECT_TRUE(fetched.outcome) << fetched.outcome.reason;
  EXPECT_FALSE(plain.encrypted());
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"fetch todo.md", "fetch .vesk-key.age"}));
  // Known for the rest of the run: no second look.
  std::string pulledId;
  ASSERT_TRUE(blobId("plain\n", pulledId));
  EXPECT_TRUE(plain.upload("todo.md", "changed\n", Expectation::version(pulledId, "")).outcome);
  EXPECT_EQ(inner->notes["todo.md"].content, "changed\n");
  EXPECT_EQ(inner->calls.back(), "upload todo.md");

  // An encrypted store that also holds a plain file of the note's name: only the stored file,
  // decrypted, is the note.
  EncryptedStore encrypted = unknown(inner);
  inner->put(".vesk-key.age", kWrappedKey);
  inner->put("todo.md", "a stale plain file\n");
  inner->put("todo.md.age", sealed("secret\n"));
  EXPECT_EQ(fetchedContent(encrypted, "todo.md", fetched), "secret\n");
  EXPECT_TRUE(fetched.outcome) << fetched.outcome.reason;
  EXPECT_TRUE(encrypted.encrypted());
}

TEST_F(EncryptedStoreBesideTest, NoChangeOfAPlainNoteGoesIntoAStoreFoundEncrypted) {
  LateLookStore* inner = nullptr;
  EncryptedStore store = unknown(inner);
  inner->put(".vesk-key.age", kWrappedKey);
  inner->put("old.md", "a stale plain file\n");
  const std::string stored = sealed("old\n");
  inner->put("old.md.age", stored);

  EXPECT_TRUE(store.upload("new.md", "new\n", Expectation::absent()).outcome);
  std::string plainId;
  std::string storedId;
  ASSERT_TRUE(blobId("old\n", plainId));
  ASSERT_TRUE(blobId(stored, storedId));
  const ChangeResult renamed =
      store.rename("old.md", "renamed.md", Expectation::version(plainId, "", storedId),
                   [](std::string& content) {
                     content = "old\n";
                     return Outcome::success();
                   });
  EXPECT_TRUE(renamed.outcome) << renamed.outcome.reason;

  EXPECT_EQ(inner->notes.count("new.md"), 0u);
  EXPECT_EQ(inner->notes.count("renamed.md"), 0u);
  EXPECT_EQ(inner->notes["old.md"].content, "a stale plain file\n");
  EXPECT_EQ(opened(inner->notes["new.md.age"].content), "new\n");
  EXPECT_EQ(opened(inner->notes["renamed.md.age"].content), "old\n");
}

TEST_F(EncryptedStoreBesideTest, ACallWithinACallKeepsWhatTheOneLookFound) {
  // A rename whose content comes through the store itself, before the rename sent anything: the
  // fetch carries the one look, and what it found holds for the rename too.
  LateLookStore* inner = nullptr;
  EncryptedStore store = unknown(inner);
  inner->put(".vesk-key.age", "the wrapped key");
  const std::string stored = sealed("old\n");
  inner->put("old.md.age", stored);
  std::string plainId;
  std::string storedId;
  ASSERT_TRUE(blobId("old\n", plainId));
  ASSERT_TRUE(blobId(stored, storedId));
  const ChangeResult renamed = store.rename(
      "old.md", "new.md", Expectation::version(plainId, "", storedId), [&](std::string& content) {
        FetchResult fetched;
        content = fetchedContent(store, "old.md", fetched);
        return fetched.outcome;
      });
  EXPECT_TRUE(renamed.outcome) << renamed.outcome.reason;
  EXPECT_EQ(inner->looksSent, 1);
  EXPECT_EQ(inner->notes.count("new.md"), 0u);
  EXPECT_EQ(opened(inner->notes["new.md.age"].content), "old\n");
}

}  // namespace
}  // namespace vesk
