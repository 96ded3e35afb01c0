#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The most a run waits for one request when a store asks it to slow down, all waits added up.
inline constexpr long kMaxWaitSeconds = 60;

// Looks a response header up by name, without regard to case; nothing when absent.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// When a store that answered `status` asks to be asked again, or nothing when the answer is no
// request to slow down: 429 or 503 with Retry-After, GitHub's 403 with Retry-After, and 403 or
// 429 with x-ratelimit-remaining 0 and x-ratelimit-reset (pure).
std::optional<std::time_t> retryTime(long status, const HeaderLookup& header, std::time_t now);

// A Retry-After value, in seconds or as an HTTP date, as a point in time (pure).
std::optional<std::time_t> parseRetryAfter(std::string_view value, std::time_t now);

// An HTTP date (IMF-fixdate, RFC 850 or asctime form) as a point in time, read by libcurl, which
// also honours a zone other than GMT; a date before 1970 is 0, a year past 9999 none (pure).
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace vesk
