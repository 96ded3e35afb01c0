/*
 * Checks how a failed GitHub answer becomes one line for the user. gitHubFailure joins the status,
 * the "message" of the JSON body and, for a 401 or a used-up rate limit, a hint on what to do
 * next. gitHubMessage gives the shortened message alone. A body without a usable message leaves
 * just the status.
 */
#include "remote/github_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Only the reasons for a 401 show this path.
constexpr const char* kConfig = "/home/u/vesk/vesk.conf";

struct FailureCase {
  const char* what;
  long status;
  std::string body;
  // The requests left, as text: "0" makes a 403 or 429 a rate limit, "4999" does not.
  std::optional<std::string> rateRemaining;
  // Null for the one row whose expected text is put together in the loop.
  const char* reason;
};

TEST(GitHubFailure, TellsTheStatusGitHubsWordsAndTheNextStep) {
  // This text is far longer than 120 bytes, and the expected reasons end with its first sentence,
  // at "1234567.". The much shorter "Invalid request." message below keeps both its sentences,
  // with the two line feeds between them turned into one space.
  const std::string rateMessage =
      R"({"message":"API rate limit exceeded for user ID 1234567. If you reach out to GitHub )"
      R"(Support for help, please include the request ID 0A1B:2C3D4E:5F60718293 and timestamp )"
      R"(2026-12-15 16:00:00 UTC.","documentation_url":"https://docs.github.com/rest","status":"403"})";
  const FailureCase cases[] = {
      {"bad credentials name the setting and the file", 401,
       R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest","status":"401"})",
       std::nullopt, "HTTP 401 (Bad credentials): check GIT_TOKEN in /home/u/vesk/vesk.conf"},
      {"a 401 without a body still names the setting", 401, "", std::nullopt,
       "HTTP 401: check GIT_TOKEN in /home/u/vesk/vesk.conf"},
      {"a forbidden token: GitHub's words say why", 403,
       R"({"message":"Resource not accessible by personal access token","status":"403"})", "4999",
       "HTTP 403 (Resource not accessible by personal access token)"},
      {"used-up requests without a reset time are a rate limit; the hint is cut", 403, rateMessage,
       "0", "HTTP 403 (API rate limit exceeded for user ID 1234567.): rate limit; try again later"},
      {"the same as a 429", 429, rateMessage, "0",
       "HTTP 429 (API rate limit exceeded for user ID 1234567.): rate limit; try again later"},
      {"a validation failure in one line", 422,
       "{\"message\":\"Invalid request.\\n\\n\\\"sha\\\" wasn't supplied.\",\"status\":\"422\"}",
       std::nullopt, "HTTP 422 (Invalid request. \"sha\" wasn't supplied.)"},
      {"a conflict", 409, R"({"message":"a.md does not match 3b18e5","status":"409"})",
       std::nullopt, "HTTP 409 (a.md does not match 3b18e5)"},
      {"control bytes are shown escaped", 500, R"({"message":"boom\u001b[31m red\u0007"})",
       std::nullopt, "HTTP 500 (boom\\x1b[31m red\\x07)"},
      {"a body that is no JSON", 502, "<html>Bad Gateway</html>", std::nullopt, "HTTP 502"},
      {"a message that is no string", 500, R"({"message":42})", std::nullopt, "HTTP 500"},
      {"a long message without a sentence end is cut with dots", 500,
       R"({"message":")" + std::string(200, 'x') + R"("})", std::nullopt, nullptr},
  };
  for (const FailureCase& c : cases) {
    const Outcome failure =
        gitHubFailure(GitHubFailedAnswer{c.status, c.body, c.rateRemaining}, "GIT_TOKEN", kConfig);
    EXPECT_FALSE(failure.ok) << c.what;
    if (c.reason != nullptr) {
      EXPECT_EQ(failure.reason, c.reason) << c.what;
    } else {
      // Of the 200 bytes 120 stay, and the dots come on top of them.
      EXPECT_EQ(failure.reason, "HTTP 500 (" + std::string(120, 'x') + "...)") << c.what;
    }
  }
}

TEST(GitHubFailure, NamesTheSettingTheTokenCameFrom) {
  // The advice names the setting passed in, so a token from GIT_TOKEN_CMD does not send the user
  // to GIT_TOKEN.
  const Outcome failure =
      gitHubFailure(GitHubFailedAnswer{401, R"({"message":"Bad credentials"})", std::nullopt},
                    "GIT_TOKEN_CMD", kConfig);
  EXPECT_EQ(failure.reason,
            "HTTP 401 (Bad credentials): check GIT_TOKEN_CMD in /home/u/vesk/vesk.conf");
}

TEST(GitHubMessage, CutsLongTextOnACharacterBoundary) {
  // 119 ASCII bytes, then a two-byte character across the cut.
  const std::string text = std::string(119, 'a') + "\xC3\xA9" + std::string(20, 'b');
  // A cut at byte 120 would keep \xC3 without its second byte, so the whole character goes and 119
  // bytes remain.
  EXPECT_EQ(gitHubMessage(R"({"message":")" + text + R"("})"), std::string(119, 'a') + "...");
}

}  // namespace
}  // namespace vesk
