#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

// How a GitHub answer that failed is told to the user: the status, GitHub's own words from its
// error body, and the next step where the status points at one. Pure.
namespace vesk {

// The facts of a failed answer that its description uses.
struct GitHubFailedAnswer {
  long status = 0;
  std::string_view body;                     // GitHub's error object, or anything else
  std::optional<std::string> rateRemaining;  // the x-ratelimit-remaining header, if sent
};

// The "message" of a GitHub error body, made fit for one line of the terminal: white space runs
// become one blank, control bytes are shown escaped, and a long text is cut (at a sentence's end
// where one comes early enough). "" when the body holds no message.
std::string gitHubMessage(std::string_view body);

// "HTTP 401 (Bad credentials): check TOKEN_SETTING in CONFIG", "HTTP 403 (...): rate limit; try
// again later", "HTTP 422 (Invalid request.)", or "HTTP 500" when GitHub gave no message.
// `tokenSetting` is the setting the token came from (GIT_TOKEN, or GIT_TOKEN_CMD).
Outcome gitHubFailure(const GitHubFailedAnswer& answer, std::string_view tokenSetting,
                      std::string_view configPath);

// Whether an answer is GitHub's word that the token's hourly requests are used up, with or
// without the time of the reset.
bool isRateLimitAnswer(long status, const std::optional<std::string>& rateRemaining);

}  // namespace vesk
