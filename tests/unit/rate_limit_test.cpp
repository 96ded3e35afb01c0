/*
 * Checks how a store's answer becomes the time at which to ask it again. The tests go from the
 * inside out: reading an HTTP date, reading a Retry-After value that is either seconds or such a
 * date, and then choosing between the headers by status code. The current time is passed in as a
 * constant, so relative waits have exact results. An empty optional means that no time could be
 * read or that the answer asks for no wait.
 */
#include "remote/rate_limit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {
namespace {

constexpr std::time_t kNow = 1700000000;
// 1994-11-06 08:49:37 UTC, the example date of the HTTP standards.
constexpr std::time_t kExampleDate = 784111777;

// An empty time means the text must be refused. That differs from 0, which is the valid result for
// dates at or before the start of 1970.
struct DateCase {
  const char* text;
  std::optional<std::time_t> time;
};

// The written zone is taken off to get UTC: 09:49:37 CET is one hour ahead and 00:49:37 -0800 is
// eight hours behind, so both mean 08:49:37. Without a zone the time counts as UTC. Second 60 runs
// over into the next minute, so the leap second at the end of 2016 gives the first second of 2017.
TEST(ParseHttpDate, ReadsTheThreeForms) {
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExampleDate},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExampleDate},
      {"Sun Nov  6 08:49:37 1994", kExampleDate},
      {"Sun Nov 6 08:49:37 1994", kExampleDate},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\t", kExampleDate},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},  // a leap second
      {"Friday, 01-Jan-71 00:00:00 GMT", 31536000},
      {"Tuesday, 01-Jan-69 00:00:00 GMT", 3124224000},  // two-digit years below 70 are 20xx
      {"Tue, 14 Nov 2023 22:13:20 GMT", kNow},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      // Before 1970 is long past: the store may be asked again at once.
      {"Wed, 31 Dec 1969 23:59:59 GMT", 0},
      {"Mon, 01 Jan 1900 00:00:00 GMT", 0},
      // A store that strays from the forms is still read as it meant: its zone counts.
      {"Sun, 06 Nov 1994 09:49:37 CET", kExampleDate},
      {"Sun, 06 Nov 1994 00:49:37 -0800", kExampleDate},
      {"Sun, 06 Nov 1994 08:49:37", kExampleDate},
      {"06 nov 1994 8:49:37 GMT", kExampleDate},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text), c.time) << c.text;
  }
}

// Several cases sit one step outside a range: day 0 and 32, hour 24, minute 60, and second 61,
// where 60 is still accepted. A bare number is refused as well, so a count of seconds cannot pass
// for a date.
TEST(ParseHttpDate, RefusesWhatIsNoDate) {
  const char* const cases[] = {
      "",
      "GMT",
      "Sun, 06 November 1994 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 32 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sun, 06 Nov 1994 08.49.37 GMT",
      "Sun, 06 Nov 19x4 08:49:37 GMT",
      "Sat, 01 Jan 10000 00:00:00 GMT",         // an HTTP date's year has four digits
      "Sun, 06 Nov 999999999999 08:49:37 GMT",  // would overflow
      "1700000030",
  };
  for (const char* text : cases) {
    EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
  }
  using namespace std::string_view_literals;
  // The sv literal keeps the trailing NUL as part of the text. Passed as a plain C string, the
  // text would end before it and read as a valid date.
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT\0"sv), std::nullopt);
}

// Plain digits are added to the given time, so "120" means 1700000120. A date is returned as it
// stands, even when it is long past. Signs, fractions and units are refused, not read in part.
TEST(ParseRetryAfter, SecondsFromNowOrADate) {
  const DateCase cases[] = {
      {"120", kNow + 120},
      {"0", kNow},
      {" 30 ", kNow + 30},
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExampleDate},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExampleDate},
      {"Sun Nov  6 08:49:37 1994", kExampleDate},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"30s", std::nullopt},
      {"thirty", std::nullopt},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.text, kNow), c.time) << c.text;
  }
}

using Headers = std::map<std::string, std::string>;

// Headers as the HTTP client looks them up: by name, without regard to case.
HeaderLookup lookupIn(const Headers& headers) {
  // The lookup holds a reference to the map, so the map must outlive it. It compares name by name,
  // as the map's own find would respect case.
  return [&headers](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : headers) {
      // Equal lengths are needed before the loop below, which uses one index for both strings.
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size(); ++i) {
        // The casts matter because tolower is undefined for negative values other than EOF, which
        // a plain char can hold.
        same = same && std::tolower(static_cast<unsigned char>(key[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return value;
    }
    return std::nullopt;
  };
}

struct RetryCase {
  const char* what;
  long status;
  Headers headers;
  std::optional<std::time_t> retryAt;
};

// A readable Retry-After decides for 403, 429 and 503, even if the reset time is later: 10 seconds
// beat a reset 30 seconds away. Otherwise 403 and 429 fall back to the reset time, which is
// absolute, and need a remaining count of 0 with it. For 503 the x-ratelimit headers do not count,
// and for 200, 401 and 500 neither kind does.
TEST(RetryTime, OnlyWhenTheStoreAsksToSlowDown) {
  const Headers exhausted = {{"x-ratelimit-limit", "5000"},
                             {"x-ratelimit-remaining", "0"},
                             {"x-ratelimit-reset", "1700000030"}};
  const RetryCase cases[] = {
      {"429 with seconds", 429, {{"Retry-After", "30"}}, kNow + 30},
      {"503 with seconds", 503, {{"retry-after", "5"}}, kNow + 5},
      {"503 with a date", 503, {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}, kExampleDate},
      {"GitHub's secondary limit: 403 with Retry-After", 403, {{"Retry-After", "60"}}, kNow + 60},
      {"GitHub's primary limit: 403 with the limit used up", 403, exhausted, 1700000030},
      {"GitHub's primary limit: 429 with the limit used up", 429, exhausted, 1700000030},
      {"header names in another case",
       403,
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700000030"}},
       1700000030},
      {"Retry-After counts before the reset time",
       403,
       {{"Retry-After", "10"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000030"}},
       kNow + 10},
      {"an unreadable Retry-After leaves the reset time to count",
       403,
       {{"Retry-After", "soon"},
        {"x-ratelimit-remaining", "0"},
        {"x-ratelimit-reset", "1700000030"}},
       1700000030},
      {"403 without the headers is an ordinary failure", 403, {}, std::nullopt},
      {"403 with requests left",
       403,
       {{"x-ratelimit-remaining", "4999"}, {"x-ratelimit-reset", "1700000030"}},
       std::nullopt},
      {"403 with the limit used up but no reset time",
       403,
       {{"x-ratelimit-remaining", "0"}},
       std::nullopt},
      {"403 with a reset time but no remaining count",
       403,
       {{"x-ratelimit-reset", "1700000030"}},
       std::nullopt},
      {"403 with a reset time that is no number",
       403,
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "soon"}},
       std::nullopt},
      {"429 without the headers", 429, {}, std::nullopt},
      {"503 takes no GitHub headers", 503, exhausted, std::nullopt},
      {"503 without Retry-After", 503, {}, std::nullopt},
      {"200 with Retry-After", 200, {{"Retry-After", "30"}}, std::nullopt},
      {"500 with Retry-After", 500, {{"Retry-After", "30"}}, std::nullopt},
      {"401 with the limit used up", 401, exhausted, std::nullopt},
  };
  for (const RetryCase& c : cases) {
    EXPECT_EQ(retryTime(c.status, lookupIn(c.headers), kNow), c.retryAt) << c.what;
  }
}

}  // namespace
}  // namespace vesk
