/*
 * Builds compact JSON text from strings, escaping as it copies. The object writer passes each key
 * and value through the string writer, which works byte by byte for ASCII and by whole sequences
 * for the rest. Repeated keys are written as given.
 */
#include "remote/json_writer.h"

#include "common/text.h"

namespace vesk {

std::string jsonString(std::string_view value) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < value.size()) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(value.substr(i));
      if (length == 0) {
        out += "\\ufffd";
        // Only one byte is passed over, so a valid sequence right after a bad byte is still kept.
        ++i;
        continue;
      }
      const std::string_view sequence = value.substr(i, length);
      if (sequence == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (sequence == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += sequence;
      }
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kLowerHex[c >> 4];
          out += kLowerHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string jsonObject(const std::vector<std::pair<std::string_view, std::string_view>>& members) {
  std::size_t size = 2;
  // Four quotes, a colon and a comma take six of the eight; escapes can need more, and the string
  // then grows past the reserve.
  for (const auto& [key, value] : members) size += key.size() + value.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonString(members[i].first);
    out += ':';
    out += jsonString(members[i].second);
  }
  out += '}';
  return out;
}

}  // namespace vesk
