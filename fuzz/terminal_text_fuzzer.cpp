// Text from a store on its way to the terminal: whatever the bytes, what is shown holds no
// control byte and no C1 control, and is valid UTF-8 by an independent reading of the UTF-8
// rules; the sequence length agrees with that reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "fuzz_check.h"

namespace {

using vesk::fuzz::check;

// The length of the well-formed UTF-8 sequence at the start of `text` (Unicode's table of
// well-formed byte sequences), or 0.
std::size_t wellFormedLength(std::string_view text) {
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto in = [](unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
  };
  const unsigned char lead = byte(0);
  if (lead <= 0x7F) return 1;
  if (in(lead, 0xC2, 0xDF)) return text.size() >= 2 && in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    if (text.size() < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    if (text.size() < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vesk::fuzz::textOf(data, size);
  for (std::size_t i = 0; i < text.size(); ++i) {
    check(vesk::utf8SequenceLength(text.substr(i)) == wellFormedLength(text.substr(i)),
          "sequence length follows the UTF-8 rules");
  }

  const std::string shown = vesk::escapeForTerminal(text);
  std::size_t i = 0;
  bool plain = true;  // nothing needed escaping
  while (i < shown.size()) {
    const std::size_t length = wellFormedLength(std::string_view(shown).substr(i));
    check(length > 0, "what is shown is valid UTF-8");
    check(!vesk::isControlByte(shown[i]), "what is shown holds no control byte");
    check(!(length == 2 && static_cast<unsigned char>(shown[i]) == 0xC2 &&
            static_cast<unsigned char>(shown[i + 1]) < 0xA0),
          "what is shown holds no C1 control");
    if (shown.compare(i, 2, "\\x") == 0) plain = false;
    i += length;
  }
  if (plain) check(shown == text, "text that needs no escaping is shown as it is");
  return 0;
}
