/*
 * Checks the text forms of age keys from the outside in: parsing and printing identities and
 * recipients, the identity file around them, and the Bech32 and unpadded Base64 codings. Known
 * texts are compared in both directions, so reading and writing cannot drift apart unnoticed. Most
 * refused inputs differ from a good one in a single respect, so that each points at one rule of
 * the parser.
 */
#include "crypto/age_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/bech32.h"
#include "crypto/unpadded_base64.h"

namespace vesk {
namespace {

// A key pair of the age project's test vectors; the recipient as age-keygen -y gives it.
constexpr const char* kIdentity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";
constexpr const char* kRecipient = "age1xmwwc06ly3ee5rytxm9mflaz2u56jjj36s0mypdrwsvlul66mv4q47ryef";

TEST(AgeKeys, IdentityGivesItsRecipientAndTextBack) {
  AgeIdentity identity;
  ASSERT_TRUE(AgeIdentity::parse(kIdentity, identity));
  EXPECT_EQ(identity.recipient().text(), kRecipient);
  EXPECT_EQ(identity.text(), kIdentity);

  AgeRecipient recipient;
  ASSERT_TRUE(AgeRecipient::parse(kRecipient, recipient));
  // Compares the public key computed from the secret with the one read from the recipient's text,
  // so the two routes must meet.
  EXPECT_EQ(recipient.publicKey(), identity.publicKey());
}

TEST(AgeKeys, RefusesWhatIsNotAKey) {
  std::string brokenChecksum = kIdentity;
  // Swaps the last character for another that Bech32 allows, so the checksum is what fails and not
  // the alphabet.
  brokenChecksum.back() = brokenChecksum.back() == 'Q' ? 'P' : 'Q';
  std::string mixedCase = kIdentity;
  // Index 20 is the "V" after the 16-character prefix and four more characters. It must be a
  // letter, as the arithmetic makes no lower case out of a digit.
  mixedCase[20] = static_cast<char>(mixedCase[20] - 'A' + 'a');
  AgeIdentity identity;
  // Besides the spoilt texts: a recipient in place of an identity, a key of 31 bytes where 32 are
  // needed, nothing, and the prefix with no data.
  for (const std::string& text : {brokenChecksum, mixedCase, std::string(kRecipient),
                                  encodeBech32("age-secret-key-", std::string(31, 'k')),
                                  std::string(""), std::string("AGE-SECRET-KEY-1")}) {
    EXPECT_FALSE(AgeIdentity::parse(text, identity)) << text;
  }
  AgeRecipient recipient;
  for (const std::string& text : {std::string(kIdentity), std::string(kRecipient) + "q",
                                  encodeBech32("age", std::string(33, 'k'))}) {
    EXPECT_FALSE(AgeRecipient::parse(text, recipient)) << text;
  }
}

TEST(AgeKeys, IdentityFileAsAgeKeygenWritesIt) {
  AgeIdentity identity;
  ASSERT_TRUE(AgeIdentity::parse(kIdentity, identity));
  // The time is an argument, so the expected text is fixed; it is written in UTC, whatever the
  // zone of the machine.
  const std::string text = identityFileText(identity, 1765800000);
  EXPECT_EQ(text, std::string("# created: 2025-12-15T12:00:00Z\n# public key: ") + kRecipient +
                      "\n" + kIdentity + "\n");

  AgeIdentity read;
  ASSERT_TRUE(parseIdentityFile(text, read));
  EXPECT_EQ(read.text(), kIdentity);
}

TEST(AgeKeys, IdentityFileSkipsCommentsAndBlankLines) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string key = kIdentity;
  // A file must hold exactly one key. Carriage returns and a missing last newline are accepted; a
  // second key, even the same one, and a blank before the key are not.
  const Case cases[] = {
      {"\n# a comment\n\n" + key + "\n\n", true},
      {"# created: x\r\n" + key + "\r\n", true},
      {key, true},
      {"# only comments\n", false},
      {"", false},
      {key + "\n" + key + "\n", false},
      {"# x\nage1notakey\n", false},
      {" " + key + "\n", false},
  };
  for (const Case& c : cases) {
    AgeIdentity identity;
    EXPECT_EQ(bool(parseIdentityFile(c.text, identity)), c.ok) << c.text;
  }
}

TEST(Bech32, ReadsTheStandardExamples) {
  // BIP 173's valid examples, and one string of each kind of invalid text.
  for (const char* valid : {"A12UEL5L", "a12uel5l",
                            "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcluded"
                            "charactersbio1tt5tgs",
                            "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                            "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w"}) {
    EXPECT_TRUE(decodeBech32(valid).has_value()) << valid;
  }
  // The mixed-case text here is the valid "A12UEL5L" with one letter lowered: either case is fine,
  // but not both in one string.
  for (const char* invalid : {"pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "A1G7SGD8",
                              "10a06t8", "1qzzfhee", "A12UEl5L", "a12uel5l\x7f"}) {
    EXPECT_FALSE(decodeBech32(invalid).has_value()) << invalid;
  }
}

TEST(Bech32, BytesRoundTripAndPaddingIsStrict) {
  // The sizes vary the padding of the 5-bit groups: 5 bytes are 40 bits and fill 8 groups exactly,
  // 1 byte needs 2 groups with 2 spare bits, and 32 bytes need 52 with 4 spare bits.
  for (std::size_t size : {0u, 1u, 5u, 32u, 33u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    const std::optional<Bech32Text> decoded = decodeBech32(encodeBech32("age", bytes));
    ASSERT_TRUE(decoded.has_value()) << size;
    EXPECT_EQ(decoded->humanPart, "age");
    EXPECT_EQ(decoded->bytes, bytes);
  }
  // One 5-bit group holds no whole byte: the data does not decode.
  EXPECT_FALSE(decodeBech32("a1qcslsv4").has_value());
}

TEST(UnpaddedBase64, CanonicalTextOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Spare bits must be zero, or one value would have several texts: "Zg" and "Zh" carry the same 8
  // bits, but the last 4 bits of "h" are 0001, so only "Zg" is read.
  const Case cases[] = {
      {"", std::string()},
      {"Zg", std::string("f")},
      {"Zm8", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"/+/+", std::string("\xff\xef\xfe")},
      {"Zg==", std::nullopt},    // padding
      {"Zh", std::nullopt},      // unused bits set
      {"Zm9", std::nullopt},     // unused bits set
      {"Z", std::nullopt},       // a lone character
      {"Zm9v\n", std::nullopt},  // line break
      {"Zm-v", std::nullopt},    // URL alphabet
      {"Zm 9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUnpaddedBase64(c.text), c.bytes) << c.text;
    // Accepted texts must also come out of the encoder unchanged, which a refused text has no
    // bytes to try.
    if (c.bytes) {
      EXPECT_EQ(encodeUnpaddedBase64(*c.bytes), c.text);
    }
  }
}

}  // namespace
}  // namespace vesk
