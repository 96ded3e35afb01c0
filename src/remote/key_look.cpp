/*
 * Handles a key request that is sent at most once: take() hands it out, sink() gathers the bytes,
 * and answer() turns the result into store facts.
 */
#include "remote/key_look.h"

#include "common/digest.h"

namespace vesk {

bool KeyLook::take() {
  if (taken_) return false;
  taken_ = true;
  return true;
}

ByteSink KeyLook::sink() {
  wrappedKey_.clear();
  return [this](const char* data, std::size_t size) {
    wrappedKey_.append(data, size);
    return true;
  };
}

void KeyLook::answer(const FetchResult& key) {
  taken_ = true;
  answered_ = true;
  if (!key.outcome) {
    failure_ = key.outcome;
    wrappedKey_.clear();
    return;
  }
  facts_.learnEncryption(!key.notFound);
  if (key.notFound) {
    wrappedKey_.clear();
  } else if (std::string id; blobId(wrappedKey_, id)) {
    facts_.sawKeyObject(std::move(id));
  }
  // Told last, so that allowsChanges() is already true inside the callback.
  if (facts_.encryption == Encryption::Plain && whenPlain_) whenPlain_();
}

std::optional<BatchRequest> CarriedKeyLook::take() {
  if (!look_.take()) return std::nullopt;
  return std::move(request_);
}

}  // namespace vesk
