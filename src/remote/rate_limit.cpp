#include "remote/rate_limit.h"

#include <curl/curl.h>

#include <string>

namespace vesk {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<long long> parseCount(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The last moment an HTTP date can name: its year has four digits.
constexpr std::time_t kLastHttpDate = 253402300799;  // 9999-12-31 23:59:59 GMT

}  // namespace

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::time_t when = curl_getdate(std::string(text).c_str(), nullptr);
  // libcurl answers -1 for what it cannot read (and moves a date that is one second before 1970
  // to 0, so -1 stays free for that).
  if (when == -1 || when > kLastHttpDate) return std::nullopt;
  if (when < 0) return 0;  // long past: the store may be asked again at once
  return when;
}

std::optional<std::time_t> parseRetryAfter(std::string_view value, std::time_t now) {
  if (std::optional<long long> seconds = parseCount(value)) {
    return now + static_cast<std::time_t>(*seconds);
  }
  return parseHttpDate(value);
}

std::optional<std::time_t> retryTime(long status, const HeaderLookup& header, std::time_t now) {
  if (status != 403 && status != 429 && status != 503) return std::nullopt;
  if (std::optional<std::string> retryAfter = header("Retry-After")) {
    if (std::optional<std::time_t> at = parseRetryAfter(*retryAfter, now)) return at;
  }
  if (status == 503) return std::nullopt;
  const std::optional<std::string> remaining = header("x-ratelimit-remaining");
  const std::optional<std::string> reset = header("x-ratelimit-reset");
  if (!remaining || !reset || parseCount(*remaining) != 0) return std::nullopt;
  if (std::optional<long long> at = parseCount(*reset)) return static_cast<std::time_t>(*at);
  return std::nullopt;
}

}  // namespace vesk
