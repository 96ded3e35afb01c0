#include "remote/base64.h"

#include <climits>
#include <memory>

#include "common/crypto_functions.h"

namespace vesk {

void appendBase64(std::string_view bytes, std::string& out) {
  constexpr std::size_t kChunk = 3 * 1024 * 1024;  // a multiple of 3: no padding in between
  const CryptoFunctions& f = crypto();
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  auto* cursor = reinterpret_cast<unsigned char*>(out.data() + start);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, bytes.size() - offset);
    const int written = f.encodeBlock(
        cursor, reinterpret_cast<const unsigned char*>(bytes.data() + offset),
        static_cast<int>(length));
    cursor += written;
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(cursor) - out.data()));
}

bool decodeBase64To(std::string_view text,
                    const std::function<bool(const char* data, std::size_t size)>& write) {
  const CryptoFunctions& f = crypto();
  std::unique_ptr<EVP_ENCODE_CTX, decltype(f.encodeContextFree)> context(f.encodeContextNew(),
                                                                         f.encodeContextFree);
  if (!context) return false;
  f.decodeInit(context.get());
  constexpr std::size_t kChunk = 1 << 20;
  std::string decoded(kChunk / 4 * 3 + 80, '\0');
  auto* out = reinterpret_cast<unsigned char*>(decoded.data());
  for (std::size_t offset = 0; offset < text.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, text.size() - offset);
    int written = 0;
    if (f.decodeUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(text.data() + offset),
                       static_cast<int>(length)) < 0 ||
        !write(decoded.data(), static_cast<std::size_t>(written))) {
      return false;
    }
  }
  int written = 0;
  return f.decodeFinal(context.get(), out, &written) >= 0 &&
         write(decoded.data(), static_cast<std::size_t>(written));
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3);
  auto append = [&decoded](const char* data, std::size_t size) {
    decoded.append(data, size);
    return true;
  };
  if (!decodeBase64To(text, append)) return std::nullopt;
  return decoded;
}

}  // namespace vesk
