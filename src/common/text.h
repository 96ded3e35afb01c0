#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr char kUpperHex[] = "0123456789ABCDEF";
inline constexpr char kLowerHex[] = "0123456789abcdef";

inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

inline bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether a name ends in ".md", lower case, the name ".md" itself included.
inline bool hasNoteSuffix(std::string_view name) { return endsWith(name, ".md"); }

// An encrypted store keeps the note NAME.md as NAME.md.age, and its key, wrapped with the
// passphrase, as this file at its top.
inline constexpr std::string_view kEncryptedSuffix = ".age";
inline constexpr std::string_view kStoreKeyName = ".vesk-key.age";

// Whether a store's listing passes a name on: a note ("*.md"), an encrypted note ("*.md.age") or
// the store's wrapped key; which of them count is the listing's reader's business.
inline bool isStoredFileName(std::string_view name) {
  return hasNoteSuffix(name) || endsWith(name, ".md.age") || endsWith(name, kStoreKeyName);
}

// The "/"-separated elements of a path, empty ones included ("a//b" gives "a", "", "b").
std::vector<std::string_view> pathElements(std::string_view path);

// Whether one of the "/"-separated elements of a name is "..".
bool hasParentElement(std::string_view name);

// The length of the valid UTF-8 sequence at the start of a non-empty `text`, or 0 when it is not
// one (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t utf8SequenceLength(std::string_view text);

// Writes each byte for which `keep` is false as %XX (upper-case hex), the others as they are.
std::string percentEscape(std::string_view text, bool (*keep)(unsigned char byte));

// Decodes every %XX (hex of either case); nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// Whether two texts are equal but for the case of ASCII letters.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// The pieces of a text between the separators, empty ones included ("a,,b" gives "a", "", "b").
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// The lines of a text without their line ends ("\n" or "\r\n"); a last line without one counts,
// an empty one after the last line end does not.
std::vector<std::string_view> textLines(std::string_view text);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string lowerHex(const unsigned char* bytes, std::size_t size);

// Text for the terminal: control bytes (C0, DEL, and the C1 controls U+0080..U+009F) and bytes
// that are not part of valid UTF-8 are shown as \xNN, so that nothing a server sends can move
// the cursor, change colours or retitle the window. Everything else stays as it is.
std::string escapeForTerminal(std::string_view text);

// Whether a byte is a control byte: 0x00..0x1F or 0x7F.
inline bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace vesk
