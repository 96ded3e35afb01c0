#pragma once

#include "common/outcome.h"

namespace vesk {

// The first-run dialogue: asks for the credentials of one remote store and offers to save them.
// Fails when the user wanted them saved and that failed; the answers stay in use either way.
Outcome firstRun();

}  // namespace vesk
