/*
 * Encrypts notes in memory to fresh keys or passphrases and checks what decryption gives back,
 * both for intact files and for files spoilt in one known way. The size checks rest on the payload
 * layout: a 16-byte nonce, then chunks of up to 64 KiB, each followed by a 16-byte tag. The
 * failure tests run one table in which a function damages a valid file and the row names the
 * failure and the wording expected. Those functions count on the plaintext size that the test
 * passes, so the two must change together.
 */
#include "crypto/age_format.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/age_header.h"
#include "crypto/age_stream.h"

namespace vesk {
namespace {

// Work factor for passphrase tests: age's default would spend a second and 256 MiB per file.
constexpr int kQuickWorkFactor = 4;

// The helpers that return a value use EXPECT, since a fatal ASSERT needs a function that returns
// void; a failure here is recorded and the test goes on.
AgeIdentity newIdentity() {
  AgeIdentity identity;
  EXPECT_TRUE(AgeIdentity::generate(identity));
  return identity;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes, so chunks put back in the
// wrong order would show: byte 0 is 0, byte 256 is 1, and byte 65536, the first of the second
// chunk, is 5.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return text;
}

std::string encryptedTo(const AgeIdentity& identity, std::string_view plaintext) {
  std::string file;
  EXPECT_TRUE(encryptTo(identity.recipient(), plaintext, file));
  return file;
}

// Finds the payload by parsing the header, so the tests need not know how long the header is.
std::size_t payloadOffset(const std::string& file) {
  AgeHeader header;
  EXPECT_TRUE(parseAgeHeader(file, header));
  return header.payloadOffset;
}

// Sizes around the 64 KiB chunk: empty, inside one chunk, exactly one, one byte over, several.
class AgeRoundTrip : public testing::TestWithParam<std::size_t> {};

TEST_P(AgeRoundTrip, RecipientGetsThePlaintextBack) {
  const AgeIdentity identity = newIdentity();
  const std::string plaintext = patterned(GetParam());
  const std::string file = encryptedTo(identity, plaintext);
  EXPECT_TRUE(isAgeFile(file));
  // Rounds up, with one chunk even for an empty plaintext. For 65537 bytes this gives 2 chunks,
  // and so a payload of 16 + 65537 + 32 = 65585 bytes.
  const std::size_t chunks =
      plaintext.empty() ? 1 : (plaintext.size() + kAgeChunkSize - 1) / kAgeChunkSize;
  EXPECT_EQ(file.size() - payloadOffset(file), 16 + plaintext.size() + 16 * chunks);

  std::string decrypted;
  const AgeResult result = decryptWith(identity, file, decrypted);
  ASSERT_TRUE(result) << result.reason;
  EXPECT_EQ(decrypted, plaintext);
}

TEST_P(AgeRoundTrip, PassphraseGetsThePlaintextBack) {
  const std::string plaintext = patterned(GetParam());
  std::string file;
  ASSERT_TRUE(encryptWithPassphrase("correct horse", plaintext, file, kQuickWorkFactor));
  std::string decrypted;
  const AgeResult result = decryptWithPassphrase("correct horse", file, decrypted);
  ASSERT_TRUE(result) << result.reason;
  EXPECT_EQ(decrypted, plaintext);
}

// The exact multiples check that a full last chunk is not followed by an empty one: 3 * 65536
// bytes must give 3 chunks, not 4.
INSTANTIATE_TEST_SUITE_P(Sizes, AgeRoundTrip,
                         testing::Values(0, 1, 2000, kAgeChunkSize - 1, kAgeChunkSize,
                                         kAgeChunkSize + 1, 3 * kAgeChunkSize,
                                         3 * kAgeChunkSize + 5));

TEST(AgeEncrypt, EachFileHasItsOwnKeys) {
  const AgeIdentity identity = newIdentity();
  // The same note to the same key must differ each time; equal files would mean that key material
  // was used again.
  EXPECT_NE(encryptedTo(identity, "same note"), encryptedTo(identity, "same note"));
}

TEST(AgeEncrypt, RefusesWorkFactorsThatAreNotRead) {
  std::string file;
  // Both edges of the range: 0 and a negative number below it, and the first value above the
  // maximum.
  for (int workFactor : {0, -1, kMaxScryptWorkFactor + 1}) {
    EXPECT_FALSE(encryptWithPassphrase("pass", "note", file, workFactor)) << workFactor;
  }
}

TEST(AgeEncrypt, WritesAgeDefaultWorkFactorAndHeaderGrammar) {
  std::string file;
  ASSERT_TRUE(encryptWithPassphrase("pass", "note", file));
  AgeHeader header;
  ASSERT_TRUE(parseAgeHeader(file, header));
  ASSERT_EQ(header.stanzas.size(), 1u);
  EXPECT_EQ(header.stanzas[0].type, "scrypt");
  // The second argument of a scrypt stanza is its work factor, after the salt. With at(), a
  // missing argument throws and fails the test instead of reading past the end.
  EXPECT_EQ(header.stanzas[0].arguments.at(1), "18");
  EXPECT_EQ(file.substr(0, 32), "age-encryption.org/v1\n-> scrypt ");
}

// One row of the failure table: `damage` gets a valid file and returns the one to decrypt, and
// `reasonPart` need only occur somewhere in the reason.
struct DecryptFailure {
  const char* name;
  std::string (*damage)(const std::string& file);
  AgeFailure expected;
  const char* reasonPart;
};

// What is left ends on a chunk boundary with every remaining tag intact, so only the absence of a
// chunk marked as last can reveal the cut.
std::string cutAtLastChunk(const std::string& file) {
  // Three full chunks and a short one: drop the short last one.
  return file.substr(0, file.size() - (5 + 16));
}
// The last chunk is 5 + 16 = 21 bytes; 14 remain, fewer than a tag.
std::string cutInsideChunk(const std::string& file) { return file.substr(0, file.size() - 7); }
std::string cutToNonce(const std::string& file) {
  return file.substr(0, payloadOffset(file) + kAgePayloadNonceSize);
}
// The version line and its newline take 22 bytes, so the cut falls inside the first stanza line.
std::string cutInHeader(const std::string& file) { return file.substr(0, 40); }
std::string flipPayloadByte(const std::string& file) {
  std::string damaged = file;
  // The first sealed chunk takes 65552 bytes, so this byte lies in the second. The first one still
  // decrypts, which lets the test show that its plaintext is not handed out either.
  damaged[payloadOffset(file) + 16 + 70000] ^= 1;
  return damaged;
}
// The payload key is derived from the nonce, so a changed nonce makes even the first chunk fail.
std::string flipNonceByte(const std::string& file) {
  std::string damaged = file;
  damaged[payloadOffset(file)] ^= 1;
  return damaged;
}
std::string withTrailingByte(const std::string& file) { return file + "x"; }
std::string addStanza(const std::string& file) {
  // A well-formed stanza of another type, inserted after the version line: the MAC breaks.
  std::string damaged = file;
  // The + 1 steps over the newline after the version line. The second newline in the text is the
  // stanza's empty body, without which the stanza would be malformed and fail before the MAC is
  // checked.
  damaged.insert(kAgeVersionLine.size() + 1, "-> grease x\n\n");
  return damaged;
}
std::string armored(const std::string&) {
  return "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n";
}
std::string nextVersion(const std::string& file) {
  std::string changed = file;
  changed[kAgeVersionLine.size() - 1] = '2';
  return changed;
}
std::string plainNote(const std::string&) { return "# Groceries\n\n- milk\n"; }

class AgeDecryptFailure : public testing::TestWithParam<DecryptFailure> {};

TEST_P(AgeDecryptFailure, GivesNothingAndTellsWhy) {
  const AgeIdentity identity = newIdentity();
  const std::string file = GetParam().damage(encryptedTo(identity, patterned(3 * 65536 + 5)));
  // Filled beforehand, so the last check proves that a failed decryption clears the output rather
  // than leaving it alone.
  std::string plaintext = "left over";
  const AgeResult result = decryptWith(identity, file, plaintext);
  EXPECT_EQ(result.failure, GetParam().expected) << result.reason;
  EXPECT_NE(result.reason.find(GetParam().reasonPart), std::string::npos) << result.reason;
  EXPECT_EQ(plaintext, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, AgeDecryptFailure,
    testing::Values(
        DecryptFailure{"CutAtChunk", cutAtLastChunk, AgeFailure::kCutShort, "cut short"},
        DecryptFailure{"CutInsideChunk", cutInsideChunk, AgeFailure::kDamagedPayload, "damaged"},
        DecryptFailure{"CutAfterNonce", cutToNonce, AgeFailure::kCutShort, "cut short"},
        DecryptFailure{"CutInHeader", cutInHeader, AgeFailure::kDamagedHeader, "cut short"},
        DecryptFailure{"PayloadAltered", flipPayloadByte, AgeFailure::kDamagedPayload, "damaged"},
        DecryptFailure{"NonceAltered", flipNonceByte, AgeFailure::kDamagedPayload, "damaged"},
        DecryptFailure{"TrailingByte", withTrailingByte, AgeFailure::kDamagedPayload, "damaged"},
        DecryptFailure{"StanzaAdded", addStanza, AgeFailure::kHeaderMac, "damaged"},
        DecryptFailure{"Armored", armored, AgeFailure::kUnsupported, "armored"},
        DecryptFailure{"NextVersion", nextVersion, AgeFailure::kUnsupported, "version"},
        DecryptFailure{"NotAge", plainNote, AgeFailure::kUnsupported, "not an age file"}),
    [](const testing::TestParamInfo<DecryptFailure>& info) { return info.param.name; });

TEST(AgeDecrypt, TellsAnotherKeyFromAWrongPassphrase) {
  const AgeIdentity owner = newIdentity();
  const AgeIdentity someoneElse = newIdentity();
  std::string plaintext;
  const std::string toOwner = encryptedTo(owner, "note");
  AgeResult result = decryptWith(someoneElse, toOwner, plaintext);
  EXPECT_EQ(result.failure, AgeFailure::kNoMatch);
  EXPECT_EQ(result.reason, "not encrypted to this key");
  // A passphrase cannot be wrong for a file that has no passphrase stanza: that is "no match", as
  // is trying a key on a passphrase file below.
  EXPECT_EQ(decryptWithPassphrase("pass", toOwner, plaintext).failure, AgeFailure::kNoMatch);

  std::string withPassphrase;
  ASSERT_TRUE(encryptWithPassphrase("right", "note", withPassphrase, kQuickWorkFactor));
  result = decryptWithPassphrase("wrong", withPassphrase, plaintext);
  EXPECT_EQ(result.failure, AgeFailure::kWrongPassphrase);
  EXPECT_EQ(result.reason, "wrong passphrase");
  EXPECT_EQ(plaintext, "");
  EXPECT_EQ(decryptWith(owner, withPassphrase, plaintext).failure, AgeFailure::kNoMatch);
}

TEST(AgeDecrypt, RecognisesAgeFiles) {
  EXPECT_TRUE(isAgeFile("age-encryption.org/v1\n-> X25519"));
  // The newline belongs to the signature; the version text alone is not enough.
  EXPECT_FALSE(isAgeFile("age-encryption.org/v1"));
  EXPECT_FALSE(isAgeFile("age-encryption.org/v2\n"));
  EXPECT_FALSE(isAgeFile("-----BEGIN AGE ENCRYPTED FILE-----\n"));
  EXPECT_FALSE(isAgeFile(""));
}

}  // namespace
}  // namespace vesk
