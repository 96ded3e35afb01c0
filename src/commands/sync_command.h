#pragma once

namespace vesk {

// Pulls every note that the remote store lists; false when anything failed (reported).
bool syncAll();

}  // namespace vesk
