#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/outcome.h"
#include "common/store_facts.h"
#include "common/text.h"
#include "remote/http_client.h"
#include "remote/store.h"

namespace vesk {

// The look at the store's key object (.vesk-key.age) that a command sends beside its first
// request, so that it learns whether the store is encrypted before anything is written, at no
// round trip of its own. The command owns it; a store only carries its request along
// (RemoteStore::carryLook) and holds the command's changes back until it answered. Its answer
// goes into the run's store facts, which keep it for the rest of the run: the look is sent once
// per run, and nothing, nested or not, can send it again or undo what it found.
class KeyLook {
 public:
  explicit KeyLook(StoreFacts& facts) : facts_(facts) {}
  KeyLook(const KeyLook&) = delete;
  KeyLook& operator=(const KeyLook&) = delete;

  const std::string& fileName() const { return fileName_; }

  // Whether the look is still to be sent; true once, for the request that takes it along.
  bool take();
  // Where the key's bytes go; what the look read is kept (wrappedKey).
  ByteSink sink();
  // The look's answer: the store is encrypted when the key is there, plain when the store said
  // it has none. A look that failed learns nothing (failure()).
  void answer(const FetchResult& key);
  bool answered() const { return answered_; }

  // Whether a change made while the look was carried may go out: only once it found no key.
  bool allowsChanges() const { return answered_ && facts_.encryption == Encryption::Plain; }

  // Why the look failed, when it did.
  const std::optional<Outcome>& failure() const { return failure_; }
  // The wrapped key the look found; "" when it found none.
  const std::string& wrappedKey() const { return wrappedKey_; }

  // Told as soon as the look found the store plain (while the operation that carries it runs).
  void whenPlain(std::function<void()> told) { whenPlain_ = std::move(told); }

 private:
  StoreFacts& facts_;
  std::string fileName_ = std::string(kStoreKeyName);
  bool taken_ = false;
  bool answered_ = false;
  std::optional<Outcome> failure_;
  std::string wrappedKey_;
  std::function<void()> whenPlain_;
};

// A key look as an HTTP client carries it: the store's request for the key, and how the store
// reads the answer.
class CarriedKeyLook final : public CarriedLook {
 public:
  using Reader = std::function<FetchResult(HttpResponse)>;
  CarriedKeyLook(KeyLook& look, BatchRequest request, Reader read)
      : look_(look), request_(std::move(request)), read_(std::move(read)) {}

  std::optional<BatchRequest> take() override;
  void answer(HttpResponse response) override { look_.answer(read_(std::move(response))); }
  bool answered() const override { return look_.answered(); }
  bool allowsChanges() const override { return look_.allowsChanges(); }

 private:
  KeyLook& look_;
  BatchRequest request_;
  Reader read_;
};

}  // namespace vesk
