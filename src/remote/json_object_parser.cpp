/*
 * Parses a text that must be one JSON object in a single pass, looking one byte ahead, and streams
 * the string values of its direct members to callbacks. The parser descends recursively over a
 * JsonText, which gives out bytes from memory or from a file block that it refills. The top loop
 * asks the caller for a receiver for each direct member; nested values are only checked. A failure
 * passes straight up, so callbacks may already have run when a text is refused.
 */
#include "remote/json_object_parser.h"

namespace vesk {
namespace {

// Serves both as the size of one file read and as the length at which a decoded string piece is
// handed on.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr int kMaxDepth = 512;  // deeper nesting is refused rather than risking the stack

bool isJsonSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for the end of the text as well, so hexQuad needs no separate check for it.
int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  explicit Parser(JsonText& text) : text_(text) {}

  bool document(const std::function<PieceReceiver(const std::string&, bool)>& member) {
    skipSpace();
    if (text_.get() != '{') return false;
    skipSpace();
    if (text_.peek() == '}') {
      text_.get();
    } else {
      for (;;) {
        std::string key;
        // A key is required here after a comma too, so {"a":1,} is refused.
        if (text_.get() != '"' || !string(&key, nullptr)) return false;
        skipSpace();
        if (text_.get() != ':') return false;
        skipSpace();
        const bool isString = text_.peek() == '"';
        // Called before the value is read, and again for a repeated key: the caller settles which
        // one counts.
        const PieceReceiver receiver = member(key, isString);
        if (isString) {
          text_.get();
          if (!string(nullptr, receiver ? &receiver : nullptr)) return false;
        } else if (!value(1)) {
          return false;
        }
        skipSpace();
        const int next = text_.get();
        if (next == '}') break;
        if (next != ',') return false;
        skipSpace();
      }
    }
    skipSpace();
    // Anything but whitespace after the closing brace fails the whole text.
    return text_.peek() == -1;
  }

 private:
  void skipSpace() {
    while (isJsonSpace(text_.peek())) text_.get();
  }

  bool value(int depth) {
    // A direct member's value has depth 1 and each container adds one, so 512 nested arrays pass
    // only when the innermost is empty: an element in it would have depth 513.
    if (depth > kMaxDepth) return false;
    const int c = text_.peek();
    if (c == '"') {
      text_.get();
      return string(nullptr, nullptr);
    }
    if (c == '{' || c == '[') return container(depth);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  bool container(int depth) {
    const bool isObject = text_.get() == '{';
    const int close = isObject ? '}' : ']';
    skipSpace();
    if (text_.peek() == close) {
      text_.get();
      return true;
    }
    for (;;) {
      if (isObject) {
        if (text_.get() != '"' || !string(nullptr, nullptr)) return false;
        skipSpace();
        if (text_.get() != ':') return false;
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      const int next = text_.get();
      if (next == close) return true;
      if (next != ',') return false;
      skipSpace();
    }
  }

  bool literal(std::string_view word) {
    for (char expected : word) {
      if (text_.get() != expected) return false;
    }
    return true;
  }

  bool digits() {
    if (!isDigit(text_.peek())) return false;
    while (isDigit(text_.peek())) text_.get();
    return true;
  }

  bool number() {
    if (text_.peek() == '-') text_.get();
    // A leading zero stands alone: in 01 the 1 is left unread, and the caller refuses it where it
    // expects a comma or a closing bracket.
    if (text_.peek() == '0') {
      text_.get();
    } else if (!digits()) {
      return false;
    }
    if (text_.peek() == '.') {
      text_.get();
      if (!digits()) return false;
    }
    if (text_.peek() == 'e' || text_.peek() == 'E') {
      text_.get();
      if (text_.peek() == '+' || text_.peek() == '-') text_.get();
      if (!digits()) return false;
    }
    return true;
  }

  bool hexQuad(unsigned& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(text_.get());
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }

  // The code point of a \u escape (the "\u" already read), joining a surrogate pair.
  bool unicodeEscape(unsigned& codePoint) {
    if (!hexQuad(codePoint)) return false;
    // A low surrogate with no high one before it stands for no character.
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      unsigned low = 0;
      if (text_.get() != '\\' || text_.get() != 'u' || !hexQuad(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
    }
    return true;
  }

  // Each continuation byte carries six bits: 0xE9 becomes 0xC3 0xA9.
  static void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      out += static_cast<char>(0xC0 | (codePoint >> 6));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      out += static_cast<char>(0xE0 | (codePoint >> 12));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (codePoint >> 18));
      out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }

  // The rest of a string after its opening quote, decoded into `whole` or handed to `receiver`
  // in pieces (or only checked when both are null).
  bool string(std::string* whole, const PieceReceiver* receiver) {
    std::string piece;
    // An empty piece never reaches the receiver, so an empty string value makes no call; false
    // from the receiver makes string() fail.
    auto flush = [&]() {
      if (whole != nullptr) *whole += piece;
      const bool go =
          receiver == nullptr || piece.empty() || (*receiver)(piece.data(), piece.size());
      piece.clear();
      return go;
    };
    for (;;) {
      const int c = text_.get();
      if (c < 0x20) return false;  // the end of the text, or a raw control character
      if (c == '"') return flush();
      if (c != '\\') {
        piece += static_cast<char>(c);
      } else {
        const int escaped = text_.get();
        switch (escaped) {
          case '"':
          case '\\':
          case '/':
            piece += static_cast<char>(escaped);
            break;
          case 'b':
            piece += '\b';
            break;
          case 'f':
            piece += '\f';
            break;
          case 'n':
            piece += '\n';
            break;
          case 'r':
            piece += '\r';
            break;
          case 't':
            piece += '\t';
            break;
          case 'u': {
            unsigned codePoint = 0;
            if (!unicodeEscape(codePoint)) return false;
            appendUtf8(piece, codePoint);
            break;
          }
          default:
            return false;
        }
      }
      // Checked after a whole escape is added, so a piece can pass the block size by up to three
      // bytes. Raw multi-byte characters arrive byte by byte and may be split between pieces.
      if (piece.size() >= kBlockSize && !flush()) return false;
    }
  }

  JsonText& text_;
};

}  // namespace

// The bytes are not copied and must outlive this object; file_ stays null, so the end of the view
// is the end of the text.
JsonText::JsonText(std::string_view text) : cursor_(text.data()), end_(text.data() + text.size()) {}

JsonText::JsonText(std::FILE* file) : cursor_(nullptr), end_(nullptr), file_(file) {}

// peek() calls this only once the block is used up, so overwriting it loses nothing. A count of
// zero leaves the cursor at the end, and peek() gives -1.
bool JsonText::refill() {
  if (file_ == nullptr) return false;
  block_.resize(kBlockSize);
  const std::size_t count = std::fread(block_.data(), 1, block_.size(), file_);
  if (count == 0) return false;
  cursor_ = block_.data();
  end_ = cursor_ + count;
  return true;
}

bool parseObjectMembers(
    JsonText& text,
    const std::function<PieceReceiver(const std::string& key, bool isString)>& member) {
  return Parser(text).document(member);
}

}  // namespace vesk
