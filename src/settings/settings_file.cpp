#include "settings/settings_file.h"

#include <cstdio>

#include "common/files.h"
#include "common/report.h"
#include "settings/app_state.h"
#include "settings/whitespace.h"

namespace vesk {
namespace {

std::string* settingNamed(Settings& settings, std::string_view key) {
  if (key == "GIT_TOKEN") return &settings.GIT_TOKEN;
  if (key == "GIT_OWNER") return &settings.GIT_OWNER;
  if (key == "GIT_REPO") return &settings.GIT_REPO;
  if (key == "GIT_API") return &settings.GIT_API;
  if (key == "vesk_URL") return &settings.vesk_URL;
  if (key == "vesk_USER") return &settings.vesk_USER;
  if (key == "vesk_PASS") return &settings.vesk_PASS;
  if (key == "vesk_PATH") return &settings.vesk_PATH;
  if (key == "GIT_TOKEN_CMD") return &settings.GIT_TOKEN_CMD;
  if (key == "vesk_PASS_CMD") return &settings.vesk_PASS_CMD;
  return nullptr;
}

std::string_view stripQuotes(std::string_view value) {
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
  while (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
  return value;
}

void applyLine(std::string_view line, Settings& settings) {
  line = trimWhitespace(line);
  if (line.empty() || line.front() == '#') return;
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
    line = trimWhitespace(line.substr(0, hash));
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string* setting = settingNamed(settings, trimWhitespace(line.substr(0, equals)));
  if (setting == nullptr) return;
  *setting = stripQuotes(trimWhitespace(line.substr(equals + 1)));
}

}  // namespace

Settings parseSettings(std::string_view fileText) {
  Settings settings;
  std::size_t start = 0;
  while (start < fileText.size()) {
    std::size_t end = fileText.find('\n', start);
    if (end == std::string_view::npos) end = fileText.size();
    std::string_view line = fileText.substr(start, end - start);
    if (line.size() > kMaxSettingsLineBytes) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    applyLine(line, settings);
    start = end + 1;
  }
  return settings;
}

namespace {

// The line of a secret, then the line of the command that gives it when there is one; a secret
// that a command gives has no line of its own.
std::string secretLines(const char* key, const std::string& secret, const std::string& command) {
  std::string lines;
  if (!secret.empty() || command.empty()) lines += std::string(key) + "=" + secret + "\n";
  if (!command.empty()) lines += std::string(key) + "_CMD=" + command + "\n";
  return lines;
}

}  // namespace

std::string formatSettings(const Settings& settings) {
  if (!settings.GIT_TOKEN.empty() || !settings.GIT_TOKEN_CMD.empty()) {
    return secretLines("GIT_TOKEN", settings.GIT_TOKEN, settings.GIT_TOKEN_CMD) +
           "GIT_OWNER=" + settings.GIT_OWNER + "\nGIT_REPO=" + settings.GIT_REPO + "\n";
  }
  return "vesk_URL=" + settings.vesk_URL + "\nvesk_USER=" + settings.vesk_USER + "\n" +
         secretLines("vesk_PASS", settings.vesk_PASS, settings.vesk_PASS_CMD) +
         "vesk_PATH=" + settings.vesk_PATH + "\n";
}

bool settingsFileHolds(const Settings& settings) {
  const std::string text = formatSettings(settings);
  return formatSettings(parseSettings(text)) == text;
}

void loadConfig() {
  std::string text;
  if (!readWholeFile(app().configPath, text)) return;
  app().settings = parseSettings(text);
}

Outcome saveConfig() {
  const std::string& path = app().configPath;
  // A value that would read back as another ("#" starts a comment, quotes and blanks at the ends
  // are dropped) would save settings other than the ones typed: nothing is written then.
  if (!settingsFileHolds(app().settings)) {
    return Outcome::failure(
        "vesk.conf cannot hold a value with \"#\", or quotes or blanks at its ends; nothing was "
        "saved");
  }
  const std::string text = formatSettings(app().settings);
  // The file holds a token or a password: it always ends with mode 0600, whatever an older
  // file had, and is replaced whole so that a failed write never leaves half a file.
  ReplacementFile file(path, 0600, /*forceMode=*/true);
  Outcome written =
      file.write(text.data(), text.size()) ? file.commit(/*flushToDisk=*/true) : file.status();
  if (!written) return Outcome::failure("could not save " + path + ": " + written.reason);
  std::printf("Saved to %s\n", path.c_str());
  flushOutput();
  return Outcome::success();
}

}  // namespace vesk
