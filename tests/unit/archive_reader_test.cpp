/*
 * Builds small gzipped tar archives in memory with libarchive and checks which notes
 * readNotesFromArchive() delivers from them. A list of members goes through tarOf(),
 * repositoryArchive() puts a global header and a top folder before it and compresses the whole,
 * and readArchive() feeds the bytes to the reader in pieces. Memory sinks write what happens to
 * them into a shared log, so a test can compare the reader's own result with the sinks that were
 * opened, finished or abandoned. Further tests cover path splitting, early stopping, broken
 * transfers, input that is no archive, and sinks that fail.
 */
#include "remote/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/digest.h"

namespace vesk {
namespace {

// file() and repositoryArchive() both build on this name and have to agree: a member under any
// other first folder counts as outside the repository and is not delivered, as the case "a second
// top folder" expects.
constexpr const char* kTop = "owner-notes-1a2b3c4";

// ---- archives built in memory, as GitHub's tarball endpoint sends them ----

struct Member {
  Member(std::string path, std::string content, unsigned type = AE_IFREG,
         std::string linkTarget = {})
      : path(std::move(path)),
        content(std::move(content)),
        type(type),
        linkTarget(std::move(linkTarget)) {}

  // The full path as stored in the archive, top folder included, so that a case can also give
  // absolute paths or ones with "..".
  std::string path;
  std::string content;
  unsigned type;
  std::string linkTarget;  // a symlink's target, or a hard link's when `type` is AE_IFREG
};

// Takes the path below the top folder, whereas folder() takes the whole path.
Member file(const std::string& below, const std::string& content) {
  return {std::string(kTop) + "/" + below, content};
}
Member folder(const std::string& path) { return {path, "", AE_IFDIR}; }

// Write callback for libarchive: `output` is the std::string given to archive_write_open2().
// Returning the full size says that everything was taken; a smaller count would make libarchive
// hand over the rest again or fail.
la_ssize_t appendTo(archive*, void* output, const void* bytes, size_t size) {
  static_cast<std::string*>(output)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

struct WriteFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

std::string tarOf(const std::vector<Member>& members) {
  // Declared before the writer, so that it is destroyed after it: the writer holds a pointer to
  // this string and may write through it until it is freed.
  std::string tar;
  std::unique_ptr<archive, WriteFree> writer(archive_write_new());
  // This format writes plain ustar headers and adds a pax extended header only for an entry that
  // needs one, such as a very long name.
  archive_write_set_format_pax_restricted(writer.get());
  EXPECT_EQ(archive_write_open2(writer.get(), &tar, nullptr, appendTo, nullptr, nullptr),
            ARCHIVE_OK);
  for (const Member& member : members) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), member.path.c_str());
    archive_entry_set_filetype(entry.get(), member.type);
    archive_entry_set_perm(entry.get(), member.type == AE_IFDIR ? 0755 : 0644);
    if (member.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), member.linkTarget.c_str());
    // libarchive marks a hard link by its link target and not by a file type of its own, so a
    // regular member with a target becomes one.
    if (member.type == AE_IFREG && !member.linkTarget.empty()) {
      archive_entry_set_hardlink(entry.get(), member.linkTarget.c_str());
    }
    if (member.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), 0x0103);
    // The tar header is written before the data and carries the size, so the size has to be set
    // before archive_write_header().
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
    // A warning: a path that is no UTF-8 in the C locale is written as it is.
    EXPECT_GE(archive_write_header(writer.get(), entry.get()), ARCHIVE_WARN) << member.path;
    if (!member.content.empty()) {
      archive_write_data(writer.get(), member.content.data(), member.content.size());
    }
  }
  // Closing writes the end-of-archive blocks and whatever is still buffered into `tar`, so it has
  // to come before the return.
  archive_write_close(writer.get());
  return tar;
}

// The pax global header that GitHub (git archive) puts first, holding the commit's id: written
// as a file, then retyped 'g' and its header checksum made again.
std::string globalHeader() {
  // The leading 52 is the length of the whole pax record: two digits, a blank, "comment=", 40 hex
  // digits and the line end.
  std::string tar =
      tarOf({{"pax_global_header", "52 comment=0123456789abcdef0123456789abcdef01234567\n"}});
  // Keeps the 512-byte header and the one 512-byte block of data. The zero blocks after them mark
  // the end of an archive, and a reader would stop there instead of going on to the tar appended
  // behind.
  tar.resize(1024);
  tar[156] = 'g';
  // The checksum is the sum of all 512 header bytes, with its own eight bytes counted as blanks,
  // so these are blanked before the sum is taken.
  std::fill(tar.begin() + 148, tar.begin() + 156, ' ');
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[i]);
  // Six octal digits are enough, since 512 * 255 = 130560 is 377000 in octal. snprintf ends them
  // with a NUL at offset 154, and the blank at 155 completes the field.
  std::snprintf(tar.data() + 148, 8, "%06o", sum);
  tar[155] = ' ';
  return tar;
}

// Uses libarchive's raw format, which writes the bytes of a single entry with no container around
// them, so the result is just the gzip stream of `bytes`.
std::string gzipped(const std::string& bytes) {
  std::string compressed;
  std::unique_ptr<archive, WriteFree> writer(archive_write_new());
  archive_write_set_format_raw(writer.get());
  archive_write_add_filter_gzip(writer.get());
  // Keeps the last block from being padded to the full block size. The tests that count from the
  // end of the archive, or cut it at half its size, rely on the gzip stream ending where the
  // string ends.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  archive_write_open2(writer.get(), &compressed, nullptr, appendTo, nullptr, nullptr);
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_write_header(writer.get(), entry.get());
  archive_write_data(writer.get(), bytes.data(), bytes.size());
  archive_write_close(writer.get());
  return compressed;
}

// A repository archive: the global header, the top folder, then the members.
std::string repositoryArchive(const std::vector<Member>& members) {
  std::vector<Member> all = {folder(std::string(kTop) + "/")};
  all.insert(all.end(), members.begin(), members.end());
  // The two parts are joined before compression, so the reader sees one tar stream in one gzip
  // stream.
  return gzipped(globalHeader() + tarOf(all));
}

// The seed is fixed, so each run gets the same bytes. Random bytes hardly compress, which keeps a
// large member about as large in the gzipped archive; the tests that compare positions in the
// archive depend on that.
std::string randomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// ---- reading ----

std::string blobIdOf(std::string_view bytes) {
  std::string id;
  EXPECT_TRUE(blobId(bytes, id).ok);
  return id;
}

// What the sinks of one reading went through. `asked` and `abandoned` keep repeats and order,
// while `kept` holds only the content of sinks that were finished.
struct SinkLog {
  std::vector<std::string> asked;
  std::map<std::string, std::string> kept;
  std::vector<std::string> abandoned;
};

// Gathers the content privately and puts it into the log only in finish(), so content that was
// written but then abandoned never shows up in `kept`. The log is held by reference and has to
// outlive the sink.
class MemorySink : public NoteSink {
 public:
  MemorySink(SinkLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  Outcome write(std::string_view bytes) override {
    content_.append(bytes);
    return Outcome::success();
  }
  Outcome finish() override {
    // A second finished sink for the same name would overwrite the first in the map unnoticed, so
    // it is made a failure here.
    EXPECT_FALSE(log_.kept.contains(name_)) << name_;
    log_.kept[name_] = content_;
    return Outcome::success();
  }
  void abandon() override { log_.abandoned.push_back(name_); }

 private:
  SinkLog& log_;
  std::string name_;
  std::string content_;
};

struct Read {
  ArchiveReading reading;
  SinkLog log;
  std::size_t pulled = 0;
};

// Reads `archiveBytes` handed out in pieces of `chunkSize`, as a transfer would; `failAt` makes
// the source fail once that many bytes were handed out.
Read readArchive(const std::string& archiveBytes, const WantedNotes& wanted,
                 std::size_t chunkSize = 1000, std::size_t failAt = std::string::npos) {
  Read read;
  const ArchiveSource source = [&](std::string_view& chunk) {
    // Checked before a piece is handed out, so the source can go past `failAt` by less than one
    // piece before it fails. The default, npos, is never reached.
    if (read.pulled >= failAt) return Outcome::failure("the connection broke");
    // At the end of the bytes substr() gives an empty view, and that is how the source signals the
    // end. `pulled` grows by the real size of each piece, so it never passes the end, where
    // substr() would throw.
    chunk = std::string_view(archiveBytes).substr(read.pulled, chunkSize);
    read.pulled += chunk.size();
    return Outcome::success();
  };
  const NoteSinkFor sinkFor = [&](const std::string& name) {
    read.log.asked.push_back(name);
    return std::make_unique<MemorySink>(read.log, name);
  };
  read.reading = readNotesFromArchive(source, wanted, sinkFor);
  return read;
}

std::set<std::string> asSet(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

TEST(SplitArchivePath, TakesTheFirstElementAsTopFolderAndRefusesUncleanPaths) {
  // One slash at the end is dropped, so "top/sub/" gives "sub", but a second one leaves an empty
  // element and the path is refused. A path with "." or ".." is refused even where it would
  // resolve to a place inside the top folder; nothing is normalised.
  const std::pair<const char*, std::optional<ArchivePath>> cases[] = {
      {"top/a.md", ArchivePath{"top", "a.md"}},
      {"top/sub/a.md", ArchivePath{"top", "sub/a.md"}},
      {"top/", ArchivePath{"top", ""}},
      {"top", ArchivePath{"top", ""}},
      {"top/sub/", ArchivePath{"top", "sub"}},
      {"/top/a.md", std::nullopt},
      {"/a.md", std::nullopt},
      {"../a.md", std::nullopt},
      {"top/../a.md", std::nullopt},
      {"top/sub/../../a.md", std::nullopt},
      {"./top/a.md", std::nullopt},
      {"top/./a.md", std::nullopt},
      {"top//a.md", std::nullopt},
      {"top/a.md//", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(splitArchivePath(path), expected) << path;
}

TEST(NoteNameInArchive, IsThePathBelowTheTopFolder) {
  EXPECT_EQ(noteNameInArchive("top/a b.md", "top"), "a b.md");
  EXPECT_EQ(noteNameInArchive("top/sub/a.md", "top"), "sub/a.md");
  EXPECT_EQ(noteNameInArchive("other/a.md", "top"), std::nullopt);
  // "top" is also a prefix of "topper", so the whole first element has to match and not just the
  // beginning of the text.
  EXPECT_EQ(noteNameInArchive("topper/a.md", "top"), std::nullopt);
  EXPECT_EQ(noteNameInArchive("top/", "top"), std::nullopt);
  EXPECT_EQ(noteNameInArchive("top/../top/a.md", "top"), std::nullopt);
}

struct ArchiveCase {
  const char* what;
  std::vector<Member> members;
  WantedNotes wanted;
  std::set<std::string> delivered;
};

TEST(ReadNotesFromArchive, UsesOnlyPlainFilesBelowTheTopFolderWithTheListedBlobId) {
  // 153 characters do not fit the 100-byte name field of a tar header, and there is no slash
  // within them to split at, so this name travels in a pax extended header.
  const std::string longName = std::string(150, 'n') + ".md";
  const std::string top = kTop;
  // The wanted lists name even the entries that must be refused, with the blob id their content
  // would have. "sub/../x.md" and the empty "fifo.md" are listed that way, so a matching name and
  // id alone would let them through, and only the check of path or type can keep them out.
  const ArchiveCase cases[] = {
      {"ordinary notes, at any depth, with long and non-ASCII names",
       {file("a.md", "alpha\n"), folder(top + "/sub/"), file("sub/b.md", "beta\n"),
        file("caf\xC3\xA9.md", "cafe\n"), file(longName, ""), file("README.txt", "readme\n")},
       {{"a.md", blobIdOf("alpha\n")},
        {"sub/b.md", blobIdOf("beta\n")},
        {"caf\xC3\xA9.md", blobIdOf("cafe\n")},
        {longName, blobIdOf("")}},
       {"a.md", "sub/b.md", "caf\xC3\xA9.md", longName}},
      // git keeps a link as a blob of its target's path, so a listing may give that blob id.
      {"a symlink named like a note",
       {{top + "/a.md", "", AE_IFLNK, "b.md"}, file("b.md", "beta\n")},
       {{"a.md", blobIdOf("b.md")}, {"b.md", blobIdOf("beta\n")}},
       {"b.md"}},
      {"a hard link to a note",
       {file("a.md", "alpha\n"), {top + "/c.md", "", AE_IFREG, top + "/a.md"}},
       {{"a.md", blobIdOf("alpha\n")}, {"c.md", blobIdOf("alpha\n")}},
       {"a.md"}},
      {"paths out of the top folder",
       {{"../x.md", "x\n"}, {top + "/../x.md", "x\n"}, {top + "/sub/../x.md", "x\n"}},
       {{"x.md", blobIdOf("x\n")}, {"sub/../x.md", blobIdOf("x\n")}},
       {}},
      {"absolute paths",
       {{"/x.md", "x\n"}, {"/" + top + "/x.md", "x\n"}},
       {{"x.md", blobIdOf("x\n")}},
       {}},
      {"a device, a fifo and a folder named like notes",
       {{top + "/dev.md", "", AE_IFCHR},
        {top + "/fifo.md", "", AE_IFIFO},
        folder(top + "/dir.md/")},
       {{"dev.md", blobIdOf("")}, {"fifo.md", blobIdOf("")}, {"dir.md", blobIdOf("")}},
       {}},
      {"content that is not the listed one",
       {file("a.md", "tampered\n"), file("b.md", "beta\n")},
       {{"a.md", blobIdOf("alpha\n")}, {"b.md", blobIdOf("beta\n")}},
       {"b.md"}},
      {"names that are not listed, or listed in another case",
       {file("A.md", "alpha\n"), file("a.md.orig", "alpha\n"), file("other.md", "o\n")},
       {{"a.md", blobIdOf("alpha\n")}},
       {}},
      {"a second top folder",
       {file("a.md", "alpha\n"), {"other-top/b.md", "beta\n"}},
       {{"a.md", blobIdOf("alpha\n")}, {"b.md", blobIdOf("beta\n")}},
       {"a.md"}},
      {"an entry given twice, the first one tampered",
       {file("a.md", "tampered\n"), file("a.md", "alpha\n"), file("a.md", "alpha\n"),
        file("z.md", "zulu\n")},
       {{"a.md", blobIdOf("alpha\n")}, {"z.md", blobIdOf("zulu\n")}},
       {"a.md", "z.md"}},
      {"a listed note without a blob id", {file("a.md", "alpha\n")}, {{"a.md", ""}}, {}},
  };
  for (const ArchiveCase& archiveCase : cases) {
    SCOPED_TRACE(archiveCase.what);
    const Read read = readArchive(repositoryArchive(archiveCase.members), archiveCase.wanted);
    EXPECT_TRUE(read.reading.outcome.ok) << read.reading.outcome.reason;
    EXPECT_EQ(asSet(read.reading.delivered), archiveCase.delivered);
    // The set above hides repeats, the size does not. In the case of the entry given twice, the
    // tampered copy fails, the second is delivered, and the third must not add "a.md" again.
    EXPECT_EQ(read.reading.delivered.size(), archiveCase.delivered.size()) << "delivered twice";
    std::set<std::string> kept;
    for (const auto& [name, content] : read.log.kept) {
      kept.insert(name);
      // Hashes what the sink really received, so a note reported as delivered but written
      // incompletely fails here. at() throws for a name that was not wanted.
      EXPECT_EQ(blobIdOf(content), archiveCase.wanted.at(name)) << name;
    }
    EXPECT_EQ(kept, archiveCase.delivered);
    // Every sink that was opened ended either kept or abandoned, once.
    EXPECT_EQ(read.log.asked.size(), read.log.kept.size() + read.log.abandoned.size());
  }
}

// The blob id can be compared only once the content has been read, so the sink has already been
// opened by then. The mismatch therefore has to end in abandon(), with nothing kept.
TEST(ReadNotesFromArchive, AbandonsTheSinkOfContentThatIsNotTheListedOne) {
  const Read read =
      readArchive(repositoryArchive({file("a.md", "tampered\n")}), {{"a.md", blobIdOf("alpha\n")}});
  EXPECT_EQ(read.log.asked, std::vector<std::string>{"a.md"});
  EXPECT_EQ(read.log.abandoned, std::vector<std::string>{"a.md"});
  EXPECT_TRUE(read.log.kept.empty());
}

TEST(ReadNotesFromArchive, StopsReadingOnceEveryWantedNoteWasDelivered) {
  const std::string large = randomBytes(4 * 1024 * 1024);
  const std::string archiveBytes = repositoryArchive(
      {file("a.md", "alpha\n"), file("b.md", "beta\n"), file("large.bin", large)});
  const Read read = readArchive(
      archiveBytes, {{"a.md", blobIdOf("alpha\n")}, {"b.md", blobIdOf("beta\n")}}, 16 * 1024);
  EXPECT_TRUE(read.reading.outcome.ok);
  EXPECT_EQ(read.reading.delivered, (std::vector<std::string>{"a.md", "b.md"}));
  // The 4 MiB of random bytes keep the archive above 4 MiB, so an eighth is a little over 512 KiB,
  // or about 32 pieces of 16 KiB. That leaves room for reading ahead but not for going through
  // large.bin.
  EXPECT_LT(read.pulled, archiveBytes.size() / 8) << "of " << archiveBytes.size();

  // A large entry that is not wanted, before the last note, is passed over.
  const std::string before = repositoryArchive(
      {file("a.md", "alpha\n"), file("large.bin", large), file("b.md", "beta\n")});
  const Read passed =
      readArchive(before, {{"a.md", blobIdOf("alpha\n")}, {"b.md", blobIdOf("beta\n")}});
  EXPECT_TRUE(passed.reading.outcome.ok);
  EXPECT_EQ(passed.reading.delivered, (std::vector<std::string>{"a.md", "b.md"}));

  // Nothing wanted: nothing is pulled at all.
  EXPECT_EQ(readArchive(archiveBytes, {}).pulled, 0u);
}

TEST(ReadNotesFromArchive, KeepsWhatCameBeforeACutOrABrokenTransfer) {
  // b.md makes up nearly the whole archive, so half of the archive's size falls inside it, after
  // a.md is complete and before c.md begins.
  const std::string large = randomBytes(1024 * 1024);
  const std::string archiveBytes =
      repositoryArchive({file("a.md", "alpha\n"), file("b.md", large), file("c.md", "charlie\n")});
  const WantedNotes wanted = {
      {"a.md", blobIdOf("alpha\n")}, {"b.md", blobIdOf(large)}, {"c.md", blobIdOf("charlie\n")}};

  // Cut in the middle of b.md: the stream ends early.
  const Read cut = readArchive(archiveBytes.substr(0, archiveBytes.size() / 2), wanted);
  EXPECT_FALSE(cut.reading.outcome.ok);
  EXPECT_EQ(cut.reading.delivered, std::vector<std::string>{"a.md"});
  EXPECT_EQ(cut.log.abandoned, std::vector<std::string>{"b.md"});

  // The transfer fails there: its own reason is the outcome's.
  const Read broken = readArchive(archiveBytes, wanted, 1000, archiveBytes.size() / 2);
  EXPECT_EQ(broken.reading.outcome.reason, "the connection broke");
  EXPECT_EQ(broken.reading.delivered, std::vector<std::string>{"a.md"});
  EXPECT_EQ(broken.log.abandoned, std::vector<std::string>{"b.md"});

  // The whole archive read one byte at a time gives all three.
  const Read whole = readArchive(archiveBytes, wanted, 1);
  EXPECT_TRUE(whole.reading.outcome.ok) << whole.reading.outcome.reason;
  EXPECT_EQ(whole.reading.delivered.size(), 3u);
}

TEST(ReadNotesFromArchive, FailsOnWhatIsNoArchive) {
  const WantedNotes wanted = {{"a.md", blobIdOf("alpha\n")}};
  std::string corrupted = repositoryArchive({file("a.md", "alpha\n")});
  // Leaves the gzip header at the start and the eight bytes of checksum and length at the end, so
  // the data is still recognised as gzip and the failure has to come from what lies between.
  for (std::size_t i = 20; i < corrupted.size() - 8; ++i) corrupted[i] = static_cast<char>(i);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "<html><body>Not Found</body></html>"},
      {"gzip magic, then garbage", "\x1f\x8b\x08\x00garbage that does not inflate"},
      {"gzip whose deflated data is corrupted", corrupted},
      {"gzip of something that is no tar", gzipped(std::string(4096, 'x'))},
  };
  for (const auto& [what, bytes] : cases) {
    const Read read = readArchive(bytes, wanted);
    EXPECT_FALSE(read.reading.outcome.ok) << what;
    EXPECT_FALSE(read.reading.outcome.reason.empty()) << what;
    EXPECT_TRUE(read.reading.delivered.empty()) << what;
  }
}

TEST(ReadNotesFromArchive, PassesOverANoteWhoseSinkCannotTakeIt) {
  // Only write() fails; finish() would succeed. The reader therefore has to take the failed write
  // itself as the reason not to deliver the note.
  class FailingSink : public NoteSink {
   public:
    Outcome write(std::string_view) override { return Outcome::failure("disk full"); }
    Outcome finish() override { return Outcome::success(); }
    void abandon() override {}
  };
  const std::string archiveBytes =
      repositoryArchive({file("a.md", "alpha\n"), file("b.md", "beta\n"), file("c.md", "c\n")});
  std::vector<std::string> asked;
  SinkLog log;
  std::size_t pulled = 0;
  const ArchiveReading reading = readNotesFromArchive(
      [&](std::string_view& chunk) {
        chunk = std::string_view(archiveBytes).substr(pulled, 100);
        pulled += chunk.size();
        return Outcome::success();
      },
      {{"a.md", blobIdOf("alpha\n")}, {"b.md", blobIdOf("beta\n")}, {"c.md", blobIdOf("c\n")}},
      [&](const std::string& name) -> std::unique_ptr<NoteSink> {
        asked.push_back(name);
        // Two ways of not taking a note: a sink whose write fails, and no sink at all. Neither
        // fails the reading as a whole, and c.md behind them still arrives.
        if (name == "a.md") return std::make_unique<FailingSink>();
        if (name == "b.md") return nullptr;
        return std::make_unique<MemorySink>(log, name);
      });
  EXPECT_TRUE(reading.outcome.ok);
  EXPECT_EQ(reading.delivered, std::vector<std::string>{"c.md"});
  EXPECT_EQ(asked, (std::vector<std::string>{"a.md", "b.md", "c.md"}));
}

}  // namespace
}  // namespace vesk
