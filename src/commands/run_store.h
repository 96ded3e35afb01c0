#pragma once

#include "notes/sync_record.h"
#include "remote/encrypted_store.h"
#include "remote/store.h"

namespace vesk {

// The remote store that the settings of the run name, opened on first use with what `record`
// knows of it (how it treats conditions, whether it is encrypted). A store that asks to slow
// down is waited for, and the user told so on standard error. An encrypted store is opened with
// the data directory's key, asking for the passphrase once where there is none.
EncryptedStore& runStore(const SyncRecord& record);

// Where the data directory keeps the key of an encrypted store.
std::string storeKeyPath();

// Puts what this run knows of the store (its StoreFacts: whether it honours conditional changes,
// whether it is encrypted, its key object) into the record, to be saved with it.
void keepStoreFacts(SyncRecord& record);

}  // namespace vesk
