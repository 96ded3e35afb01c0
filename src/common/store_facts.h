#pragma once

#include <string>
#include <utility>

// What vesk knows of a remote store beyond its notes: how it treats conditional changes, whether
// its notes are encrypted, and which key object it holds. One object per run, read from the sync
// record when the run starts and kept there when it ends; every part of the run that needs a
// fact asks this object, and only what the store itself showed changes it.
namespace vesk {

// Whether a store is known to refuse a change whose condition (If-Match, If-None-Match) does
// not hold. Learned from the store's own answers.
enum class ConditionSupport {
  Unknown,   // not shown yet: every change is preceded by a look at the store's copy
  Honoured,  // a wrong condition was answered 412
  Refused,   // a change carrying a condition was answered 400, 405 or 501
  Ignored,   // a change carrying a wrong condition was done: every change needs a look
};

// Whether the store's notes are encrypted (it holds the wrapped key .vesk-key.age at its top).
enum class Encryption {
  Unknown,    // not learnt yet in this run, and no earlier run saw the store encrypted
  Plain,      // this run found no key: every change of this run goes to plain files
  Encrypted,  // this run or an earlier one found the key (a store once encrypted stays so)
};

struct StoreFacts {
  ConditionSupport conditions = ConditionSupport::Unknown;
  Encryption encryption = Encryption::Unknown;
  // The git blob id of the store's .vesk-key.age as this machine last saw it; "" when none was
  // seen. An identity is only trusted for the key object it came from.
  std::string keyObjectId;
  // This run saw the key object itself: keyObjectId is its id now, not only as an earlier run
  // saw it. Never kept.
  bool keyObjectSeen = false;

  bool encrypted() const { return encryption == Encryption::Encrypted; }
  // The key object's id as this run saw it; "" before it did.
  std::string keyObjectSeenId() const { return keyObjectSeen ? keyObjectId : std::string(); }
  void sawKeyObject(std::string id) {
    keyObjectId = std::move(id);
    keyObjectSeen = true;
  }

  // Takes what the store showed of its key. Learnt once: what a run found holds for the whole
  // run, and a store seen encrypted is never taken as plain again.
  void learnEncryption(bool keyFound) {
    if (encryption == Encryption::Unknown) {
      encryption = keyFound ? Encryption::Encrypted : Encryption::Plain;
    }
  }

  bool operator==(const StoreFacts&) const = default;
};

}  // namespace vesk
