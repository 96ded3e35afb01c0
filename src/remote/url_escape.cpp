/*
 * Percent-encodes a URL path segment, byte by byte.
 */
#include "remote/url_escape.h"

#include "common/text.h"

namespace vesk {
namespace {

// Bytes above 0x7F fail, so UTF-8 é becomes %C3%A9.
bool staysInSegment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Escape only once: "%20" would become "%2520".
std::string escapeSegment(std::string_view text) { return percentEscape(text, staysInSegment); }

}  // namespace vesk
