#include "remote/url_escape.h"

#include "common/text.h"

namespace vesk {
namespace {

bool staysInSegment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string escapeSegment(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (staysInSegment(byte)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kUpperHex[byte >> 4];
      escaped += kUpperHex[byte & 0x0F];
    }
  }
  return escaped;
}

}  // namespace vesk
