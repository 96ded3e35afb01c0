#include "remote/encrypted_store.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/background_work.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/report.h"
#include "common/text.h"
#include "crypto/age_format.h"
#include "remote/key_file.h"

namespace vesk {
namespace {

ByteSink appendingTo(std::string& bytes) {
  return [&bytes](const char* data, std::size_t size) {
    bytes.append(data, size);
    return true;
  };
}

FetchResult fetchFailure(Outcome why) {
  FetchResult result;
  result.outcome = std::move(why);
  return result;
}

}  // namespace

std::string storedNameOf(const std::string& noteName) {
  return noteName + std::string(kEncryptedSuffix);
}

bool namesNoStoredFile(const Expectation& expected) {
  return expected.kind == Expectation::Kind::Version && expected.storedId.empty();
}

Expectation storedExpectation(const Expectation& expected) {
  Expectation stored = expected;
  if (expected.kind == Expectation::Kind::Version && !expected.storedId.empty()) {
    stored.blobId = expected.storedId;
  }
  return stored;
}

const ListedNote* listedStoreKey(const std::vector<ListedNote>& listed) {
  const auto found = std::find_if(listed.begin(), listed.end(), [](const ListedNote& note) {
    return note.name == kStoreKeyName;
  });
  return found == listed.end() ? nullptr : &*found;
}

bool listsStoreKey(const std::vector<ListedNote>& listed) {
  return listedStoreKey(listed) != nullptr;
}

NotesOfListing notesOfListing(const std::vector<ListedNote>& listed, bool encrypted) {
  NotesOfListing result;
  std::set<std::string_view> encryptedNotes;
  for (const ListedNote& note : listed) {
    if (endsWith(note.name, kEncryptedSuffix)) {
      encryptedNotes.insert(
          std::string_view(note.name).substr(0, note.name.size() - kEncryptedSuffix.size()));
    }
  }
  for (const ListedNote& note : listed) {
    if (note.name == kStoreKeyName) continue;
    const bool isEncrypted = endsWith(note.name, kEncryptedSuffix);
    if (!encrypted) {
      if (!isEncrypted) result.notes.push_back(note);
    } else if (isEncrypted) {
      ListedNote plain = note;
      plain.name.resize(note.name.size() - kEncryptedSuffix.size());
      result.notes.push_back(std::move(plain));
    } else if (encryptedNotes.count(note.name) != 0) {
      result.plainBeside.push_back(note.name);
    } else {
      result.plainNotes.push_back(note.name);
      result.notes.push_back(note);
    }
  }
  return result;
}

EncryptedStore::EncryptedStore(std::unique_ptr<RemoteStore> inner, std::string keyPath,
                               std::string storeName, StoreFacts& facts,
                               PassphraseSource askPassphrase, LockNotice onLocked)
    : inner_(std::move(inner)),
      keyPath_(std::move(keyPath)),
      storeName_(std::move(storeName)),
      facts_(facts),
      look_(facts),
      askPassphrase_(std::move(askPassphrase)),
      onLocked_(std::move(onLocked)) {}

Outcome EncryptedStore::lock(Outcome why) {
  locked_ = why;
  onLocked_(why.reason);
  return why;
}

Outcome EncryptedStore::openIfEncrypted() {
  if (!facts_.encrypted()) return Outcome::success();
  return unlock();
}

Outcome EncryptedStore::learnEncryption() {
  if (encryption() != Encryption::Unknown) return Outcome::success();
  settleLook();
  // A store out of reach is not asked again in this run: every request would wait as long.
  if (look_.failure()) return *look_.failure();
  return Outcome::success();
}

void EncryptedStore::settleLook() {
  if (look_.answered()) return;
  // Sent now, alone; an operation that carries it goes on carrying it, and so holding its
  // changes back unless the store proved plain.
  if (!carrying_) inner_->carryLook(&look_);
  inner_->carryLook(nullptr);
  if (carrying_) inner_->carryLook(&look_);
}

template <typename Operation>
auto EncryptedStore::asPlainFirst(Operation operation, const std::function<void()>& whenPlain)
    -> std::optional<decltype(operation())> {
  std::optional<decltype(operation())> result;
  if (encryption() != Encryption::Unknown || look_.answered()) return result;
  const bool outermost = !carrying_;
  if (outermost) {
    carrying_ = true;
    look_.whenPlain(whenPlain);
    inner_->carryLook(&look_);
  }
  // A store that sends one request at a time has looked already.
  if (!look_.answered()) result = operation();
  if (outermost) {
    inner_->carryLook(nullptr);
    look_.whenPlain(nullptr);
    carrying_ = false;
  } else {
    settleLook();
  }
  if (encryption() != Encryption::Plain) result.reset();
  return result;
}

void EncryptedStore::noteWrappedKey() {
  std::string id;
  if (blobId(wrappedKey_, id)) facts_.sawKeyObject(std::move(id));
}

Outcome EncryptedStore::unlock() {
  if (identity_) return Outcome::success();
  if (locked_) return *locked_;
  std::vector<KeyFileEntry> kept;
  if (Outcome read = readKeyFile(keyPath_, kept); !read) {
    return lock(Outcome::failure("could not read the key " + keyPath_ + ": " + read.reason));
  }
  if (const KeyFileEntry* entry = identityFor(kept, storeName_, facts_.keyObjectSeenId())) {
    identity_ = entry->identity;
    return Outcome::success();
  }
  if (wrappedKey_.empty()) wrappedKey_ = look_.wrappedKey();
  if (wrappedKey_.empty()) {
    const FetchResult key = inner_->fetch(std::string(kStoreKeyName), appendingTo(wrappedKey_));
    if (!key.outcome) return key.outcome;
    if (key.notFound) {
      return lock(
          Outcome::failure("the store's key " + std::string(kStoreKeyName) + " is missing"));
    }
    noteWrappedKey();
  }
  std::string passphrase = askPassphrase_();
  if (passphrase.empty()) {
    std::string why = "the store's notes are encrypted, and no passphrase was given";
    if (identityFor(kept, storeName_, "") != nullptr) {
      why += " (the store's key changed since this machine last opened it)";
    }
    return lock(Outcome::failure(why + "; give it once on this machine: run vesk -s at a " +
                                 "terminal, or pipe it in (pass show notes | vesk -s)"));
  }
  std::string text;
  const AgeResult opened = decryptWithPassphrase(passphrase, wrappedKey_, text);
  wipe(passphrase);
  if (opened.failure == AgeFailure::kWrongPassphrase) {
    return lock(Outcome::failure("wrong passphrase"));
  }
  AgeIdentity identity;
  Outcome read = opened ? parseIdentityFile(text, identity) : opened.outcome();
  wipe(text);
  if (!read) {
    return lock(
        Outcome::failure("could not open " + std::string(kStoreKeyName) + ": " + read.reason));
  }
  // Kept for the next runs beside the identities of other stores, readable by its owner alone.
  if (Outcome added = addToKeyFile(keyPath_, storeName_, facts_.keyObjectSeenId(), identity);
      !added) {
    return lock(Outcome::failure("could not write the key " + keyPath_ + ": " + added.reason));
  }
  identity_ = std::move(identity);
  return Outcome::success();
}

void EncryptedStore::startEncrypted(AgeIdentity identity) {
  identity_ = std::move(identity);
  locked_.reset();
  // This run made the store encrypted: the one change of what a run learnt of it.
  facts_.encryption = Encryption::Encrypted;
}

Outcome EncryptedStore::ready() {
  if (Outcome known = learnEncryption(); !known) return known;
  if (facts_.encrypted()) return unlock();
  return Outcome::success();
}

FetchResult EncryptedStore::opened(FetchResult fetched, const std::string& stored,
                                   std::string& plain) const {
  if (!fetched.outcome || fetched.notFound) return fetched;
  const AgeResult decrypted = decryptWith(*identity_, stored, plain);
  if (!decrypted) return fetchFailure(Outcome::failure("could not decrypt: " + decrypted.reason));
  if (Outcome hashed = blobId(stored, fetched.storedId); !hashed) return fetchFailure(hashed);
  return fetched;
}

Outcome EncryptedStore::sealed(const std::string& content, std::string& stored,
                               std::string& storedId) const {
  if (Outcome encrypted = encryptTo(identity_->recipient(), content, stored); !encrypted) {
    return Outcome::failure("could not encrypt: " + encrypted.reason);
  }
  return blobId(stored, storedId);
}

FetchResult EncryptedStore::fetch(const std::string& noteName, const ByteSink& sink) {
  // Until the look beside tells that the store is plain, the note's bytes are held back (and
  // handed on as soon as it did); in an encrypted store they are no note.
  std::string held;
  bool keptAll = true;  // the sink took every byte handed on
  const std::function<void()> handOn = [&] {
    if (held.empty()) return;
    keptAll = sink(held.data(), held.size()) && keptAll;
    std::string().swap(held);
  };
  const ByteSink gated = [&](const char* data, std::size_t size) {
    if (encryption() == Encryption::Unknown) {
      held.append(data, size);
      return true;
    }
    if (encryption() != Encryption::Plain) return true;
    handOn();
    return keptAll && sink(data, size);
  };
  if (std::optional<FetchResult> plain =
          asPlainFirst([&] { return inner_->fetch(noteName, gated); }, handOn)) {
    handOn();
    if (plain->outcome && !plain->notFound && !keptAll) {
      plain->outcome = Outcome::failure("the note could not be kept");
    }
    return *plain;
  }
  if (Outcome ok = ready(); !ok) return fetchFailure(ok);
  if (encryption() == Encryption::Plain) return inner_->fetch(noteName, sink);
  std::string stored;
  std::string plain;
  FetchResult fetched =
      opened(inner_->fetch(storedNameOf(noteName), appendingTo(stored)), stored, plain);
  // A plain NAME.md without its encrypted file is that note (an --encrypt that stopped, another
  // program): its stored file is itself.
  if (fetched.outcome && fetched.notFound) return inner_->fetch(noteName, sink);
  if (fetched.outcome && !fetched.notFound && !plain.empty() && !sink(plain.data(), plain.size())) {
    fetched.outcome = Outcome::failure("the note could not be kept");
  }
  return fetched;
}

Outcome EncryptedStore::lookAtStoredFile(const std::string& noteName, StoredCopy& copy) {
  copy = StoredCopy{};
  if (Outcome ok = unlock(); !ok) return ok;
  std::string stored;
  std::string plain;
  const FetchResult fetched =
      opened(inner_->fetch(storedNameOf(noteName), appendingTo(stored)), stored, plain);
  if (!fetched.outcome) return fetched.outcome;
  copy.absent = fetched.notFound;
  copy.storedId = fetched.storedId;
  copy.etag = fetched.etag;
  if (copy.absent) return Outcome::success();
  return blobId(plain, copy.contentId);
}

std::optional<ChangeResult> EncryptedStore::locateSeenVersion(const std::string& noteName,
                                                              Expectation& expected,
                                                              bool& inPlainFile) {
  inPlainFile = false;
  if (!namesNoStoredFile(expected)) return std::nullopt;
  StoredCopy copy;
  if (Outcome looked = lookAtStoredFile(noteName, copy); !looked) {
    return ChangeResult::failed(looked);
  }
  if (copy.absent) {
    inPlainFile = true;
    return std::nullopt;
  }
  if (copy.contentId != expected.blobId) return ChangeResult::refusedFor(expected);
  expected.storedId = copy.storedId;
  expected.etag = copy.etag;
  return std::nullopt;
}

ChangeResult EncryptedStore::ownUpload(const std::string& noteName, const std::string& contentId,
                                       ChangeResult refused) {
  if (refused.refusal != Refusal::MovedOn && refused.refusal != Refusal::OtherVersion) {
    return refused;
  }
  // Encrypted anew, the same content makes another stored file: only its content tells that the
  // store holds this very note (an upload of an earlier run that ended before it was recorded).
  StoredCopy copy;
  if (!lookAtStoredFile(noteName, copy) || copy.absent || copy.contentId != contentId) {
    return refused;
  }
  return alreadyStored(copy);
}

ChangeResult EncryptedStore::upload(const std::string& noteName, const std::string& content,
                                    const Expectation& expected) {
  if (std::optional<ChangeResult> plain =
          asPlainFirst([&] { return inner_->upload(noteName, content, expected); })) {
    return *plain;
  }
  if (Outcome ok = ready(); !ok) return ChangeResult::failed(ok);
  if (encryption() == Encryption::Plain) return inner_->upload(noteName, content, expected);
  std::string contentId;
  if (Outcome hashed = blobId(content, contentId); !hashed) return ChangeResult::failed(hashed);
  std::string stored;
  std::string storedId;
  if (Outcome ok = sealed(content, stored, storedId); !ok) return ChangeResult::failed(ok);
  Expectation storedVersion = expected;
  if (namesNoStoredFile(expected)) {
    StoredCopy copy;
    if (Outcome looked = lookAtStoredFile(noteName, copy); !looked) {
      return ChangeResult::failed(looked);
    }
    if (copy.absent) return replacePlainFile(noteName, stored, storedId, expected);
    if (copy.contentId == contentId) return alreadyStored(copy);
    if (copy.contentId != expected.blobId) return ChangeResult::refusedFor(expected);
    storedVersion.storedId = copy.storedId;
    storedVersion.etag = copy.etag;
  }
  ChangeResult result =
      inner_->upload(storedNameOf(noteName), stored, storedExpectation(storedVersion));
  if (!result.outcome) return ownUpload(noteName, contentId, std::move(result));
  result.storedId = storedId;
  return result;
}

ChangeResult EncryptedStore::alreadyStored(const StoredCopy& copy) {
  ChangeResult result;
  result.unchanged = true;
  result.storedId = copy.storedId;
  if (!startsWith(copy.etag, "W/")) result.etag = copy.etag;
  return result;
}

ChangeResult EncryptedStore::replacePlainFile(const std::string& noteName,
                                              const std::string& stored,
                                              const std::string& storedId,
                                              const Expectation& expected) {
  // The note's plain file was seen here (or the note before the store was encrypted): its
  // encrypted file goes up as a new one, then the plain file goes under the rule of every change.
  ChangeResult result = inner_->upload(storedNameOf(noteName), stored, Expectation::absent());
  if (result.refusal != Refusal::None) return ChangeResult::refusedFor(expected);
  if (!result.outcome) return result;
  result.storedId = storedId;
  removePlainFile(noteName, expected);
  return result;
}

void EncryptedStore::removePlainFile(const std::string& noteName, const Expectation& expected) {
  const ChangeResult removed =
      inner_->remove(noteName, Expectation::version(expected.blobId, expected.etag));
  if (removed.refusal != Refusal::None) {
    reportWarning("the plain " + escapeForTerminal(noteName) +
                  " in the remote store holds another version; it was left alone");
  } else if (!removed.outcome) {
    reportWarning("could not remove the plain " + escapeForTerminal(noteName) +
                  " from the remote store: " + removed.outcome.reason);
  }
}

ChangeResult EncryptedStore::remove(const std::string& noteName, const Expectation& expected) {
  if (std::optional<ChangeResult> plain =
          asPlainFirst([&] { return inner_->remove(noteName, expected); })) {
    return *plain;
  }
  if (Outcome ok = learnEncryption(); !ok) return ChangeResult::failed(ok);
  if (encryption() == Encryption::Plain) return inner_->remove(noteName, expected);
  Expectation storedVersion = expected;
  bool inPlainFile = false;
  if (std::optional<ChangeResult> refused =
          locateSeenVersion(noteName, storedVersion, inPlainFile)) {
    return *refused;
  }
  // A plain NAME.md without its encrypted file is the note itself.
  if (inPlainFile) return inner_->remove(noteName, expected);
  ChangeResult removed = inner_->remove(storedNameOf(noteName), storedExpectation(storedVersion));
  // A plain copy beside it (left by an --encrypt that stopped) goes too when it holds the version
  // deleted, so that it does not come back as the note; any other stays, and is said.
  if (removed.outcome && expected.kind == Expectation::Kind::Version) {
    removePlainFile(noteName, Expectation::version(expected.blobId, ""));
  }
  return removed;
}

ChangeResult EncryptedStore::rename(const std::string& oldName, const std::string& newName,
                                    const Expectation& expected, const ContentSource& content) {
  if (std::optional<ChangeResult> plain =
          asPlainFirst([&] { return inner_->rename(oldName, newName, expected, content); })) {
    return *plain;
  }
  if (Outcome ok = ready(); !ok) return ChangeResult::failed(ok);
  if (encryption() == Encryption::Plain) return inner_->rename(oldName, newName, expected, content);
  Expectation storedVersion = expected;
  bool inPlainFile = false;
  if (std::optional<ChangeResult> refused =
          locateSeenVersion(oldName, storedVersion, inPlainFile)) {
    return *refused;
  }
  if (inPlainFile) return renamePlainFile(oldName, newName, expected, content);
  std::string plainId;
  std::string storedId;
  // A store that renames by writing the note anew writes it encrypted.
  auto storedContent = [&](std::string& bytes) {
    std::string plain;
    if (Outcome got = content(plain); !got) return got;
    if (Outcome hashed = blobId(plain, plainId); !hashed) return hashed;
    return sealed(plain, bytes, storedId);
  };
  ChangeResult result = inner_->rename(storedNameOf(oldName), storedNameOf(newName),
                                       storedExpectation(storedVersion), storedContent);
  if (!result.writtenBlobId.empty()) {
    result.storedId = result.writtenBlobId;
    result.writtenBlobId = plainId;
  }
  return result;
}

ChangeResult EncryptedStore::renamePlainFile(const std::string& oldName, const std::string& newName,
                                             const Expectation& expected,
                                             const ContentSource& content) {
  // The note is a plain file: it goes up encrypted under the new name, and the plain file goes
  // only once that is there, under the rule of every change.
  std::string plain;
  if (Outcome got = content(plain); !got) return ChangeResult::failed(got);
  std::string plainId;
  if (Outcome hashed = blobId(plain, plainId); !hashed) return ChangeResult::failed(hashed);
  std::string stored;
  std::string storedId;
  if (Outcome ok = sealed(plain, stored, storedId); !ok) return ChangeResult::failed(ok);
  ChangeResult result = inner_->upload(storedNameOf(newName), stored, Expectation::absent());
  if (result.refusal != Refusal::None) return ChangeResult::refused(Refusal::TargetExists);
  if (!result.outcome) return result;
  const ChangeResult removed = inner_->remove(oldName, expected);
  if (!removed.outcome) {
    // The old note stays as it is: so does the store.
    inner_->remove(storedNameOf(newName), Expectation::version(storedId, ""));
    return removed;
  }
  result.writtenBlobId = plainId;
  result.storedId = storedId;
  return result;
}

Listing EncryptedStore::listIfChanged(const std::string& knownVersion) {
  // A listing that may leave the key out (servers that hide dot files) never tells that the
  // store is plain: the look at the key goes beside it, at no round trip of its own, also where
  // an earlier run saw the store encrypted (it shows the key object as it is now).
  const bool looking = inner_->listingMayHideKey() && !look_.answered() && !carrying_;
  if (looking) {
    carrying_ = true;
    inner_->carryLook(&look_);
  }
  Listing listing = inner_->listIfChanged(knownVersion);
  if (looking) {
    inner_->carryLook(nullptr);
    carrying_ = false;
  }
  if (listing.unchanged) {
    // The listing is the one a sync kept: it saw the key, or there was none.
    facts_.learnEncryption(false);
    return listing;
  }
  if (const ListedNote* key = listedStoreKey(listing.notes)) {
    facts_.learnEncryption(true);
    if (!key->sha.empty()) facts_.sawKeyObject(key->sha);
  } else if (listing.outcome && !inner_->listingMayHideKey()) {
    facts_.learnEncryption(false);
  }
  if (listing.outcome && encryption() == Encryption::Unknown) {
    // Neither the listing nor the look told: the notes cannot be told from what they are not.
    listing.outcome =
        Outcome::failure("could not look at " + std::string(kStoreKeyName) + ": " +
                         (look_.failure() ? look_.failure()->reason : std::string("no answer")));
    listing.notes.clear();
    listing.complete = false;
    return listing;
  }
  NotesOfListing notes = notesOfListing(listing.notes, facts_.encrypted());
  plainFiles_ = std::set<std::string>(notes.plainNotes.begin(), notes.plainNotes.end());
  if (const std::size_t plain = notes.plainNotes.size() + notes.plainBeside.size(); plain > 0) {
    reportWarning((plain == 1 ? std::string("1 note of this encrypted store is still a plain file")
                              : std::to_string(plain) +
                                    " notes of this encrypted store are still plain files") +
                  "; vesk --encrypt finishes the job");
  }
  listing.notes = std::move(notes.notes);
  if (facts_.encrypted() && !listing.notes.empty()) {
    if (Outcome unlocked = unlock(); !unlocked) {
      listing.outcome = unlocked;
      listing.notes.clear();
      listing.complete = false;
    }
  }
  return listing;
}

void EncryptedStore::fetchMany(const std::vector<ListedNote>& notes,
                               const std::function<ByteSink(std::size_t)>& sinkFor,
                               const std::function<bool(std::size_t)>& mayStart,
                               const std::function<void(std::size_t, FetchResult)>& done) {
  if (notes.empty()) return;
  if (Outcome ok = ready(); !ok) {
    for (std::size_t i = 0; i < notes.size(); ++i) {
      sinkFor(i);  // each note's transfer starts, and ends at once
      done(i, fetchFailure(ok));
    }
    return;
  }
  if (encryption() == Encryption::Plain) {
    inner_->fetchMany(notes, sinkFor, mayStart, done);
    return;
  }
  std::vector<ListedNote> stored = notes;
  std::vector<bool> plainFile(notes.size(), false);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    plainFile[i] = plainFiles_.count(notes[i].name) != 0;
    if (!plainFile[i]) stored[i].name = storedNameOf(notes[i].name);
  }
  // Each stored file is decrypted whole once it has come, on a thread of its own while the next
  // ones arrive; then, here, its note's sink (asked for as the transfer starts) gets the content
  // and `done` is told.
  std::vector<std::string> files(notes.size());
  std::vector<ByteSink> sinks(notes.size());
  std::vector<bool> decrypting(notes.size(), false);
  BackgroundWork work;
  inner_->fetchMany(
      stored,
      [&](std::size_t i) {
        if (decrypting[i]) work.finish();  // fetched again: the old transfer is told of first
        work.collect();
        files[i].clear();
        sinks[i] = sinkFor(i);
        return appendingTo(files[i]);
      },
      [&](std::size_t i) {
        work.collect();
        if (mayStart(i)) return true;
        // The notes still being decrypted may be what holds this one back.
        work.finish();
        return mayStart(i);
      },
      [&](std::size_t i, FetchResult fetched) {
        decrypting[i] = true;
        work.submit([this, &sinks, &decrypting, &done, i, plainNote = plainFile[i],
                     fetched = std::move(fetched),
                     file = std::move(files[i])]() mutable -> std::function<void()> {
          std::string content;
          // A plain note of a half-encrypted store is its own stored file.
          FetchResult result =
              plainNote ? std::move(fetched) : opened(std::move(fetched), file, content);
          if (plainNote) content = std::move(file);
          return [&sinks, &decrypting, &done, i, result = std::move(result),
                  content = std::move(content)]() mutable {
            if (result.outcome && !result.notFound && !content.empty() &&
                !sinks[i](content.data(), content.size())) {
              result.outcome = Outcome::failure("the note could not be kept");
            }
            sinks[i] = nullptr;
            decrypting[i] = false;
            done(i, std::move(result));
          };
        });
        std::string().swap(files[i]);
        work.collect();
      });
  work.finish();
}

void EncryptedStore::uploadMany(const std::vector<UploadItem>& items,
                                const std::function<void(std::size_t, ChangeResult)>& done) {
  if (items.empty()) return;
  // What ended before the look beside answered (a note found already there, say) is told once
  // the store proved plain.
  std::vector<std::optional<ChangeResult>> early(items.size());
  const bool plain = asPlainFirst([&] {
                       inner_->uploadMany(items, [&](std::size_t i, ChangeResult result) {
                         if (encryption() == Encryption::Plain) {
                           done(i, std::move(result));
                         } else {
                           early[i] = std::move(result);
                         }
                       });
                       return true;
                     }).has_value();
  if (plain) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (early[i]) done(i, std::move(*early[i]));
    }
    return;
  }
  if (Outcome ok = ready(); !ok) {
    for (std::size_t i = 0; i < items.size(); ++i) done(i, ChangeResult::failed(ok));
    return;
  }
  if (encryption() != Encryption::Encrypted) {
    inner_->uploadMany(items, done);
    return;
  }
  std::vector<std::string> files(items.size());
  std::vector<std::string> storedIds(items.size());
  std::vector<UploadItem> stored;
  std::vector<std::size_t> storedItem;
  // A note seen as a plain file (or before the store was encrypted) first needs a look at its
  // encrypted file: those go one at a time, after the others.
  std::vector<std::size_t> oneByOne;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (namesNoStoredFile(items[i].expected)) {
      oneByOne.push_back(i);
      continue;
    }
    if (Outcome ok = sealed(*items[i].content, files[i], storedIds[i]); !ok) {
      done(i, ChangeResult::failed(ok));
      continue;
    }
    stored.push_back(UploadItem{storedNameOf(items[i].noteName), &files[i],
                                storedExpectation(items[i].expected)});
    storedItem.push_back(i);
  }
  std::vector<std::pair<std::size_t, ChangeResult>> refused;
  inner_->uploadMany(stored, [&](std::size_t k, ChangeResult result) {
    const std::size_t i = storedItem[k];
    if (result.refusal == Refusal::MovedOn || result.refusal == Refusal::OtherVersion) {
      refused.emplace_back(i, std::move(result));  // perhaps an upload of an earlier run
      return;
    }
    result.storedId = storedIds[i];
    done(i, std::move(result));
  });
  for (auto& [i, result] : refused) {
    std::string contentId;
    if (Outcome hashed = blobId(*items[i].content, contentId); !hashed) {
      done(i, ChangeResult::failed(hashed));
      continue;
    }
    done(i, ownUpload(items[i].noteName, contentId, std::move(result)));
  }
  for (const std::size_t i : oneByOne) {
    done(i, upload(items[i].noteName, *items[i].content, items[i].expected));
  }
}

}  // namespace vesk
