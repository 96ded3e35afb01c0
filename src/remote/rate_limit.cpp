#include "remote/rate_limit.h"

#include <array>
#include <cctype>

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

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

std::optional<unsigned> monthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

// Splits at blanks, commas and dashes, and gives the pieces.
std::array<std::string_view, 8> tokens(std::string_view text, std::size_t& count) {
  std::array<std::string_view, 8> pieces{};
  count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-') ++i;
    if (i > start) {
      if (count == pieces.size()) {
        count = 0;
        return pieces;
      }
      pieces[count++] = text.substr(start, i - start);
    }
  }
  return pieces;
}

std::optional<std::time_t> fromParts(std::string_view dayText, std::string_view monthText,
                                     std::string_view yearText, std::string_view clock) {
  const std::optional<long long> day = parseCount(dayText);
  const std::optional<unsigned> month = monthNumber(monthText);
  std::optional<long long> year = parseCount(yearText);
  if (!day || !month || !year || *day < 1 || *day > 31) return std::nullopt;
  if (yearText.size() == 2) *year += *year < 70 ? 2000 : 1900;  // RFC 850's two-digit years
  if (*year > 9999) return std::nullopt;
  if (*year < 1970) return 0;  // long past: the store may be asked again at once
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
  const std::optional<long long> hour = parseCount(clock.substr(0, 2));
  const std::optional<long long> minute = parseCount(clock.substr(3, 2));
  const std::optional<long long> second = parseCount(clock.substr(6, 2));
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const long long days = daysFromCivil(*year, *month, static_cast<unsigned>(*day));
  return static_cast<std::time_t>(days * 86400 + *hour * 3600 + *minute * 60 + *second);
}

}  // namespace

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  std::size_t count = 0;
  const std::array<std::string_view, 8> t = tokens(trimmed(text), count);
  // Sun, 06 Nov 1994 08:49:37 GMT  /  Sunday, 06-Nov-94 08:49:37 GMT
  if (count == 6 && t[5] == "GMT") return fromParts(t[1], t[2], t[3], t[4]);
  // Sun Nov  6 08:49:37 1994
  if (count == 5) return fromParts(t[2], t[1], t[4], t[3]);
  return std::nullopt;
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
