#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "crypto/age_keys.h"

namespace vesk {

// The data directory's key file holds the identity of every encrypted store this machine opened,
// one after another, each after comment lines that name its store and the store's wrapped key it
// came from. age reads comment lines as nothing, so `age -d -i` with the file opens the notes of
// every store in it; vesk takes from it only the identity of the store it works with, and only
// while that store's wrapped key is the one it came from.

// One identity of the key file. `store` and `keyId` are "" where its comment lines do not give
// them (an identity file made by another program, or by an older vesk).
struct KeyFileEntry {
  std::string store;  // the store's identity, as the sync record names it
  std::string keyId;  // the git blob id of the store's wrapped key file
  AgeIdentity identity;
};

// The identities of a key file's text, in the order of the file (pure). A line that is neither a
// comment nor an identity is passed over, and so is what belongs to it.
std::vector<KeyFileEntry> parseKeyFile(std::string_view text);

// The identity to use with `store`, whose wrapped key has the id `keyId` ("" when this run has
// not seen it): the last one the file keeps for that store and key. Nothing (nullptr) when the
// file has none: an identity for another store, or from an older wrapped key, opens nothing
// there that this machine should write (pure).
const KeyFileEntry* identityFor(const std::vector<KeyFileEntry>& entries, std::string_view store,
                                std::string_view keyId);

// The text of one identity in the key file, its comment lines first (pure).
std::string keyFileEntryText(std::string_view store, std::string_view keyId,
                             const AgeIdentity& identity);

// A key file's text with one more identity after all it held, kept byte for byte (pure).
std::string keyFileWith(std::string_view oldText, std::string_view entryText);

// Reads the key file; one that does not exist has no identities.
Outcome readKeyFile(const std::string& path, std::vector<KeyFileEntry>& entries);

// Adds an identity to the key file (created with mode 0600 when missing): the whole new file is
// written beside the old and renamed over it, so that a stop leaves the old or the new one. Runs
// that add at the same time take turns, so that neither loses the other's identity.
Outcome addToKeyFile(const std::string& path, std::string_view store, std::string_view keyId,
                     const AgeIdentity& identity);

}  // namespace vesk
