#pragma once

#include <string>
#include <utility>

namespace vesk {

// The result of a step that can fail: ok, or a short reason in the user's words ("HTTP 401",
// "could not connect"). The commands decide how to report it.
struct Outcome {
  bool ok = true;
  std::string reason;

  static Outcome success() { return {}; }
  static Outcome failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

}  // namespace vesk
