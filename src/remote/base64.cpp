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
    const int written =
        f.encodeBlock(cursor, reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                      static_cast<int>(length));
    cursor += written;
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(cursor) - out.data()));
}

Base64Decoder::Base64Decoder(ByteWriter write)
    : write_(std::move(write)), context_(crypto().encodeContextNew()) {
  restart();
}

Base64Decoder::~Base64Decoder() {
  if (context_ != nullptr) crypto().encodeContextFree(context_);
}

void Base64Decoder::restart() {
  failed_ = context_ == nullptr;
  if (context_ != nullptr) crypto().decodeInit(context_);
}

bool Base64Decoder::feed(const char* text, std::size_t size) {
  constexpr std::size_t kChunk = 1 << 16;
  while (!failed_ && size > 0) {
    const std::size_t length = std::min(kChunk, size);
    decoded_.resize(length / 4 * 3 + 80);
    int written = 0;
    if (crypto().decodeUpdate(context_, reinterpret_cast<unsigned char*>(decoded_.data()), &written,
                              reinterpret_cast<const unsigned char*>(text),
                              static_cast<int>(length)) < 0 ||
        !write_(decoded_.data(), static_cast<std::size_t>(written))) {
      failed_ = true;
    }
    text += length;
    size -= length;
  }
  return !failed_;
}

bool Base64Decoder::finish() {
  if (failed_) return false;
  decoded_.resize(80);
  int written = 0;
  failed_ = crypto().decodeFinal(context_, reinterpret_cast<unsigned char*>(decoded_.data()),
                                 &written) < 0 ||
            !write_(decoded_.data(), static_cast<std::size_t>(written));
  return !failed_;
}

}  // namespace vesk
