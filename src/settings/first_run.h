#pragma once

namespace vesk {

// The first-run dialogue: asks for the credentials of one remote store and offers to save them.
void firstRun();

}  // namespace vesk
