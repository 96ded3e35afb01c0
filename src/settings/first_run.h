#pragma once

namespace vesk {

// The first-run dialogue: asks for the credentials of one remote store and offers to save them.
// False when the user wanted them saved and that failed (reported); the answers stay in use.
bool firstRun();

}  // namespace vesk
