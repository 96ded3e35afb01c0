// The strict base64 decoder over any text, and the encoder over any bytes: what decodes encodes
// back to the same text (up to line ends and the unused low bits of the last character), and
// any bytes survive an encoding and a decoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "remote/base64.h"

namespace {

using vesk::fuzz::check;

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vesk::fuzz::textOf(data, size);

  std::string encoded;
  vesk::appendBase64(input, encoded);
  check(encoded.size() == (input.size() + 2) / 3 * 4, "encoded length");
  check(vesk::decodeBase64(encoded) == std::optional<std::string>(input), "bytes round trip");

  std::string compact;
  for (char c : input) {
    if (c != '\n' && c != '\r') compact += c;
  }
  const std::optional<std::string> decoded = vesk::decodeBase64(input);
  if (!decoded) return 0;
  check(compact.size() % 4 == 0, "only whole groups decode");
  const std::size_t padding = compact.size() - compact.find_last_not_of('=') - 1;
  check(compact.empty() || padding <= 2, "at most two padding characters");
  for (std::size_t i = 0; i + padding < compact.size(); ++i) {
    check(inAlphabet(compact[i]), "only the alphabet before the padding");
  }
  check(decoded->size() == compact.size() / 4 * 3 - padding, "decoded length");

  std::string again;
  vesk::appendBase64(*decoded, again);
  check(again.size() == compact.size(), "text round trip length");
  for (std::size_t i = 0; i < compact.size(); ++i) {
    // The last character before the padding may carry low bits that no byte uses.
    if (padding > 0 && i + padding + 1 == compact.size()) continue;
    check(again[i] == compact[i], "text round trip");
  }
  return 0;
}
