/*
 * Splits text into views, checks UTF-8, and converts bytes to and from percent and hex forms.
 * pathElements, textLines and hasParentElement rest on splitAt, whose pieces point into the
 * caller's text and are valid only as long as it is. escapeForTerminal relies on
 * utf8SequenceLength to tell which bytes may pass unchanged.
 */
#include "common/text.h"

#include <cctype>

namespace vesk {
namespace {

void appendEscapedByte(unsigned char byte, std::string& out) {
  out += "\\x";
  out += kLowerHex[byte >> 4];
  out += kLowerHex[byte & 0x0F];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Gives the length of the valid sequence at the start of the text, or 0 if there is none. The text
// must not be empty, since its first byte is read unchecked.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned int value = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and F5 upwards would go past 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The lead byte alone does not rule these out: ED A0 80 decodes to 0xD800, a surrogate, and E0
  // 80 80 to 0, which is overlong.
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (overlong || surrogate || value > 0x10FFFF) return 0;
  return length;
}

// There is one piece more than there are separators, so empty text gives one empty piece.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::vector<std::string_view> pathElements(std::string_view path) { return splitAt(path, '/'); }

std::vector<std::string_view> textLines(std::string_view text) {
  std::vector<std::string_view> lines = splitAt(text, '\n');
  // Only the piece after a final line feed goes, so an empty line before it is kept.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

// For percentDecode to give the same text back, keep must refuse '%'.
std::string percentEscape(std::string_view text, bool (*keep)(unsigned char byte)) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kUpperHex[byte >> 4];
      escaped += kUpperHex[byte & 0x0F];
    }
  }
  return escaped;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must be there: for %41, 0 + 2 is below the size 3, and the byte becomes 4 * 16 +
    // 1 = 65.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool hasParentElement(std::string_view name) {
  // Whole elements are compared, so a/../b is found but a..b is not.
  for (std::string_view element : pathElements(name)) {
    if (element == "..") return true;
  }
  return false;
}

std::string lowerHex(const unsigned char* bytes, std::size_t size) {
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kLowerHex[bytes[i] >> 4];
    hex += kLowerHex[bytes[i] & 0x0F];
  }
  return hex;
}

std::string escapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8SequenceLength(text.substr(i));
    const auto lead = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are control characters too, encoded as C2 80 to C2 9F. Testing length == 2
    // first ensures that the second byte exists.
    const bool c1Control =
        lead == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || isControlByte(text[i]) || c1Control) {
      // An invalid byte is escaped alone and the scan resumes at the next one, so valid text after
      // it survives.
      const std::size_t count = c1Control ? 2 : 1;
      for (std::size_t k = 0; k < count; ++k) {
        appendEscapedByte(static_cast<unsigned char>(text[i + k]), out);
      }
      i += count;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace vesk
