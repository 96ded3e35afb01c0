/*
 * Follows identities through the text of a key file. keyFileEntryText writes an identity below
 * comment lines that name its store and wrapped key, keyFileWith appends such an entry to existing
 * text, parseKeyFile reads the entries back, and identityFor chooses one for a store. addToKeyFile
 * and readKeyFile do this with a file on disk. The old content must survive an addition unchanged,
 * since it may hold identities that are nowhere else.
 */
#include "remote/key_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/files.h"

namespace vesk {
namespace {

// Key pairs of the age project's test vectors.
constexpr const char* kFirst =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";
constexpr const char* kSecond =
    "AGE-SECRET-KEY-1MXVVENJYRYX9JJ3HEG5QNUWUVAZMSJTQAA4GWRN6KQJSY8AP4ZGSRGQZWU";

// A store is named by one string that holds spaces, so the reader must take the whole rest of the
// comment line as the name.
constexpr const char* kStore = "github https://api.github.com/repos/alice/notes/contents";
constexpr const char* kOtherStore = "webdav https://dav.example/dav files";

// EXPECT does not stop the test, so after a failed parse the caller goes on with an identity that
// holds nothing useful; the message names the text.
AgeIdentity identityOf(const char* text) {
  AgeIdentity identity;
  EXPECT_TRUE(AgeIdentity::parse(text, identity)) << text;
  return identity;
}

// Makes one line of each entry, which a vector comparison can print. An identity without store and
// key reads " |  | " and then its text.
std::vector<std::string> identitiesOf(const std::vector<KeyFileEntry>& entries) {
  std::vector<std::string> texts;
  for (const KeyFileEntry& entry : entries) {
    texts.push_back(entry.store + " | " + entry.keyId + " | " + entry.identity.text());
  }
  return texts;
}

TEST(KeyFile, EachIdentityKeepsTheStoreAndKeyOfItsOwnCommentLines) {
  // Comment lines count for the next identity line only, and a broken identity uses them up as
  // well. If they stayed in force, the last identity here would be filed under the store "lost"
  // with key k3. It also has no line end after it and must still be read.
  const std::string text =
      // As age-keygen writes it: no store named.
      std::string("# created: 2026-01-01T00:00:00Z\n# public key: age1...\n") + kFirst + "\n" +
      keyFileEntryText(kStore, "k1", identityOf(kSecond)) +
      // A store with a line end in its name, the line ends of another system.
      "\r\n# vesk store: a%0Ab\r\n# vesk store key: k2\r\n" + kFirst + "\r\n" +
      // A damaged identity takes its comment lines with it; the next identity has none.
      "# vesk store: lost\n# vesk store key: k3\nAGE-SECRET-KEY-1BROKEN\n" + kSecond;
  EXPECT_EQ(identitiesOf(parseKeyFile(text)),
            (std::vector<std::string>{
                std::string(" |  | ") + kFirst, std::string(kStore) + " | k1 | " + kSecond,
                std::string("a\nb | k2 | ") + kFirst, std::string(" |  | ") + kSecond}));
}

TEST(KeyFile, AnEntryReadsBackAsWrittenAndAddingKeepsTheOldTextByteForByte) {
  // The name holds the two characters that need escaping: a bare line end would break the comment
  // line in two, and a bare % could not be told from the start of an escape when read back.
  const std::string entry = keyFileEntryText("odd % store\nname", "k1", identityOf(kFirst));
  EXPECT_EQ(entry.find("odd % store\n"), std::string::npos) << entry;
  const std::string old = std::string("# mine\n") + kSecond;  // no line end at its end
  const std::string text = keyFileWith(old, entry);
  // One line end is put between old and new text; without it the first comment line of the entry
  // would run on from the old key.
  EXPECT_EQ(text.substr(0, old.size() + 1), old + "\n");
  EXPECT_EQ(identitiesOf(parseKeyFile(text)),
            (std::vector<std::string>{std::string(" |  | ") + kSecond,
                                      std::string("odd % store\nname | k1 | ") + kFirst}));
  // With nothing before the entry there is no line to close, so nothing is inserted.
  EXPECT_EQ(keyFileWith("", entry), entry);
}

TEST(KeyFile, AnIdentityServesOnlyItsStoreAndTheWrappedKeyItCameFrom) {
  // The same identity stands here three times, once without a store, so a right answer has to come
  // from the comment lines. For kStore, k2 comes after k1 in the file, which makes it the latest.
  const std::vector<KeyFileEntry> entries = parseKeyFile(
      std::string(kFirst) + "\n" + keyFileEntryText(kOtherStore, "k1", identityOf(kFirst)) +
      keyFileEntryText(kStore, "k1", identityOf(kFirst)) +
      keyFileEntryText(kStore, "k2", identityOf(kSecond)));
  struct Case {
    const char* store;
    const char* keyId;
    const char* found;  // nullptr: none
  };
  for (const Case& c : std::vector<Case>{
           {kStore, "k1", kFirst},
           {kStore, "k2", kSecond},
           {kStore, "", kSecond},    // the wrapped key not seen in this run: the latest one
           {kStore, "k3", nullptr},  // the store's key changed since
           {kOtherStore, "k2", nullptr},
           {"", "", nullptr},  // an identity that names no store is no store's
           {"github https://api.github.com/repos/alice/other/contents", "k1", nullptr},
       }) {
    const KeyFileEntry* entry = identityFor(entries, c.store, c.keyId);
    if (c.found == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.store << " " << c.keyId;
    } else {
      ASSERT_NE(entry, nullptr) << c.store << " " << c.keyId;
      EXPECT_EQ(entry->identity.text(), c.found) << c.store << " " << c.keyId;
    }
  }
}

TEST(KeyFile, AddingWritesAWholeNewFileOwnerOnlyAndKeepsWhatWasThere) {
  char pattern[] = "/tmp/vesk-keyfile-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // array.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  const std::string path = directory + "/.vesk-key";

  ASSERT_TRUE(addToKeyFile(path, kStore, "k1", identityOf(kFirst)));
  std::string text;
  ASSERT_TRUE(readWholeFile(path, text));
  EXPECT_EQ(text, keyFileEntryText(kStore, "k1", identityOf(kFirst)));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Opens the permissions on purpose. Writing into the existing file would keep 0644; the check
  // for 0600 below shows that an addition sets them again.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(addToKeyFile(path, kOtherStore, "k2", identityOf(kSecond)));
  std::string added;
  ASSERT_TRUE(readWholeFile(path, added));
  EXPECT_EQ(added, text + keyFileEntryText(kOtherStore, "k2", identityOf(kSecond)));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<KeyFileEntry> entries;
  ASSERT_TRUE(readKeyFile(path, entries));
  EXPECT_EQ(entries.size(), 2u);
  // Nothing but the file itself is left in the directory.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // rmdir succeeds only on an empty directory, so a temporary file left behind would show here.
  EXPECT_EQ(rmdir(directory.c_str()), 0);
  // A file that does not exist counts as one without entries, not as an error. The two entries
  // from the earlier read must be gone from the vector too.
  EXPECT_TRUE(readKeyFile(path, entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace vesk
