#pragma once

#include "notes/sync_record.h"
#include "remote/store.h"

namespace vesk {

// The remote store that the settings of the run name, opened on first use. A store that asks to
// slow down is waited for, and the user told so on standard error.
RemoteStore& runStore();

// Puts what this run learnt of the store (whether it honours conditional changes) into the
// record, to be saved with it.
void keepStoreFacts(SyncRecord& record);

}  // namespace vesk
