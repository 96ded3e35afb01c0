/*
 * Checks the text in which a sync keeps what it knows of a store between runs. formatSyncRecord
 * writes it, readSyncRecord gives back the whole content, parseSyncRecord only the bases, and
 * SyncRecord keeps it in a file. The text is a version line, a store line, optional lines about
 * the store, its listing and kept copies, then one line per note and a closing line. The tests
 * cover round trips, the exact text and older versions. They also check that a cut, damaged or
 * foreign record reads as empty, not in part.
 */
#include "notes/sync_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vesk {

// Stands outside the unnamed namespace because googletest looks it up in the namespace of
// NoteBase. PrintToString quotes the tag and escapes its odd bytes.
void PrintTo(const NoteBase& base, std::ostream* out) {
  *out << "{" << base.blobId << " " << testing::PrintToString(base.etag) << "}";
}

namespace {

// The blanks matter: fields are split at blanks, so the store is written with each of them as %20.
constexpr const char* kStore = "webdav https://app.koofr.net/dav/Koofr /notes";
constexpr const char* kEmptyBlob = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
constexpr const char* kHelloBlob = "ce013625030ba8dba906f756967f9e9ca394464a";

// Names and tags that a store may give: blanks, line ends, "%", NUL, bytes that are no UTF-8,
// and tags as servers send them.
NoteBases oddBases() {
  // Each row aims at one way to break the line format. The tag %41 would come back as "A" if the
  // percent sign were not escaped itself. The name with a NUL gives its length, 7, because a plain
  // literal would end at the NUL. The names "end" and "store x.md" look like the record's own
  // lines, and the tag "-" must stay apart from an empty one.
  return {
      {"todo.md", {kEmptyBlob, ""}},
      {"my note.md", {kHelloBlob, "\"1a2b-5f2\""}},
      {"sub/caf\xC3\xA9.md", {kHelloBlob, "W/\"c-5f3\""}},
      {"100% done.md", {kEmptyBlob, "%41"}},
      {"line\nfeed\r.md", {kEmptyBlob, "tag with blanks\tand tab"}},
      {std::string("nul\0.md", 7), {kHelloBlob, std::string("\0", 1)}},
      {"\xFF\xFE.md", {kEmptyBlob, "\xFF"}},
      {"end", {kEmptyBlob, "end"}},
      {"store x.md", {kHelloBlob, "store"}},
      {"dash.md", {kHelloBlob, "-"}},  // the form of "no tag"
  };
}

// A store's listing with the same odd names, and shas as a hostile store might give them.
KnownListing oddListing() {
  // The version is a free string from the store too, so it carries a blank, a percent sign and a
  // line end.
  KnownListing listing{"contents W/\"0a1b\" %41\n", {}};
  for (const auto& [name, base] : oddBases()) listing.notes.push_back({name, base.blobId});
  // Unlike the id of a base, a listed sha need not be a blob id: an empty one and a bare "-" must
  // both come back as they were, and so must an empty name.
  listing.notes.push_back({"no sha.md", ""});
  listing.notes.push_back({"", "-"});
  listing.notes.push_back({"todo.md", kHelloBlob});  // a name twice, in the store's order
  return listing;
}

TEST(SyncRecord, ReadsBackWhatItWrote) {
  const NoteBases bases = oddBases();
  const std::string text = formatSyncRecord(kStore, bases);
  EXPECT_EQ(parseSyncRecord(text, kStore), bases);
  EXPECT_EQ(parseSyncRecord(formatSyncRecord(kStore, {}), kStore), NoteBases{});

  // The store's own text goes through the same escaping, or its line end would split the store
  // line.
  const std::string storeWithOddBytes = "webdav https://h/dav /my notes/%41\n";
  EXPECT_EQ(parseSyncRecord(formatSyncRecord(storeWithOddBytes, bases), storeWithOddBytes), bases);

  const SyncRecordContent withListing{bases, oddListing(), ""};
  EXPECT_EQ(readSyncRecord(formatSyncRecord(kStore, bases, withListing.listing), kStore),
            withListing);
  // A known listing without notes keeps its version and must not read back as no listing.
  const SyncRecordContent emptyListing{{}, {"tree x", {}}, ""};
  EXPECT_EQ(readSyncRecord(formatSyncRecord(kStore, {}, emptyListing.listing), kStore),
            emptyListing);
}

TEST(SyncRecord, KeepsWhatTheStoreShowedOfConditionsBeforeTheListing) {
  const SyncRecordContent learnt{oddBases(), oddListing(), "refused"};
  EXPECT_EQ(readSyncRecord(
                formatSyncRecord(kStore, learnt.bases, learnt.listing, learnt.conditions), kStore),
            learnt);
  // Without a listing or notes the conditions line stands directly before the closing line.
  EXPECT_NE(formatSyncRecord(kStore, {}, {}, "honoured").find("\nconditions honoured\nend\n"),
            std::string::npos);
}

TEST(SyncRecord, KeepsTheStoredFilesIdAndThatTheStoreIsEncrypted) {
  NoteBases bases = oddBases();
  // The third field is the id of the file as stored, which differs from the id of the note's
  // content in an encrypted store.
  bases["secret.md"] = NoteBase{kHelloBlob, "\"e\"", kEmptyBlob};
  const SyncRecordContent encrypted{bases, oddListing(), "honoured", true};
  const std::string text =
      formatSyncRecord(kStore, bases, encrypted.listing, encrypted.conditions, encrypted.encrypted);
  EXPECT_EQ(readSyncRecord(text, kStore), encrypted);
  // The order of these lines is part of the format: conditions, encrypted, then the listing.
  EXPECT_NE(text.find("\nconditions honoured\nencrypted\nlisting "), std::string::npos);
  EXPECT_NE(text.find(std::string(" secret.md ") + kEmptyBlob + "\n"), std::string::npos);
  // A record with neither is written as before.
  EXPECT_EQ(formatSyncRecord(kStore, oddBases(), oddListing(), "honoured", false),
            formatSyncRecord(kStore, oddBases(), oddListing(), "honoured"));
  const std::string plain = formatSyncRecord(kStore, {{"a.md", {kHelloBlob, ""}}});
  for (const char* damaged : {" not-a-blob-id", " ce01", " x y"}) {
    std::string text = plain;
    // " a.md" is five characters long, so the text lands behind the name and before the line end,
    // where the stored id belongs. The first two are no blob ids, and the third makes one field
    // too many.
    text.insert(text.find(" a.md\n") + 5, damaged);
    EXPECT_EQ(readSyncRecord(text, kStore), SyncRecordContent{}) << damaged;
  }
}

// A line holds the id, the tag and the name, with "-" for no tag. Blanks are escaped, while
// slashes and quotes stay readable. An entry that is not tracked has "seen" in front.
TEST(SyncRecord, IsOneLinePerNoteWithAClosingLine) {
  const NoteBases bases = {{"a b.md", {kHelloBlob, "\"x\""}},
                           {"c.md", {kEmptyBlob, ""}},
                           {"old.md", {kEmptyBlob, "", "", /*tracked=*/false}}};
  EXPECT_EQ(formatSyncRecord("github https://h/repos/a/n/contents", bases),
            "vesk sync record 3\n"
            "store github%20https://h/repos/a/n/contents\n"
            "ce013625030ba8dba906f756967f9e9ca394464a \"x\" a%20b.md\n"
            "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 - c.md\n"
            "seen e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 - old.md\n"
            "end\n");
}

// The "-" also stands for a listed note without a sha. The kept lines name the note first and its
// copy second, and both are escaped.
TEST(SyncRecord, KeepsAKnownListingAndTheConflictCopiesBeforeTheEntries) {
  const NoteBases bases = {{"a b.md", {kHelloBlob, ""}}};
  const KnownListing listing{"contents W/\"9f\"", {{"a b.md", kHelloBlob}, {"c.md", ""}}};
  const std::vector<KeptCopy> kept = {{"a b.md", ".trash/a b 2026.md"}};
  const std::string text =
      formatSyncRecord("github https://h/repos/a/n/contents", bases, listing, "", false, kept);
  EXPECT_EQ(text,
            "vesk sync record 3\n"
            "store github%20https://h/repos/a/n/contents\n"
            "listing contents%20W/\"9f\"\n"
            "listed ce013625030ba8dba906f756967f9e9ca394464a a%20b.md\n"
            "listed - c.md\n"
            "kept a%20b.md .trash/a%20b%202026.md\n"
            "ce013625030ba8dba906f756967f9e9ca394464a - a%20b.md\n"
            "end\n");
  EXPECT_EQ(readSyncRecord(text, "github https://h/repos/a/n/contents"),
            (SyncRecordContent{bases, listing, "", false, kept}));
}

// What the versions before removals were tracked wrote: their entries were seen once, and their
// listing may be of the top level only.
TEST(SyncRecord, ReadsOlderRecordsAsSeenOnlyWithoutTheirListing) {
  const std::string store = "github https://h/repos/a/n/contents";
  const std::string entries = std::string(kHelloBlob) + " - a%20b.md\n" + kEmptyBlob +
                              " \"e\" sub/c.md " + kHelloBlob + "\n";
  // The last field, false, marks the entries as not tracked. In the plan a missing file or a
  // missing remote note is then not taken for a removal.
  const NoteBases seen = {{"a b.md", {kHelloBlob, "", "", false}},
                          {"sub/c.md", {kEmptyBlob, "\"e\"", kHelloBlob, false}}};
  // Begins with a line end so that each version number can be put in front of it.
  const std::string head = "\nstore github%20https://h/repos/a/n/contents\n";
  EXPECT_EQ(readSyncRecord("vesk sync record 1" + head + entries + "end\n", store),
            (SyncRecordContent{seen, {}, ""}));
  // Only the listing of the second version is dropped. Its conditions and the encrypted mark are
  // still read.
  EXPECT_EQ(
      readSyncRecord("vesk sync record 2" + head + "conditions refused\nencrypted\n" +
                         "listing contents%20W/\"9f\"\nlisted - a%20b.md\n" + entries + "end\n",
                     store),
      (SyncRecordContent{seen, {}, "refused", true}));
}

// A record without a key line is still valid and gives an empty key id. The key line, where there
// is one, stands between the encrypted mark and the listing.
TEST(SyncRecord, KeepsTheKeyObjectAndReadsRecordsThatPredateIt) {
  const std::string head = std::string("vesk sync record 1\nstore ") +
                           "webdav%20https://app.koofr.net/dav/Koofr%20/notes\n";
  const std::string line = std::string(kHelloBlob) + " - a.md " + kEmptyBlob + "\n";
  // As the version before wrote it: the store known encrypted, no key object known.
  SyncRecordContent earlier =
      readSyncRecord(head + "conditions honoured\nencrypted\n" + line + "end\n", kStore);
  EXPECT_TRUE(earlier.encrypted);
  EXPECT_EQ(earlier.conditions, "honoured");
  EXPECT_EQ(earlier.keyObjectId, "");
  EXPECT_EQ(earlier.bases.size(), 1u);

  const SyncRecordContent withKey{
      {{"a.md", {kHelloBlob, "", kEmptyBlob}}}, oddListing(), "refused", true, {}, kHelloBlob};
  const std::string text =
      formatSyncRecord(kStore, withKey.bases, withKey.listing, "refused", true, {}, kHelloBlob);
  EXPECT_EQ(readSyncRecord(text, kStore), withKey);
  EXPECT_NE(text.find(std::string("\nencrypted\nkey ") + kHelloBlob + "\nlisting "),
            std::string::npos);
  // A key that is no blob id makes the whole record unreadable, although its entry is well formed.
  EXPECT_EQ(readSyncRecord(head + "encrypted\nkey abc\n" + line + "end\n", kStore),
            SyncRecordContent{});
}

TEST(SyncRecord, ACutRecordGivesNoBase) {
  // A run killed while writing, or a disk that filled up, leaves a prefix of the record.
  NoteBases withStoredIds = oddBases();
  // A stored id as fourth field adds a tricky cut: a line that ends before it would look like a
  // complete entry of three fields.
  withStoredIds["secret.md"] = NoteBase{kHelloBlob, "", kEmptyBlob};
  for (const KnownListing& listing : {KnownListing{}, oddListing()}) {
    const std::string text =
        formatSyncRecord(kStore, withStoredIds, listing, "", true, {}, kHelloBlob);
    // Tries each proper prefix, from nothing up to the text without its last line end. The closing
    // line is what proves a record whole, as a cut between two entries would otherwise read as a
    // shorter valid record.
    for (std::size_t length = 0; length < text.size(); ++length) {
      EXPECT_EQ(readSyncRecord(text.substr(0, length), kStore), SyncRecordContent{}) << length;
    }
  }
}

// The store is compared as a whole string, so even a trailing slash makes it another one. Bases
// taken over from another store could make unchanged notes look removed there.
TEST(SyncRecord, AnotherStoresRecordGivesNoBase) {
  const std::string text = formatSyncRecord(kStore, oddBases());
  const char* others[] = {
      "webdav https://app.koofr.net/dav/Koofr /other",
      "webdav https://app.koofr.net/dav/Koofr /notes/",
      "webdav https://app.koofr.net/dav/Koofr",
      "github https://app.koofr.net/dav/Koofr /notes",
      "",
  };
  for (const char* other : others) {
    EXPECT_EQ(parseSyncRecord(text, other), NoteBases{}) << other;
  }
}

TEST(SyncRecord, KeepsTheStoreFactsThatOutlastARun) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/vesk-record-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/.vesk-sync";
  StoreFacts learnt;
  learnt.conditions = ConditionSupport::Refused;
  learnt.encryption = Encryption::Encrypted;
  learnt.keyObjectId = kHelloBlob;
  {
    // No file exists yet, and that gives default facts. The block ends the object's life before
    // the next check, which therefore has to get its facts from the file.
    SyncRecord record(path, kStore);
    EXPECT_EQ(record.facts(), StoreFacts{});
    record.keepFacts(learnt);
    ASSERT_TRUE(record.save());
  }
  EXPECT_EQ(SyncRecord(path, kStore).facts(), learnt);
  // A run that learnt less keeps what the record knew; a store found plain is learnt afresh by
  // every run, so it is never kept.
  {
    SyncRecord record(path, kStore);
    // Only the encryption is set; conditions and key id keep their defaults. Neither these nor
    // Plain may replace the Refused, Encrypted and key id that were saved before.
    StoreFacts plain;
    plain.encryption = Encryption::Plain;
    record.keepFacts(plain);
    ASSERT_TRUE(record.save());
  }
  EXPECT_EQ(SyncRecord(path, kStore).facts(), learnt);
  // rmdir removes only an empty directory, so the record file goes first.
  std::remove(path.c_str());
  rmdir(pattern);
}

struct DamagedCase {
  const char* what;
  std::string text;
};

TEST(SyncRecord, ADamagedRecordGivesNoBase) {
  const std::string head = std::string("vesk sync record 1\nstore ") +
                           "webdav%20https://app.koofr.net/dav/Koofr%20/notes\n";
  const std::string line = std::string(kHelloBlob) + " - a.md\n";
  // The control for the table: the same head and line without damage give one base, so a row is
  // refused for its damage and not for a mistake in the shared parts.
  ASSERT_EQ(parseSyncRecord(head + line + "end\n", kStore).size(), 1u);
  // The first version line is 19 characters long with its line end, so head.substr(19) leaves the
  // store line and another version can be put before it. Versions differ in what they allow: a
  // listing is refused in the first and required in the second, and seen and kept lines are
  // refused in the first. The garbage row gives its length, 16, because it contains NULs.
  const DamagedCase cases[] = {
      {"empty", ""},
      {"another version", "vesk sync record 4\n" + head.substr(19) + line + "end\n"},
      {"a seen mark in an older version", head + "seen " + line + "end\n"},
      {"a kept copy in an older version", head + "kept a.md .trash/a.md\n" + line + "end\n"},
      {"a kept copy without its path",
       "vesk sync record 3\n" + head.substr(19) + "kept a.md\n" + line + "end\n"},
      {"a kept copy after the entries",
       "vesk sync record 3\n" + head.substr(19) + line + "kept a.md .trash/a.md\nend\n"},
      {"the second version without its listing",
       "vesk sync record 2\n" + head.substr(19) + line + "end\n"},
      {"the second version with an empty listing version",
       "vesk sync record 2\n" + head.substr(19) + "listing \n" + line + "end\n"},
      {"a listing in the first version", head + "listing x\n" + line + "end\n"},
      {"a listed note after the entries",
       "vesk sync record 2\n" + head.substr(19) + "listing x\n" + line + "listed - a.md\nend\n"},
      {"a listed note without its sha",
       "vesk sync record 2\n" + head.substr(19) + "listing x\nlisted a.md\n" + line + "end\n"},
      {"no store line", "vesk sync record 1\n" + line + "end\n"},
      {"no closing line", head + line},
      {"closing line without its line end", head + line + "end"},
      {"a line after the closing line", head + line + "end\n" + line},
      {"line ends of another system",
       "vesk sync record 1\r\nstore webdav%20https://app.koofr.net/dav/Koofr%20/notes\r\n" +
           std::string(kHelloBlob) + " - a.md\r\nend\r\n"},
      {"a blob id too short", head + std::string(kHelloBlob).substr(1) + " - a.md\n" + "end\n"},
      {"a blob id in upper case", head + "CE013625030BA8DBA906F756967F9E9CA394464A - a.md\nend\n"},
      {"a blob id that is no hex", head + std::string(39, '0') + "g - a.md\nend\n"},
      {"no tag field", head + std::string(kHelloBlob) + " a.md\nend\n"},
      {"one field too many", head + std::string(kHelloBlob) + " - a.md x\nend\n"},
      {"two blanks", head + std::string(kHelloBlob) + "  - a.md\nend\n"},
      {"an empty name", head + std::string(kHelloBlob) + " - \nend\n"},
      {"an escape cut short", head + std::string(kHelloBlob) + " - a%4\nend\n"},
      {"an escape that is no hex", head + std::string(kHelloBlob) + " - a%G1.md\nend\n"},
      {"a blank line", head + line + "\nend\n"},
      {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"a settings file", "vesk_URL=https://h/dav\nvesk_PATH=/notes\n"},
  };
  for (const DamagedCase& c : cases) {
    // Compares the whole content, so a damaged record must not leave behind its conditions,
    // listing or key id either.
    EXPECT_EQ(readSyncRecord(c.text, kStore), SyncRecordContent{}) << c.what;
  }
}

}  // namespace
}  // namespace vesk
