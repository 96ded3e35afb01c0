#include "remote/github_failure.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vesk {
namespace {

// Long enough for GitHub's usual messages ("Resource not accessible by personal access token");
// the rest of a longer one (a support hint with a request ID) is no help on a terminal line.
constexpr std::size_t kMaxMessageBytes = 120;

std::string collapsedWhiteSpace(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The text cut to at most kMaxMessageBytes: after the last sentence that ends in time, else at a
// character's boundary with "..." after it.
std::string shortened(std::string text) {
  if (text.size() <= kMaxMessageBytes) return text;
  const std::size_t sentenceEnd = text.rfind(". ", kMaxMessageBytes - 1);
  if (sentenceEnd != std::string::npos && sentenceEnd >= kMaxMessageBytes / 4) {
    return text.substr(0, sentenceEnd + 1);
  }
  std::size_t cut = kMaxMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

std::string gitHubMessage(std::string_view body) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return "";
  const auto message = answer.find("message");
  if (message == answer.end() || !message->is_string()) return "";
  return escapeForTerminal(shortened(collapsedWhiteSpace(message->get_ref<const std::string&>())));
}

bool isRateLimitAnswer(long status, const std::optional<std::string>& rateRemaining) {
  return (status == 403 || status == 429) && rateRemaining && *rateRemaining == "0";
}

Outcome gitHubFailure(const GitHubFailedAnswer& answer, std::string_view tokenSetting,
                      std::string_view configPath) {
  std::string reason = "HTTP " + std::to_string(answer.status);
  if (const std::string message = gitHubMessage(answer.body); !message.empty()) {
    reason += " (" + message + ")";
  }
  if (answer.status == 401) {
    reason += ": check " + std::string(tokenSetting) + " in " + escapeForTerminal(configPath);
  } else if (isRateLimitAnswer(answer.status, answer.rateRemaining)) {
    reason += ": rate limit; try again later";
  }
  return Outcome::failure(reason);
}

}  // namespace vesk
