#pragma once

#include <openssl/evp.h>

#include <functional>
#include <string>
#include <string_view>

namespace vesk {

// Standard base64 with "=" padding, on one line, appended to `out`.
void appendBase64(std::string_view bytes, std::string& out);

using ByteWriter = std::function<bool(const char* data, std::size_t size)>;

// Decodes base64 text that arrives in pieces, handing the bytes to a writer as they come.
class Base64Decoder {
 public:
  explicit Base64Decoder(ByteWriter write);
  ~Base64Decoder();
  Base64Decoder(const Base64Decoder&) = delete;
  Base64Decoder& operator=(const Base64Decoder&) = delete;

  // Starts again on a new text.
  void restart();
  // False once the text has turned out not to be base64, or the writer said stop.
  bool feed(const char* text, std::size_t size);
  bool finish();

 private:
  ByteWriter write_;
  EVP_ENCODE_CTX* context_;
  std::string decoded_;
  bool failed_ = false;
};

}  // namespace vesk
