#pragma once

#include <string>
#include <utility>

#include "common/outcome.h"

namespace vesk {

// Why an age file did not decrypt, as the user needs it told apart.
enum class AgeFailure {
  kNone,
  kNoMatch,          // no stanza opens with this key: the file is for another key
  kWrongPassphrase,  // the passphrase stanza does not open with this passphrase
  kUnsupported,      // not an age file, another version, armored, or a work factor too large
  kDamagedHeader,    // the header breaks age's rules, or is cut short
  kHeaderMac,        // the header was altered after it was written: its MAC does not match
  kDamagedPayload,   // a chunk of the payload does not decrypt, or bytes follow the last one
  kCutShort,         // the payload ends before its last chunk
};

// The result of reading an age file: ok, or the failure and a short reason in the user's words.
struct AgeResult {
  AgeFailure failure = AgeFailure::kNone;
  std::string reason;

  static AgeResult success() { return {}; }
  static AgeResult fail(AgeFailure why, std::string reason) { return {why, std::move(reason)}; }
  bool ok() const { return failure == AgeFailure::kNone; }
  explicit operator bool() const { return ok(); }
  Outcome outcome() const { return ok() ? Outcome::success() : Outcome::failure(reason); }
};

}  // namespace vesk
