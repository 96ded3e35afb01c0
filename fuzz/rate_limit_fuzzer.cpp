// The headers of an answer that asks to slow down, as any store might send them. The first input
// byte chooses the status; the rest is header lines "Name: value". Reading them never fails, and
// an HTTP date that reads as a point in time reads the same after it is written out again.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "remote/rate_limit.h"

namespace {

using vesk::fuzz::check;

constexpr long kStatuses[] = {403, 429, 503, 200, 500, 404, 301, 0};
constexpr std::time_t kNow = 1700000000;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::map<std::string, std::string> headersOf(std::string_view text) {
  std::map<std::string, std::string> headers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      headers[lowered(line.substr(0, colon))] = std::string(value);
    }
    start = end + 1;
  }
  return headers;
}

// An IMF-fixdate for times from year 1000 to year 9999: four-digit years, which strftime writes
// as such (a shorter year would read as an RFC 850 two-digit year).
void checkDateRoundTrip(std::time_t when) {
  constexpr std::time_t kYear1000 = -30610224000;
  constexpr std::time_t kYear9999End = 253402300799;
  if (when < kYear1000 || when > kYear9999End) return;
  std::tm fields{};
  if (gmtime_r(&when, &fields) == nullptr) return;
  char text[64];
  if (std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields) == 0) return;
  check(vesk::parseHttpDate(text) == when, "a written date reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const long status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view rest = vesk::fuzz::textOf(data + 1, size - 1);

  const std::map<std::string, std::string> headers = headersOf(rest);
  const vesk::HeaderLookup lookup =
      [&headers](std::string_view name) -> std::optional<std::string> {
    const auto found = headers.find(lowered(name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
  };
  const std::optional<std::time_t> retryAt = vesk::retryTime(status, lookup, kNow);
  check(!retryAt || status == 403 || status == 429 || status == 503,
        "only 403, 429 and 503 ask to slow down");
  check(!retryAt || status != 403 || headers.count("retry-after") > 0 ||
            headers.count("x-ratelimit-reset") > 0,
        "a 403 without the headers is an ordinary failure");

  if (const std::optional<std::time_t> date = vesk::parseHttpDate(rest)) checkDateRoundTrip(*date);
  (void)vesk::parseRetryAfter(rest, kNow);
  return 0;
}
