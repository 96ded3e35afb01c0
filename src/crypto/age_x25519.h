#pragma once

#include <string_view>

#include "crypto/age_failure.h"
#include "crypto/age_header.h"
#include "crypto/age_keys.h"

namespace vesk {

// age's X25519 recipient stanza: "-> X25519 SHARE", the file key sealed under a key agreed
// between an ephemeral key (its public half is the share) and the recipient.

inline constexpr std::string_view kX25519StanzaType = "X25519";

// A stanza that gives the file key to the recipient.
Outcome wrapForRecipient(const AgeRecipient& recipient, std::string_view fileKey,
                         AgeStanza& stanza);

// Checks an X25519 stanza's form: one argument, a 32-byte share, a 32-byte body; kDamagedHeader
// otherwise (pure).
AgeResult checkX25519Stanza(const AgeStanza& stanza);

// Opens a checked X25519 stanza with the identity. `opened` tells whether it was for this
// identity (and `fileKey` then holds the file key); a share of low order is kDamagedHeader.
AgeResult unwrapWithIdentity(const AgeIdentity& identity, const AgeStanza& stanza, bool& opened,
                             SecretBytes& fileKey);

}  // namespace vesk
