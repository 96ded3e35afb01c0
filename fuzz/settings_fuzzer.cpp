// The settings parser over any file text: it never reads out of bounds, and what it reads back
// from the text that saving writes is what was saved, for every value saving can express.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "settings/settings_file.h"
#include "settings/whitespace.h"

namespace {

using vesk::fuzz::check;

// A value that survives a save and a new read: one line, no comment mark, nothing that the
// reader trims or unquotes at either end.
bool savable(const std::string& value) {
  if (value.find_first_of("\n\r#") != std::string::npos) return false;
  std::string_view trimmed = vesk::trimWhitespace(value);
  if (trimmed.size() != value.size()) return false;
  return value.empty() || (value.front() != '"' && value.front() != '\'' && value.back() != '"' &&
                           value.back() != '\'');
}

void checkValue(const std::string& value) {
  check(value.find('\n') == std::string::npos, "a value is one line");
  check(value.find('#') == std::string::npos, "a comment is no part of a value");
  check(value.size() <= vesk::kMaxSettingsLineBytes, "a value fits in one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vesk::Settings settings = vesk::parseSettings(vesk::fuzz::textOf(data, size));
  const std::string* values[] = {&settings.GIT_TOKEN, &settings.GIT_OWNER, &settings.GIT_REPO,
                                 &settings.GIT_API,   &settings.vesk_URL,  &settings.vesk_USER,
                                 &settings.vesk_PASS, &settings.vesk_PATH};
  for (const std::string* value : values) checkValue(*value);

  const vesk::Settings reread = vesk::parseSettings(vesk::formatSettings(settings));
  if (!settings.GIT_TOKEN.empty()) {
    if (savable(settings.GIT_TOKEN)) check(reread.GIT_TOKEN == settings.GIT_TOKEN, "token saved");
    if (savable(settings.GIT_OWNER)) check(reread.GIT_OWNER == settings.GIT_OWNER, "owner saved");
    if (savable(settings.GIT_REPO)) check(reread.GIT_REPO == settings.GIT_REPO, "repo saved");
  } else {
    if (savable(settings.vesk_URL)) check(reread.vesk_URL == settings.vesk_URL, "URL saved");
    if (savable(settings.vesk_USER)) check(reread.vesk_USER == settings.vesk_USER, "user saved");
    if (savable(settings.vesk_PASS))
      check(reread.vesk_PASS == settings.vesk_PASS, "password saved");
    if (savable(settings.vesk_PATH)) check(reread.vesk_PATH == settings.vesk_PATH, "folder saved");
  }
  return 0;
}
