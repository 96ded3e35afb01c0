// The age project's test vectors (npm package cctv-age, unpacked by scripts/setup.sh test): every
// vector for what vesk reads (X25519 and scrypt recipients, the binary format) must end as it
// expects, with the expected payload on success and nothing on failure.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/digest.h"
#include "crypto/age_format.h"

namespace vesk {
namespace {

// The directory comes from the build as a macro; listing and reading both start from it.
const std::string kVectorsDir = VESK_AGE_VECTORS;

// Armored files and the hybrid post-quantum recipient are not read by vesk.
bool vectorApplies(const std::string& name) {
  // A search backwards from position 0 can match only at the start, so this tests for a prefix and
  // ignores the same word later in a name.
  return name.rfind("armor_", 0) != 0 && name.rfind("hybrid", 0) != 0;
}

std::vector<std::string> vectorNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(kVectorsDir.c_str());
  // A missing directory gives an empty list rather than an error; the AreInstalled test turns that
  // into a failure.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !vectorApplies(name)) continue;
    names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order, so sorting keeps the order of the tests the same on every machine.
  std::sort(names.begin(), names.end());
  return names;
}

// One parsed vector; an empty `expect` means that the text had no usable header.
struct Vector {
  std::string expect;
  std::string payloadHash;
  std::vector<std::string> identities;
  std::vector<std::string> passphrases;
  std::string file;
};

// Splits a vector into lines of the form "key: value" and, after the first blank line, the age
// file itself. Identities and passphrases may occur several times and are collected in order,
// while for other keys the last value stands.
Vector readVector(const std::string& name) {
  std::ifstream in(kVectorsDir + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  Vector vector;
  // Only the first blank line separates the two parts; later ones belong to the age file, which is
  // binary and must be kept as it is.
  const std::size_t split = text.find("\n\n");
  if (split == std::string::npos) return vector;
  std::istringstream header(text.substr(0, split));
  for (std::string line; std::getline(header, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (key == "expect") vector.expect = value;
    if (key == "payload") vector.payloadHash = value;
    if (key == "identity") vector.identities.push_back(value);
    if (key == "passphrase") vector.passphrases.push_back(value);
  }
  vector.file = text.substr(split + 2);
  return vector;
}

std::string sha256Hex(const std::string& bytes) {
  Digest digest(EVP_sha256());
  digest.update(bytes.data(), bytes.size());
  std::string hex;
  EXPECT_TRUE(digest.finish(hex));
  return hex;
}

// Decrypts with every key the vector names: success when one opens the file, else the most
// telling failure (a failure other than "not for this key" wins).
AgeResult decryptVector(const Vector& vector, std::string& plaintext) {
  // Every failed attempt is kept until all keys have been tried, because a later key may still
  // open the file. The attempts share `plaintext`, so after a failure it holds what the last one
  // left.
  std::vector<AgeResult> results;
  for (const std::string& text : vector.identities) {
    AgeIdentity identity;
    EXPECT_TRUE(AgeIdentity::parse(text, identity)) << text;
    results.push_back(decryptWith(identity, vector.file, plaintext));
    if (results.back()) return results.back();
  }
  for (const std::string& passphrase : vector.passphrases) {
    results.push_back(decryptWithPassphrase(passphrase, vector.file, plaintext));
    if (results.back()) return results.back();
  }
  // A vector without keys is tried with a fresh one, so that faults in its header are still found.
  // This also keeps `results` from being empty when front() is called below.
  if (results.empty()) {
    AgeIdentity someone;
    EXPECT_TRUE(AgeIdentity::generate(someone));
    results.push_back(decryptWith(someone, vector.file, plaintext));
  }
  // For example, "no match" from one key followed by a damaged payload from the next gives the
  // damaged payload.
  for (const AgeResult& result : results) {
    if (result.failure != AgeFailure::kNoMatch && result.failure != AgeFailure::kWrongPassphrase) {
      return result;
    }
  }
  return results.front();
}

// Maps the finer failures to the four outcomes the vectors name, so two failures may satisfy one
// expectation: a cut file and a damaged chunk are both a "payload failure". Success matches none
// of them.
bool failureMatches(const std::string& expect, AgeFailure failure) {
  switch (failure) {
    case AgeFailure::kNoMatch:
    case AgeFailure::kWrongPassphrase:
      return expect == "no match";
    case AgeFailure::kUnsupported:
    case AgeFailure::kDamagedHeader:
      return expect == "header failure";
    case AgeFailure::kHeaderMac:
      return expect == "HMAC failure";
    case AgeFailure::kDamagedPayload:
    case AgeFailure::kCutShort:
      return expect == "payload failure";
    case AgeFailure::kNone:
      return false;
  }
  return false;
}

TEST(AgeVectors, AreInstalled) {
  // CI must not pass by finding nothing to test.
  const std::vector<std::string> names = vectorNames();
  ASSERT_GE(names.size(), 90u) << "the age test vectors are missing from " << kVectorsDir
                               << ": run scripts/setup.sh test";
  for (const char* name : {"x25519", "scrypt", "stream_258_chunks", "hmac_bad"}) {
    // A few names from different groups, so that an incomplete set is noticed even when the count
    // is high enough.
    EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end()) << name;
  }
}

class AgeVector : public testing::TestWithParam<std::string> {};

TEST_P(AgeVector, EndsAsExpected) {
  const Vector vector = readVector(GetParam());
  ASSERT_FALSE(vector.expect.empty()) << "no expectation in " << GetParam();
  // Filled beforehand, so the empty string expected after a failure shows that decryption cleared
  // it.
  std::string plaintext = "not cleared";
  const AgeResult result = decryptVector(vector, plaintext);
  if (vector.expect == "success") {
    ASSERT_TRUE(result) << result.reason;
    // Vectors carry a hash of the payload and not the payload, so the plaintext is hashed before
    // comparing.
    EXPECT_EQ(sha256Hex(plaintext), vector.payloadHash);
  } else {
    ASSERT_FALSE(result) << "expected: " << vector.expect;
    EXPECT_TRUE(failureMatches(vector.expect, result.failure))
        << "expected: " << vector.expect << ", got: " << result.reason;
    EXPECT_EQ(plaintext, "") << "a failed decryption released plaintext";
  }
}

INSTANTIATE_TEST_SUITE_P(Cctv, AgeVector, testing::ValuesIn(vectorNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // The file name becomes the test name, so a failing vector can be run
                           // alone; googletest accepts only letters, digits and underscores there.
                           return info.param;
                         });
// With no vectors found this suite has no tests, which googletest would report as an error of its
// own; this leaves the report to AreInstalled, whose message says how to install them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AgeVector);

}  // namespace
}  // namespace vesk
