/*
 * Turns the sync record into text lines and back, and holds one run's view of it in memory.
 * Loading parses the file into members; the setters change those members and note what changed,
 * and nothing reaches the disk before save. That call reads the file again, lays just the noted
 * changes over it and replaces it, so entries written by another run in the meantime survive. A
 * text that is malformed or belongs to another store counts as no record at all.
 */
#include "notes/sync_record.h"

#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "notes/note_names.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

constexpr std::string_view kHeader = "vesk sync record 1";
// The second version adds the known listing: its version, then its notes in order.
constexpr std::string_view kHeaderWithListing = "vesk sync record 2";
// The third tracks removals: its entries are known to both sides unless marked as carried over
// ("seen "), its listing is optional, and it keeps the conflict copies of the last sync.
constexpr std::string_view kHeaderTracked = "vesk sync record 3";
// The blank at the end belongs to the marker, so cutting the marker off leaves the bare fields. No
// entry can be mistaken for a marked line, as an entry starts with 40 hex digits.
constexpr std::string_view kSeenOnly = "seen ";
constexpr std::string_view kKeptLine = "kept ";
constexpr std::string_view kListingLine = "listing ";
constexpr std::string_view kListedLine = "listed ";
constexpr std::string_view kConditionsLine = "conditions ";
constexpr std::string_view kEncryptedLine = "encrypted";
constexpr std::string_view kKeyObjectLine = "key ";
// Words for the conditions line. Any other word is kept as it stands, but facts() then leaves its
// default in place.
constexpr const char* kHonoured = "honoured";
constexpr const char* kRefused = "refused";
constexpr const char* kIgnored = "ignored";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kNoTag = "-";

// Printable ASCII but "%" stays; every other byte becomes %XX, so a field never holds a blank or
// a line end.
std::string escapeField(std::string_view text) {
  if (text == kNoTag) return "%2D";  // a tag that is a dash must not read back as no tag
  // A note named "my note.md" is written as "my%20note.md", so splitting a line at blanks gives
  // whole fields.
  return percentEscape(
      text, [](unsigned char byte) { return byte > 0x20 && byte < 0x7F && byte != '%'; });
}

// A field that may be empty: "-" stands for nothing.
std::string tagField(std::string_view text) {
  return text.empty() ? std::string(kNoTag) : escapeField(text);
}

// The raw field is compared before decoding: "-" gives an empty tag, while "%2D" decodes to a tag
// that is a dash. Nothing when the escapes cannot be decoded.
std::optional<std::string> tagValue(std::string_view field) {
  return field == kNoTag ? std::optional<std::string>("") : percentDecode(field);
}

// Upper-case digits are refused: ids are compared as text, so two spellings of one id would pass
// for different contents.
bool isBlobId(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// The order of the parts is fixed, since readSyncRecord looks for each at its own place:
// conditions, encrypted, key, listing, kept copies, entries, end.
std::string formatSyncRecord(std::string_view store, const NoteBases& bases,
                             const KnownListing& listing, std::string_view conditions,
                             bool encrypted, const std::vector<KeptCopy>& keptCopies,
                             std::string_view keyObjectId) {
  // A listing without a version is left out together with its notes; the reader refuses an empty
  // version.
  const bool withListing = !listing.version.empty();
  std::string text(kHeaderTracked);
  text += "\nstore " + escapeField(store) + "\n";
  if (!conditions.empty()) text += std::string(kConditionsLine) + escapeField(conditions) + "\n";
  if (encrypted) text += std::string(kEncryptedLine) + "\n";
  if (!keyObjectId.empty()) text += std::string(kKeyObjectLine) + escapeField(keyObjectId) + "\n";
  if (withListing) {
    text += std::string(kListingLine) + escapeField(listing.version) + "\n";
    for (const ListedEntry& note : listing.notes) {
      text += std::string(kListedLine) + tagField(note.sha) + " " + escapeField(note.name) + "\n";
    }
  }
  for (const KeptCopy& copy : keptCopies) {
    text += std::string(kKeptLine) + escapeField(copy.noteName) + " " +
            escapeField(copy.trashPath) + "\n";
  }
  for (const auto& [name, base] : bases) {
    if (!base.tracked) text += kSeenOnly;
    // Both ids go in unescaped and must be 40 lower-case hex digits, or the next read gives up the
    // whole record. A line without a tag or stored id is the id, " - " and the name.
    text += base.blobId + " " + tagField(base.etag) + " " + escapeField(name);
    // The stored file's id only where it is not the content's own (an encrypted store).
    if (!base.storedId.empty()) text += " " + base.storedId;
    text += "\n";
  }
  text += kEnd;
  text += '\n';
  return text;
}

// All or nothing: one bad line gives empty content, not a partial one. Without bases the plan
// takes no note for removed on either side, whereas a half-read record would give wrong answers
// for the entries it lost.
SyncRecordContent readSyncRecord(std::string_view text, std::string_view store) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return {};  // cut short: no line end at the end
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The shortest record is header, store and end. The end line shows that the text was written to
  // its last line.
  if (lines.size() < 3 || lines.back() != kEnd) return {};
  const bool tracked = lines.front() == kHeaderTracked;
  const bool withListing = lines.front() == kHeaderWithListing;
  if (!tracked && !withListing && lines.front() != kHeader) return {};
  // Bases of another store would make notes missing from this one look removed there. The escaped
  // forms are compared, so nothing needs decoding.
  if (lines[1] != "store " + escapeField(store)) return {};
  SyncRecordContent content;
  std::size_t i = 2;
  // Here and below, i + 1 < lines.size() keeps the end line from being read as content: with three
  // lines, i is 2 and every part is skipped. An optional line out of its order falls through to
  // the entries and is refused there, as it does not start with a blob id.
  if (i + 1 < lines.size() && startsWith(lines[i], kConditionsLine)) {
    std::optional<std::string> conditions = percentDecode(lines[i].substr(kConditionsLine.size()));
    if (!conditions) return {};
    content.conditions = std::move(*conditions);
    ++i;
  }
  if (i + 1 < lines.size() && lines[i] == kEncryptedLine) {
    content.encrypted = true;
    ++i;
  }
  // Records written before the key object's id was kept have no such line.
  if (i + 1 < lines.size() && startsWith(lines[i], kKeyObjectLine)) {
    std::optional<std::string> id = percentDecode(lines[i].substr(kKeyObjectLine.size()));
    if (!id || !isBlobId(*id)) return {};
    content.keyObjectId = std::move(*id);
    ++i;
  }
  // The second version must have a listing, the third may; a first-version record with such a line
  // fails among the entries.
  if (withListing || (tracked && i + 1 < lines.size() && startsWith(lines[i], kListingLine))) {
    if (i + 1 >= lines.size() || !startsWith(lines[i], kListingLine)) return {};
    std::optional<std::string> version = percentDecode(lines[i].substr(kListingLine.size()));
    if (!version || version->empty()) return {};
    content.listing.version = std::move(*version);
    for (++i; i + 1 < lines.size() && startsWith(lines[i], kListedLine); ++i) {
      const std::vector<std::string_view> fields =
          splitAt(lines[i].substr(kListedLine.size()), ' ');
      if (fields.size() != 2) return {};
      std::optional<std::string> sha = tagValue(fields[0]);
      std::optional<std::string> name = percentDecode(fields[1]);
      if (!sha || !name) return {};  // a listing's name is the store's, even an empty one
      content.listing.notes.push_back(ListedEntry{std::move(*name), std::move(*sha)});
    }
  }
  for (; tracked && i + 1 < lines.size() && startsWith(lines[i], kKeptLine); ++i) {
    const std::vector<std::string_view> fields = splitAt(lines[i].substr(kKeptLine.size()), ' ');
    if (fields.size() != 2) return {};
    std::optional<std::string> name = percentDecode(fields[0]);
    std::optional<std::string> path = percentDecode(fields[1]);
    if (!name || !path || name->empty() || path->empty()) return {};
    content.keptCopies.push_back(KeptCopy{std::move(*name), std::move(*path)});
  }
  for (; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Every entry of an older record was only seen; a newer one says so of each.
    bool entryTracked = tracked;
    if (tracked && startsWith(line, kSeenOnly)) {
      line.remove_prefix(kSeenOnly.size());
      entryTracked = false;
    }
    // With "seen " cut off, three fields remain: content id, tag and name. A fourth is the stored
    // file's id.
    const std::vector<std::string_view> fields = splitAt(line, ' ');
    if (fields.size() < 3 || fields.size() > 4 || !isBlobId(fields[0])) return {};
    if (fields.size() == 4 && !isBlobId(fields[3])) return {};
    std::optional<std::string> etag = tagValue(fields[1]);
    std::optional<std::string> name = percentDecode(fields[2]);
    if (!etag || !name || name->empty()) return {};
    // If a name occurs twice, the later line wins.
    content.bases[*name] =
        NoteBase{std::string(fields[0]), *etag,
                 fields.size() == 4 ? std::string(fields[3]) : std::string(), entryTracked};
  }
  // An older vesk listed a GitHub repository's top level only: its listing may leave notes out.
  if (!tracked) content.listing = {};
  return content;
}

NoteBases parseSyncRecord(std::string_view text, std::string_view store) {
  return readSyncRecord(text, store).bases;
}

// A missing or refused file leaves the record empty, which is no error. What is loaded does not
// enter changes_, so save does not write it back as this run's own.
SyncRecord::SyncRecord(std::string path, std::string store)
    : path_(std::move(path)), store_(std::move(store)) {
  std::string text;
  if (!readWholeFile(path_, text)) return;
  SyncRecordContent content = readSyncRecord(text, store_);
  bases_ = std::move(content.bases);
  listing_ = std::move(content.listing);
  conditions_ = std::move(content.conditions);
  encrypted_ = content.encrypted;
  keptCopies_ = std::move(content.keptCopies);
  keyObjectId_ = std::move(content.keyObjectId);
}

SyncRecord SyncRecord::load() {
  return SyncRecord(joinPath(app().dataDir, kSyncRecordName), currentStoreIdentity());
}

std::optional<NoteBase> SyncRecord::base(const std::string& noteName) const {
  const auto found = bases_.find(canonicalNoteName(noteName));
  if (found == bases_.end()) return std::nullopt;
  return found->second;
}

void SyncRecord::set(const std::string& typedName, const NoteBase& base) {
  const std::string noteName = canonicalNoteName(typedName);
  if (const auto found = bases_.find(noteName); found != bases_.end() && found->second == base) {
    return;  // nothing new: a run that learns nothing writes nothing
  }
  bases_[noteName] = base;
  changes_[noteName] = base;
}

// An unknown name is not noted as a change, so an entry that another run has since written for it
// stays. For a known one the empty value tells save to erase it.
void SyncRecord::drop(const std::string& typedName) {
  const std::string noteName = canonicalNoteName(typedName);
  if (bases_.erase(noteName) == 0 && changes_.count(noteName) == 0) return;
  changes_[noteName] = std::nullopt;
}

// The base is copied out first, because drop erases it. Without a base at the old name, the new
// name loses its own too: that one described the file that stood there before.
void SyncRecord::move(const std::string& oldName, const std::string& newName) {
  std::optional<NoteBase> moved = base(oldName);
  drop(oldName);
  if (moved) {
    set(newName, *moved);
  } else {
    drop(newName);
  }
}

void SyncRecord::setListing(KnownListing listing) {
  if (listing == listing_) return;
  listing_ = std::move(listing);
  listingChanged_ = true;
}

StoreFacts SyncRecord::facts() const {
  StoreFacts facts;
  if (conditions_ == kHonoured) facts.conditions = ConditionSupport::Honoured;
  if (conditions_ == kRefused) facts.conditions = ConditionSupport::Refused;
  if (conditions_ == kIgnored) facts.conditions = ConditionSupport::Ignored;
  if (encrypted_) facts.encryption = Encryption::Encrypted;
  facts.keyObjectId = keyObjectId_;
  return facts;
}

// Facts are only added or replaced, never cleared: a plain store or an empty key id in the
// argument leaves the recorded value.
void SyncRecord::keepFacts(const StoreFacts& facts) {
  // A store not shown to honour or refuse conditions keeps what an earlier run learnt.
  std::string conditions = conditions_;
  if (facts.conditions == ConditionSupport::Honoured) conditions = kHonoured;
  if (facts.conditions == ConditionSupport::Refused) conditions = kRefused;
  if (facts.conditions == ConditionSupport::Ignored) conditions = kIgnored;
  if (conditions != conditions_) {
    conditions_ = std::move(conditions);
    conditionsChanged_ = true;
  }
  if (facts.encrypted() && !encrypted_) {
    encrypted_ = true;
    encryptedChanged_ = true;
  }
  if (!facts.keyObjectId.empty() && facts.keyObjectId != keyObjectId_) {
    keyObjectId_ = facts.keyObjectId;
    keyObjectIdChanged_ = true;
  }
}

void SyncRecord::clearKeptCopies() {
  if (keptCopies_.empty()) return;
  keptCopies_.clear();
  keptCopiesChanged_ = true;
}

void SyncRecord::addKeptCopy(KeptCopy copy) {
  keptCopies_.push_back(std::move(copy));
  keptCopiesChanged_ = true;
}

// Without changes the disk is not touched. After a failed write the noted changes stay, so a later
// call tries them again.
Outcome SyncRecord::save() {
  if (changes_.empty() && !listingChanged_ && !conditionsChanged_ && !encryptedChanged_ &&
      !keptCopiesChanged_ && !keyObjectIdChanged_) {
    return Outcome::success();
  }
  // Entries of other runs that ended meanwhile stay as they are now on the disk.
  SyncRecordContent current;
  std::string text;
  // If the file is gone or refused by now, the new record holds just this run's changes.
  if (readWholeFile(path_, text)) current = readSyncRecord(text, store_);
  // If this run dropped "a.md" while another saved "b.md", the result lacks the first and has the
  // second. The listing and the kept copies are replaced whole instead of merged.
  for (const auto& [name, change] : changes_) {
    if (change) {
      current.bases[name] = *change;
    } else {
      current.bases.erase(name);
    }
  }
  if (listingChanged_) current.listing = listing_;
  if (conditionsChanged_) current.conditions = conditions_;
  // The flag is set only when encryption is first learnt, so there is no false to write.
  if (encryptedChanged_) current.encrypted = true;
  if (keptCopiesChanged_) current.keptCopies = keptCopies_;
  if (keyObjectIdChanged_) current.keyObjectId = keyObjectId_;
  text = formatSyncRecord(store_, current.bases, current.listing, current.conditions,
                          current.encrypted, current.keptCopies, current.keyObjectId);
  ReplacementFile file(path_, 0600, /*forceMode=*/true);
  // A failed write skips the commit and returns the file's own status.
  Outcome written =
      file.write(text.data(), text.size()) ? file.commit(/*flushToDisk=*/true) : file.status();
  if (written) {
    changes_.clear();
    listingChanged_ = false;
    conditionsChanged_ = false;
    encryptedChanged_ = false;
    keptCopiesChanged_ = false;
    keyObjectIdChanged_ = false;
  }
  return written;
}

// Part of every record: another engine, address or path gives another text, and the old record is
// then read as empty.
std::string currentStoreIdentity() {
  const AppState& state = app();
  if (state.engine == kEngineGitHub) return "github " + state.settings.GIT_API;
  return "webdav " + state.settings.vesk_URL + " " + state.settings.vesk_PATH;
}

}  // namespace vesk
