#include "remote/encrypted_store.h"

#include <algorithm>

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
  for (const ListedNote& note : listed) {
    if (note.name == kStoreKeyName) continue;
    const bool isEncrypted = endsWith(note.name, kEncryptedSuffix);
    if (!encrypted) {
      if (!isEncrypted) result.notes.push_back(note);
    } else if (isEncrypted) {
      ListedNote plain = note;
      plain.name.resize(note.name.size() - kEncryptedSuffix.size());
      result.notes.push_back(std::move(plain));
    } else {
      result.plainInEncrypted.push_back(note.name);
    }
  }
  return result;
}

EncryptedStore::EncryptedStore(std::unique_ptr<RemoteStore> inner, std::string keyPath,
                               std::string storeName, bool knownEncrypted,
                               PassphraseSource askPassphrase, LockNotice onLocked)
    : inner_(std::move(inner)),
      keyPath_(std::move(keyPath)),
      storeName_(std::move(storeName)),
      state_(knownEncrypted ? State::Encrypted : State::Unknown),
      askPassphrase_(std::move(askPassphrase)),
      onLocked_(std::move(onLocked)) {}

Outcome EncryptedStore::lock(Outcome why) {
  locked_ = why;
  onLocked_(why.reason);
  return why;
}

Outcome EncryptedStore::openIfEncrypted() {
  if (state_ != State::Encrypted) return Outcome::success();
  return unlock();
}

void EncryptedStore::learnFrom(const FetchResult& key) {
  if (!key.outcome) {
    unreachable_ = key.outcome;
  } else if (key.notFound) {
    state_ = State::Plain;
  } else {
    state_ = State::Encrypted;
    noteWrappedKey();
    return;  // wrappedKey_ holds the key
  }
  wrappedKey_.clear();
}

Outcome EncryptedStore::learnEncryption() {
  if (state_ != State::Unknown) return Outcome::success();
  // A store out of reach is not asked again in this run: every request would wait as long.
  if (unreachable_) return *unreachable_;
  wrappedKey_.clear();
  learnFrom(inner_->fetch(std::string(kStoreKeyName), appendingTo(wrappedKey_)));
  return unreachable_ ? *unreachable_ : Outcome::success();
}

template <typename Operation>
auto EncryptedStore::asPlainFirst(Operation operation, const std::function<void()>& whenPlain)
    -> std::optional<decltype(operation())> {
  std::optional<decltype(operation())> result;
  if (state_ != State::Unknown || unreachable_) return result;
  wrappedKey_.clear();
  inner_->lookBeside(std::string(kStoreKeyName), appendingTo(wrappedKey_),
                     [this, &whenPlain](const FetchResult& key) {
                       learnFrom(key);
                       if (state_ == State::Plain && whenPlain) whenPlain();
                       return state_ == State::Plain;
                     });
  // A store that sends one request at a time has looked already.
  if (state_ == State::Unknown) result = operation();
  inner_->endLookBeside();
  if (state_ != State::Plain) result.reset();
  return result;
}

void EncryptedStore::noteWrappedKey() {
  std::string id;
  if (blobId(wrappedKey_, id)) keyId_ = std::move(id);
}

Outcome EncryptedStore::unlock() {
  if (identity_) return Outcome::success();
  if (locked_) return *locked_;
  std::vector<KeyFileEntry> kept;
  if (Outcome read = readKeyFile(keyPath_, kept); !read) {
    return lock(Outcome::failure("could not read the key " + keyPath_ + ": " + read.reason));
  }
  if (const KeyFileEntry* entry = identityFor(kept, storeName_, keyId_)) {
    identity_ = entry->identity;
    return Outcome::success();
  }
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
  if (Outcome added = addToKeyFile(keyPath_, storeName_, keyId_, identity); !added) {
    return lock(Outcome::failure("could not write the key " + keyPath_ + ": " + added.reason));
  }
  identity_ = std::move(identity);
  return Outcome::success();
}

void EncryptedStore::startEncrypted(AgeIdentity identity) {
  identity_ = std::move(identity);
  locked_.reset();
  state_ = State::Encrypted;
}

Outcome EncryptedStore::ready() {
  if (Outcome known = learnEncryption(); !known) return known;
  if (state_ == State::Encrypted) return unlock();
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
    if (state_ == State::Unknown) {
      held.append(data, size);
      return true;
    }
    if (state_ != State::Plain) return true;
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
  if (state_ == State::Plain) return inner_->fetch(noteName, sink);
  std::string stored;
  std::string plain;
  FetchResult fetched =
      opened(inner_->fetch(storedNameOf(noteName), appendingTo(stored)), stored, plain);
  if (fetched.outcome && !fetched.notFound && !plain.empty() && !sink(plain.data(), plain.size())) {
    fetched.outcome = Outcome::failure("the note could not be kept");
  }
  return fetched;
}

ChangeResult EncryptedStore::upload(const std::string& noteName, const std::string& content,
                                    const Expectation& expected) {
  if (std::optional<ChangeResult> plain =
          asPlainFirst([&] { return inner_->upload(noteName, content, expected); })) {
    return *plain;
  }
  if (Outcome ok = ready(); !ok) return ChangeResult::failed(ok);
  if (state_ == State::Plain) return inner_->upload(noteName, content, expected);
  std::string stored;
  std::string storedId;
  if (Outcome ok = sealed(content, stored, storedId); !ok) return ChangeResult::failed(ok);
  ChangeResult result = inner_->upload(storedNameOf(noteName), stored, storedExpectation(expected));
  result.storedId = storedId;
  return result;
}

ChangeResult EncryptedStore::remove(const std::string& noteName, const Expectation& expected) {
  if (std::optional<ChangeResult> plain =
          asPlainFirst([&] { return inner_->remove(noteName, expected); })) {
    return *plain;
  }
  if (Outcome ok = learnEncryption(); !ok) return ChangeResult::failed(ok);
  if (state_ == State::Plain) return inner_->remove(noteName, expected);
  return inner_->remove(storedNameOf(noteName), storedExpectation(expected));
}

ChangeResult EncryptedStore::rename(const std::string& oldName, const std::string& newName,
                                    const Expectation& expected, const ContentSource& content) {
  if (std::optional<ChangeResult> plain =
          asPlainFirst([&] { return inner_->rename(oldName, newName, expected, content); })) {
    return *plain;
  }
  if (Outcome ok = ready(); !ok) return ChangeResult::failed(ok);
  if (state_ == State::Plain) return inner_->rename(oldName, newName, expected, content);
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
                                       storedExpectation(expected), storedContent);
  if (!result.writtenBlobId.empty()) {
    result.storedId = result.writtenBlobId;
    result.writtenBlobId = plainId;
  }
  return result;
}

Listing EncryptedStore::listIfChanged(const std::string& knownVersion) {
  Listing listing = inner_->listIfChanged(knownVersion);
  if (listing.unchanged) {
    // The listing is the one a sync kept: it saw the key, or there was none.
    if (state_ == State::Unknown) state_ = State::Plain;
    return listing;
  }
  if (const ListedNote* key = listedStoreKey(listing.notes)) {
    state_ = State::Encrypted;
    if (!key->sha.empty()) keyId_ = key->sha;
  } else if (listing.outcome && state_ == State::Unknown) {
    state_ = State::Plain;
  }
  NotesOfListing notes = notesOfListing(listing.notes, state_ == State::Encrypted);
  for (const std::string& plain : notes.plainInEncrypted) {
    reportWarning(escapeForTerminal(plain) +
                  " is a plain note in an encrypted store; it was left alone");
  }
  listing.notes = std::move(notes.notes);
  if (state_ == State::Encrypted && !listing.notes.empty()) {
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
  if (state_ == State::Plain) {
    inner_->fetchMany(notes, sinkFor, mayStart, done);
    return;
  }
  std::vector<ListedNote> stored = notes;
  for (ListedNote& note : stored) note.name = storedNameOf(note.name);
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
        work.submit([this, &sinks, &decrypting, &done, i, fetched = std::move(fetched),
                     file = std::move(files[i])]() mutable -> std::function<void()> {
          std::string plain;
          FetchResult result = opened(std::move(fetched), file, plain);
          return [&sinks, &decrypting, &done, i, result = std::move(result),
                  plain = std::move(plain)]() mutable {
            if (result.outcome && !result.notFound && !plain.empty() &&
                !sinks[i](plain.data(), plain.size())) {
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
                         if (state_ == State::Plain) {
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
  if (state_ != State::Encrypted) {
    inner_->uploadMany(items, done);
    return;
  }
  std::vector<std::string> files(items.size());
  std::vector<std::string> storedIds(items.size());
  std::vector<UploadItem> stored;
  std::vector<std::size_t> storedItem;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (Outcome ok = sealed(*items[i].content, files[i], storedIds[i]); !ok) {
      done(i, ChangeResult::failed(ok));
      continue;
    }
    stored.push_back(UploadItem{storedNameOf(items[i].noteName), &files[i],
                                storedExpectation(items[i].expected)});
    storedItem.push_back(i);
  }
  inner_->uploadMany(stored, [&](std::size_t k, ChangeResult result) {
    result.storedId = storedIds[storedItem[k]];
    done(storedItem[k], std::move(result));
  });
}

}  // namespace vesk
