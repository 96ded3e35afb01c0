#pragma once

#include "remote/store.h"

namespace vesk {

// The remote store that the settings of the run name, opened on first use. A store that asks to
// slow down is waited for, and the user told so on standard error.
RemoteStore& runStore();

}  // namespace vesk
