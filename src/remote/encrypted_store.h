#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "crypto/age_keys.h"
#include "remote/key_look.h"
#include "remote/store.h"

namespace vesk {

// A store as the commands see it, in front of the engine's store. A plain store passes through
// as it is, its listings without the files an encrypted store keeps. In an encrypted store (one
// that holds the wrapped key .vesk-key.age at its top), the note NAME.md is the file NAME.md.age,
// encrypted to the identity kept in the data directory: fetches decrypt, uploads encrypt, and
// every change concerns the stored file, under the same rule as any change. Whether the store is
// encrypted is one of the run's store facts: from an earlier run, from its listing, or else from
// the run's one look at the wrapped key (KeyLook), which goes beside the run's first request.
class EncryptedStore : public RemoteStore {
 public:
  // Asks for the passphrase of the store's key; "" when none can be had.
  using PassphraseSource = std::function<std::string()>;
  // Told once why the store's key cannot be had in this run ("wrong passphrase", ...).
  using LockNotice = std::function<void(const std::string& reason)>;

  // `keyPath`: the key file of the data directory; `storeName`: the store's identity, under which
  // the key file keeps its identity. `facts`: the run's store facts, which outlive the store.
  EncryptedStore(std::unique_ptr<RemoteStore> inner, std::string keyPath, std::string storeName,
                 StoreFacts& facts, PassphraseSource askPassphrase, LockNotice onLocked);

  // The engine's store, which speaks of stored files by their own names.
  RemoteStore& inner() { return *inner_; }
  // Whether the store was seen to be encrypted in this run, or by an earlier one.
  bool encrypted() const { return facts_.encrypted(); }
  // The blob id of the store's key object (.vesk-key.age) as last seen, by this run or an
  // earlier one; "" when none was seen.
  const std::string& keyObjectId() const { return facts_.keyObjectId; }
  // Learns whether the store is encrypted, with a look at its wrapped key when not known yet.
  Outcome learnEncryption();
  // The identity that opens the store's notes: the one the key file keeps for this store and its
  // wrapped key, else the store's key opened with the passphrase (and then added to the key
  // file). Asked for once in a run.
  Outcome unlock();
  // Opens a store known to be encrypted (by this run or an earlier one) before a command changes
  // anything: fails only when its key cannot be had. Learns nothing: a store not known to be
  // encrypted is no failure here.
  Outcome openIfEncrypted();
  // Takes the store as encrypted to this identity from now on (its key was just uploaded).
  void startEncrypted(AgeIdentity identity);

  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override;
  Outcome confirmExists() override { return inner_->confirmExists(); }
  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override;
  ChangeResult remove(const std::string& noteName, const Expectation& expected) override;
  ChangeResult rename(const std::string& oldName, const std::string& newName,
                      const Expectation& expected, const ContentSource& content) override;
  Listing list() override { return listIfChanged(""); }
  Listing listIfChanged(const std::string& knownVersion) override;
  ConditionSupport conditionSupport() const override { return inner_->conditionSupport(); }
  void setConditionSupport(ConditionSupport support) override {
    inner_->setConditionSupport(support);
  }
  void fetchMany(const std::vector<ListedNote>& notes,
                 const std::function<ByteSink(std::size_t)>& sinkFor,
                 const std::function<bool(std::size_t)>& mayStart,
                 const std::function<void(std::size_t, FetchResult)>& done) override;
  void uploadMany(const std::vector<UploadItem>& items,
                  const std::function<void(std::size_t, ChangeResult)>& done) override;

 private:
  // Ready for a note's transfer: the store's kind known and, in an encrypted store, the identity.
  Outcome ready();
  Encryption encryption() const { return facts_.encryption; }
  // Has the run's look at the key answered, sending it alone if nothing took it along.
  void settleLook();
  // While it is not known whether the store is encrypted, an operation first runs as in a plain
  // store, carrying the run's look at the wrapped key along with its first request; none of its
  // changes goes out unless that look found no key; `whenPlain` is called as soon as it did. Its
  // result when the store proved plain; nothing when the operation is still to be done (the store
  // is encrypted, or out of reach: ready() says so). A call made while such an operation runs
  // (the content of a rename, fetched through this store) runs within the same look.
  template <typename Operation>
  auto asPlainFirst(Operation operation, const std::function<void()>& whenPlain = nullptr)
      -> std::optional<decltype(operation())>;
  // What NAME.md.age holds: its content's id (decrypted), its own id and ETag; absent when there
  // is none.
  struct StoredCopy {
    bool absent = false;
    std::string contentId;
    std::string storedId;
    std::string etag;
  };
  Outcome lookAtStoredFile(const std::string& noteName, StoredCopy& copy);
  // Where the version that `expected` names without its stored file is now (a plain file seen
  // here, or a version seen before the store was encrypted): in NAME.md.age, which `expected`
  // then names too, or, when there is none, in the plain NAME.md (`inPlainFile`). A refusal when
  // NAME.md.age holds another version.
  std::optional<ChangeResult> locateSeenVersion(const std::string& noteName, Expectation& expected,
                                                bool& inPlainFile);
  // A refused upload that finds this very content in NAME.md.age is done; any other stays
  // refused.
  ChangeResult ownUpload(const std::string& noteName, const std::string& contentId,
                         ChangeResult refused);
  static ChangeResult alreadyStored(const StoredCopy& copy);
  // The note's plain file replaced by its encrypted one.
  ChangeResult replacePlainFile(const std::string& noteName, const std::string& stored,
                                const std::string& storedId, const Expectation& expected);
  // Removes the plain NAME.md when it holds the version expected; otherwise it stays, and is
  // said.
  void removePlainFile(const std::string& noteName, const Expectation& expected);
  ChangeResult renamePlainFile(const std::string& oldName, const std::string& newName,
                               const Expectation& expected, const ContentSource& content);
  // Keeps a stored file's decrypted content, or says why it could not be.
  FetchResult opened(FetchResult fetched, const std::string& stored, std::string& plain) const;
  // The stored file of content, to the identity's recipient.
  Outcome sealed(const std::string& content, std::string& stored, std::string& storedId) const;

  std::unique_ptr<RemoteStore> inner_;
  std::string keyPath_;
  std::string storeName_;
  StoreFacts& facts_;
  KeyLook look_;
  bool carrying_ = false;  // an operation runs with the look carried along
  PassphraseSource askPassphrase_;
  LockNotice onLocked_;
  std::string wrappedKey_;  // the store's .vesk-key.age, once fetched outside the look
  std::optional<AgeIdentity> identity_;
  std::optional<Outcome> locked_;  // why the identity cannot be had in this run
  // The notes that the last listing found as plain files of this encrypted store.
  std::set<std::string> plainFiles_;
  // Keeps why the identity cannot be had, and says it once.
  Outcome lock(Outcome why);
  // Takes the id of the wrapped key just fetched.
  void noteWrappedKey();
};

// The stored file's name of a note in an encrypted store (pure).
std::string storedNameOf(const std::string& noteName);

// Whether an expectation names a version without its stored file: a plain file seen in an
// encrypted store, a version seen before the store was encrypted, or the local content (pure).
bool namesNoStoredFile(const Expectation& expected);

// What an encrypted store's change expects of the stored file: the stored id of the version the
// note's expectation names (pure). Without one, the content id stays and matches no stored file,
// so a change refuses rather than replace what it cannot compare.
Expectation storedExpectation(const Expectation& expected);

// A listing as the commands see it (pure): in a plain store, its notes alone; in an encrypted
// store, the encrypted notes under their note names, and the plain notes of a half-encrypted one
// (an --encrypt that stopped, another program): a plain NAME.md without NAME.md.age is that
// note, one beside NAME.md.age is no note.
struct NotesOfListing {
  std::vector<ListedNote> notes;
  std::vector<std::string> plainNotes;   // taken as the notes of their names
  std::vector<std::string> plainBeside;  // beside their encrypted files: left alone
};
NotesOfListing notesOfListing(const std::vector<ListedNote>& listed, bool encrypted);

// Whether a listing holds the wrapped key of an encrypted store (pure).
bool listsStoreKey(const std::vector<ListedNote>& listed);

}  // namespace vesk
