// vesk --encrypt: the store's notes from plain files to files that only the owner's key opens.
// Every step leaves the store whole: the key first, then for each note the encrypted file as a
// new file, and only then the plain one removed, under the rule of every change. Run again after
// any stop, it goes on where the store stands.
#include <cstdio>
#include <ctime>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/progress_line.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "common/text.h"
#include "crypto/age_format.h"
#include "crypto/age_keys.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"
#include "remote/key_file.h"
#include "settings/app_state.h"
#include "settings/prompt.h"

namespace vesk {
namespace {

// The work factor of the passphrase that wraps the store's key: age's default.
constexpr int kKeyWorkFactor = 18;

ByteSink appendingTo(std::string& bytes) {
  return [&bytes](const char* data, std::size_t size) {
    bytes.append(data, size);
    return true;
  };
}

// The passphrase of a new key, asked twice; "" (with the reason said) when none was agreed.
std::string newPassphrase() {
  std::string passphrase = promptSecret("New passphrase");
  if (passphrase.empty()) {
    reportError("no passphrase given; nothing changed");
    return "";
  }
  std::string again = promptSecret("Same passphrase again");
  const bool same = again == passphrase;
  wipe(again);
  if (!same) {
    wipe(passphrase);
    reportError("the passphrases differ; nothing changed");
    return "";
  }
  return passphrase;
}

// A new key for the store: made here, its wrapped copy created at the top of the store, read back,
// and only then the identity added to this machine's key file. Of two machines making the key at
// once, the one whose copy the store did not keep makes nothing: it keeps no identity and
// encrypts no note.
bool makeStoreKey(EncryptedStore& store) {
  std::string passphrase = newPassphrase();
  if (passphrase.empty()) return false;
  AgeIdentity identity;
  std::string wrapped;
  Outcome made = AgeIdentity::generate(identity);
  if (made) {
    std::string keyText = identityFileText(identity, std::time(nullptr));
    made = encryptWithPassphrase(passphrase, keyText, wrapped, kKeyWorkFactor);
    wipe(keyText);
  }
  wipe(passphrase);
  if (!made) {
    reportError("could not make the key: " + made.reason);
    return false;
  }
  const std::string keyName(kStoreKeyName);
  const ChangeResult created = store.inner().createOnce(keyName, wrapped);
  std::string stored;
  const FetchResult readBack = store.inner().fetch(keyName, appendingTo(stored));
  if (readBack.outcome && !readBack.notFound && stored != wrapped) {
    reportError(
        "another machine made the store's key at the same time; nothing was encrypted "
        "here: run vesk --encrypt again");
    return false;
  }
  if (!created.outcome || !readBack.outcome || readBack.notFound) {
    const Outcome& why = !created.outcome ? created.outcome : readBack.outcome;
    reportError("could not upload " + keyName + ": " +
                (why ? std::string("it is not in the store") : why.reason) +
                "; nothing was encrypted");
    return false;
  }
  std::string keyId;
  Outcome kept = blobId(wrapped, keyId);
  if (kept) kept = addToKeyFile(storeKeyPath(), currentStoreIdentity(), keyId, identity);
  if (!kept) {
    reportError("could not write the key " + escapeForTerminal(storeKeyPath()) + ": " +
                kept.reason + "; nothing was encrypted, and vesk --encrypt with the passphrase " +
                "goes on");
    return false;
  }
  store.startEncrypted(std::move(identity));
  return true;
}

// The encrypted file of a plain note: uploaded as a new file, or one found there already that
// holds the same note (left by a run that stopped). Gives the stored file's id and ETag.
Outcome encryptedCopy(EncryptedStore& store, const std::string& noteName, const std::string& plain,
                      NoteBase& stored) {
  ChangeResult uploaded = store.upload(noteName, plain, Expectation::absent());
  if (uploaded.outcome) {
    stored.etag = uploaded.etag;
    stored.storedId = uploaded.storedId;
    return Outcome::success();
  }
  if (uploaded.refusal == Refusal::None) return uploaded.outcome;
  std::string existing;
  const FetchResult fetched = store.fetch(noteName, appendingTo(existing));
  if (!fetched.outcome) return fetched.outcome;
  if (fetched.notFound || existing != plain) {
    return Outcome::failure(shown(storedNameOf(noteName)) + " holds another version");
  }
  stored.etag = fetched.etag;
  stored.storedId = fetched.storedId;
  return Outcome::success();
}

}  // namespace

bool encryptStore() {
  std::printf("Encrypting notes... [%s]\n", app().engine.c_str());
  flushOutput();
  interruptNotice("Stopped: vesk --encrypt again goes on where this one stopped.");
  SyncRecord record = SyncRecord::load();
  EncryptedStore& store = runStore(record);
  // A mistyped repository or folder would otherwise count as a plain, empty store, and get a key
  // that no later run finds.
  if (Outcome there = store.confirmExists(); !there) {
    reportError("could not encrypt the store: " + there.reason + "; nothing changed");
    return false;
  }
  if (Outcome known = store.learnEncryption(); !known) {
    reportError("could not reach the store: " + known.reason);
    return false;
  }
  const bool keyThere = store.encrypted();
  if (keyThere) {
    if (!store.unlock()) return false;  // already said why
  } else if (!makeStoreKey(store)) {
    return false;
  }

  Listing listing = store.inner().listAll();
  if (!listing.outcome) {
    reportError("could not list the remote notes: " + listing.outcome.reason);
    return false;
  }
  std::vector<std::string> plainNotes;
  for (const ListedNote& note : listing.notes) {
    if (hasNoteSuffix(note.name)) plainNotes.push_back(note.name);
  }
  if (keyThere && plainNotes.empty()) {
    std::puts("The store's notes are encrypted already; nothing changed.");
    return true;
  }

  bool allDone = true;
  ProgressLine progress("Encrypting");
  for (std::size_t i = 0; i < plainNotes.size(); ++i) {
    const std::string& name = plainNotes[i];
    progress.show(i + 1, plainNotes.size(), shown(name));
    const std::string failed = "could not encrypt " + shown(name) + ": ";
    if (const std::optional<std::string> problem = storeNameProblem(name)) {
      reportError(failed + *problem);
      allDone = false;
      continue;
    }
    std::string plain;
    const FetchResult fetched = store.inner().fetch(name, appendingTo(plain));
    if (!fetched.outcome) {
      reportError(failed + fetched.outcome.reason);
      allDone = false;
      continue;
    }
    if (fetched.notFound) continue;  // removed meanwhile: nothing to encrypt
    NoteBase stored;
    Outcome done = blobId(plain, stored.blobId);
    if (done) done = encryptedCopy(store, name, plain, stored);
    if (!done) {
      reportError(failed + done.reason + "; the plain note stays");
      allDone = false;
      continue;
    }
    // The plain note goes only as it was fetched: a change made meanwhile stays.
    const ChangeResult removed =
        store.inner().remove(name, Expectation::version(stored.blobId, fetched.etag));
    if (!removed.outcome) {
      reportError(failed + "the plain note could not be removed: " + removed.outcome.reason);
      allDone = false;
      continue;
    }
    // Where this machine had the note in step, it stays so with the encrypted file.
    if (const std::optional<NoteBase> base = record.base(name);
        base && base->blobId == stored.blobId) {
      record.set(name, stored);
    }
  }
  progress.erase();
  saveRecord(record);
  if (!allDone) return false;
  std::puts("Encryption complete.");
  std::printf("The passphrase (or this machine's %s) is the only way to read the notes.\n",
              escapeForTerminal(storeKeyPath()).c_str());
  return true;
}

}  // namespace vesk
