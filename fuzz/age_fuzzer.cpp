// age files as a store could serve them, read with a fixed identity (and, for files whose
// passphrase stanza asks little work, a fixed passphrase), and age payloads read with a fixed file
// key. Properties: a header that parses is written back byte for byte (one text per header); a
// failed decryption gives no plaintext at all; a successful one gives exactly the payload's size
// less its nonce and tags; any bytes sealed as a payload open again, and the same payload cut
// short anywhere never does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/age_format.h"
#include "crypto/age_header.h"
#include "crypto/age_scrypt.h"
#include "crypto/age_stream.h"
#include "fuzz_check.h"

namespace {

using vesk::fuzz::check;

// The identity of the age project's test vectors; the seed files are encrypted to it.
constexpr const char* kIdentity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";
constexpr const char* kPassphrase = "fuzz";
const std::string kFileKey = "YELLOW SUBMARINE";
const std::string kNonce(vesk::kAgePayloadNonceSize, 'n');

const vesk::AgeIdentity& identity() {
  static const vesk::AgeIdentity parsed = [] {
    vesk::AgeIdentity read;
    check(bool(vesk::AgeIdentity::parse(kIdentity, read)), "the fixed identity parses");
    return read;
  }();
  return parsed;
}

// The plaintext size a payload of this size holds, if its chunks are laid out as age lays them.
std::size_t plaintextSizeOf(std::size_t payloadSize) {
  const std::size_t sealed = payloadSize - vesk::kAgePayloadNonceSize;
  const std::size_t fullChunk = vesk::kAgeChunkSize + 16;
  const std::size_t chunks = (sealed + fullChunk - 1) / fullChunk;
  return sealed - 16 * chunks;
}

void checkResult(const vesk::AgeResult& result, const std::string& plaintext,
                 std::size_t payloadSize) {
  if (!result) {
    check(plaintext.empty(), "a failed decryption gives no plaintext");
    check(!result.reason.empty(), "a failure has a reason");
    return;
  }
  check(plaintext.size() == plaintextSizeOf(payloadSize), "plaintext size follows the payload");
}

// Passphrase stanzas that ask at most 2^8 iterations are worth trying; more would only slow the
// fuzzer (and 2^22 would need 4 GiB).
bool cheapPassphraseFile(const vesk::AgeHeader& header) {
  if (header.stanzas.size() != 1) return false;
  const vesk::AgeStanza& stanza = header.stanzas[0];
  return stanza.type == vesk::kScryptStanzaType && stanza.arguments.size() == 2 &&
         stanza.arguments[1].size() == 1 && stanza.arguments[1][0] >= '1' &&
         stanza.arguments[1][0] <= '8';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vesk::fuzz::textOf(data, size);

  vesk::AgeHeader header;
  const bool parsed = bool(vesk::parseAgeHeader(input, header));
  if (parsed) {
    const std::string start = vesk::formatAgeHeaderStart(header.stanzas);
    check(start.size() == header.macCoverage, "the MAC covers the header up to its MAC");
    check(vesk::formatAgeHeader(start, header.mac) == input.substr(0, header.payloadOffset),
          "a parsed header is written back byte for byte");
  }

  std::string plaintext;
  vesk::AgeResult result = vesk::decryptWith(identity(), input, plaintext);
  if (result) check(parsed, "only a file whose header parses decrypts");
  checkResult(result, plaintext, result ? input.size() - header.payloadOffset : 0);

  if (parsed && cheapPassphraseFile(header)) {
    result = vesk::decryptWithPassphrase(kPassphrase, input, plaintext);
    checkResult(result, plaintext, result ? input.size() - header.payloadOffset : 0);
  }

  result = vesk::openAgePayload(kFileKey, input, plaintext);
  checkResult(result, plaintext, input.size());

  // The input as a plaintext: sealed, it opens again; cut short, it does not.
  if (size <= 3 * vesk::kAgeChunkSize) {
    std::string payload;
    check(bool(vesk::sealAgePayload(kFileKey, kNonce, input, payload)), "sealing works");
    check(bool(vesk::openAgePayload(kFileKey, payload, plaintext)) && plaintext == input,
          "a sealed payload opens to its plaintext");
    const std::size_t cut =
        size == 0 ? 1 : 1 + (data[0] * 257u + data[size - 1]) % (payload.size() - 1);
    check(!vesk::openAgePayload(kFileKey, std::string_view(payload).substr(0, payload.size() - cut),
                                plaintext),
          "a payload cut short does not open");
    check(plaintext.empty(), "a payload cut short gives nothing");
  }
  return 0;
}
