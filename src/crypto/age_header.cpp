/*
 * Turns the text header of an age file into an AgeHeader and back, and computes the MAC over it.
 * Parsing walks the file one line at a time through LineReader: version line, stanzas with their
 * bodies, then the MAC line, stopping at the first breach. It also records where the MAC's
 * coverage ends and where the payload starts, which a reader needs to check the MAC and decrypt.
 * Writing takes three calls in order: formatAgeHeaderStart, ageHeaderMac over its result, then
 * formatAgeHeader to join the two.
 */
#include "crypto/age_header.h"

#include "crypto/crypto_primitives.h"
#include "crypto/unpadded_base64.h"

namespace vesk {
namespace {

constexpr std::string_view kStanzaPrefix = "-> ";
constexpr std::string_view kMacPrefix = "--- ";
constexpr std::string_view kMacLineStart = "---";
constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kAgeFamily = "age-encryption.org/";
constexpr std::size_t kBodyColumns = 64;

// Reads the header line by line; each line must end with a line feed.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // The next line without its line feed; false when no whole line is left.
  bool next(std::string_view& line) {
    const std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) return false;
    line = text_.substr(position_, end - position_);
    position_ = end + 1;
    return true;
  }
  std::size_t position() const { return position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Rejects bytes above 0x7F whether char is signed (they are negative) or unsigned (they exceed
// 126).
bool isVisibleAscii(char c) { return c >= 33 && c <= 126; }

AgeResult damaged(std::string what) {
  return AgeResult::fail(AgeFailure::kDamagedHeader, "damaged: " + std::move(what));
}

AgeResult cutShort() {
  return AgeResult::fail(AgeFailure::kDamagedHeader, "cut short inside its header");
}

// "-> TYPE ARG..." after the prefix: one or more arguments, single spaces between them.
bool parseStanzaLine(std::string_view rest, AgeStanza& stanza) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = rest.find(' ', start);
    // Without a further space, `space` is npos and substr clamps the length to the rest of the
    // line. Two spaces in a row, or one at the end, give an empty word and are refused.
    const std::string_view word = rest.substr(start, space - start);
    if (word.empty()) return false;
    for (char c : word) {
      if (!isVisibleAscii(c)) return false;
    }
    words.emplace_back(word);
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  stanza.type = words.front();
  stanza.arguments.assign(words.begin() + 1, words.end());
  return true;
}

}  // namespace

AgeResult parseAgeHeader(std::string_view file, AgeHeader& header) {
  header = AgeHeader{};
  if (file.substr(0, kArmorBegin.size()) == kArmorBegin) {
    return AgeResult::fail(AgeFailure::kUnsupported,
                           "armored (text) age files are not supported, only binary ones");
  }
  LineReader lines(file);
  std::string_view line;
  // Tested before a line is read, so that a foreign file without any line feed is called "not an
  // age file" rather than cut short.
  if (file.substr(0, kAgeFamily.size()) != kAgeFamily) {
    return AgeResult::fail(AgeFailure::kUnsupported, "not an age file");
  }
  if (!lines.next(line)) return cutShort();
  // Must come before the comparison below, which would report such a file as another version. The
  // line is then 22 bytes: the 21 of the version line and the carriage return.
  if (line.size() == kAgeVersionLine.size() + 1 &&
      line.substr(0, kAgeVersionLine.size()) == kAgeVersionLine && line.back() == '\r') {
    return damaged("its lines end in carriage returns (was it converted as text?)");
  }
  if (line != kAgeVersionLine) {
    return AgeResult::fail(AgeFailure::kUnsupported, "an age file of an unsupported version");
  }

  if (!lines.next(line)) return cutShort();
  while (line.substr(0, kStanzaPrefix.size()) == kStanzaPrefix) {
    AgeStanza stanza;
    if (!parseStanzaLine(line.substr(kStanzaPrefix.size()), stanza)) {
      return damaged("a malformed recipient line");
    }
    std::string bodyText;
    while (true) {
      if (!lines.next(line)) return cutShort();
      if (line.size() > kBodyColumns) return damaged("a recipient body line too long");
      bodyText += line;
      // Only a line under 64 columns ends a body. A 32-byte body is 43 characters and ends on its
      // first line; a 48-byte body is exactly 64, so an empty line must follow it.
      if (line.size() < kBodyColumns) break;
    }
    std::optional<std::string> body = decodeUnpaddedBase64(bodyText);
    if (!body) return damaged("a recipient body that is not canonical base64");
    stanza.body = std::move(*body);
    header.stanzas.push_back(std::move(stanza));
    // Reads ahead: the loop's condition tests this line for another stanza, and the line that ends
    // the loop is taken as the MAC line.
    if (!lines.next(line)) return cutShort();
  }
  if (header.stanzas.empty()) return damaged("no recipient in the header");
  if (line.substr(0, kMacLineStart.size()) != kMacLineStart) {
    return damaged("a malformed header line");
  }
  if (line.substr(0, kMacPrefix.size()) != kMacPrefix) return damaged("a malformed MAC line");
  std::optional<std::string> mac = decodeUnpaddedBase64(line.substr(kMacPrefix.size()));
  if (!mac || mac->size() != kAgeMacSize) return damaged("a malformed MAC line");
  header.mac = std::move(*mac);
  header.payloadOffset = lines.position();
  // Steps back from the payload over the line feed and whatever follows "---". With the payload at
  // 200 and a MAC line of 47 characters (4 of prefix, 43 of base64), this is 200 - 1 - 44 = 155,
  // three bytes after the line's start at 152.
  header.macCoverage = header.payloadOffset - 1 - (line.size() - kMacLineStart.size());
  return AgeResult::success();
}

std::string formatAgeHeaderStart(const std::vector<AgeStanza>& stanzas) {
  std::string text(kAgeVersionLine);
  text += '\n';
  for (const AgeStanza& stanza : stanzas) {
    text += kStanzaPrefix;
    text += stanza.type;
    for (const std::string& argument : stanza.arguments) {
      text += ' ';
      text += argument;
    }
    text += '\n';
    const std::string body = encodeUnpaddedBase64(stanza.body);
    // Full lines, then a shorter one, empty when the body fills its last line.
    std::size_t offset = 0;
    // Uses >= so that a body of exactly 64 characters is followed by an empty line, which
    // parseAgeHeader requires to see the body's end.
    while (body.size() - offset >= kBodyColumns) {
      text.append(body, offset, kBodyColumns);
      text += '\n';
      offset += kBodyColumns;
    }
    text.append(body, offset);
    text += '\n';
  }
  text += kMacLineStart;
  return text;
}

Outcome ageHeaderMac(std::string_view fileKey, std::string_view headerStart, std::string& mac) {
  SecretBytes macKey;
  // The label "header" keeps this key apart from the payload's, which comes from the same file key
  // under "payload" with the nonce as salt.
  if (Outcome derived = hkdfSha256(fileKey, "", "header", kSha256Size, macKey.bytes()); !derived) {
    return derived;
  }
  return hmacSha256(macKey.view(), headerStart, mac);
}

std::string formatAgeHeader(std::string_view headerStart, std::string_view mac) {
  std::string header(headerStart);
  // The space is added here, not in formatAgeHeaderStart, because the MAC covers the text only up
  // to "---".
  header += ' ';
  header += encodeUnpaddedBase64(mac);
  header += '\n';
  return header;
}

}  // namespace vesk
