/*
 * Checks how a token or password is obtained from a shell command named in the settings. The tests
 * cover cutting the secret out of the output, running the command and reporting its failure,
 * filling the chosen engine's setting, and naming the setting that supplies the secret. A secret
 * that is already set takes precedence over its command throughout.
 */
#include "settings/secret_command.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/app_state.h"

namespace vesk {
namespace {

TEST(SecretFromOutput, IsTheFirstLineTrimmed) {
  const std::pair<const char*, const char*> cases[] = {
      {"ghp_x\n", "ghp_x"},
      {"ghp_x", "ghp_x"},
      {"  ghp_x \r\nsecond line\n", "ghp_x"},
      {"a b\tc\n", "a b\tc"},
      {"\nghp_x\n", ""},  // an empty first line gives no secret
      {"", ""},
  };
  for (const auto& [output, secret] : cases) {
    EXPECT_EQ(secretFromOutput(output), secret) << output;
  }
}

struct CommandCase {
  const char* what;
  const char* command;
  Outcome expected;
  const char* secret;
};

TEST(RunSecretCommand, GivesTheFirstLineOrNamesTheKey) {
  // The exit status counts even if something was printed, and 127 is the shell's own status for a
  // command it cannot find. In the last case 200000 bytes follow the first line; if they come
  // through a pipe, the command can end normally only when the output is read on past that line.
  const CommandCase cases[] = {
      {"printed", "printf ' tok=1 \\n2\\n'", Outcome::success(), "tok=1"},
      {"failing", "echo tok; exit 1", Outcome::failure("K failed: exit status 1"), ""},
      {"no such program", "vesk-test-no-such-program 2>/dev/null",
       Outcome::failure("K failed: exit status 127"), ""},
      {"no output", "true", Outcome::failure("K failed: no output"), ""},
      {"blank output", "echo '   '", Outcome::failure("K failed: no output"), ""},
      {"killed", "kill -TERM $$", Outcome::failure("K failed: ended by signal 15"), ""},
      {"much output, first line kept", "echo s; yes | head -c 200000", Outcome::success(), "s"},
  };
  for (const CommandCase& c : cases) {
    std::string secret;
    const Outcome outcome = runSecretCommand("K", c.command, secret);
    EXPECT_EQ(outcome.ok, c.expected.ok) << c.what;
    EXPECT_EQ(outcome.reason, c.expected.reason) << c.what;
    // The secret is compared after a success only, so the empty strings in the failing cases are
    // not checked.
    if (outcome) {
      EXPECT_EQ(secret, c.secret) << c.what;
    }
  }
}

// The steps share one Settings object and build on each other. The first succeeds although
// vesk_PASS_CMD would exit with 1, which shows that the other engine's command was left alone. The
// last relies on vesk_PASS still being empty, so that this command now runs and its failure names
// its key.
TEST(FillSecretFromCommand, RunsOnlyTheChosenEnginesCommandAndOnlyForAnEmptySecret) {
  Settings settings;
  settings.GIT_TOKEN_CMD = "echo from-command";
  settings.vesk_PASS_CMD = "exit 1";
  ASSERT_TRUE(fillSecretFromCommand(settings, kEngineGitHub));
  EXPECT_EQ(settings.GIT_TOKEN, "from-command");
  EXPECT_TRUE(settings.vesk_PASS.empty());

  settings.GIT_TOKEN = "typed";
  settings.GIT_TOKEN_CMD = "exit 1";  // would fail if it ran
  EXPECT_TRUE(fillSecretFromCommand(settings, kEngineGitHub));
  EXPECT_EQ(settings.GIT_TOKEN, "typed");

  const Outcome failed = fillSecretFromCommand(settings, kEngineKoofr);
  EXPECT_EQ(failed.reason, "vesk_PASS_CMD failed: exit status 1");
}

TEST(SecretSetting, IsTheCommandOnlyWhereTheCommandGivesTheSecret) {
  struct Case {
    const char* engine;
    const char* secret;
    const char* command;
    const char* setting;
  };
  const Case cases[] = {
      {kEngineGitHub, "t", "", "GIT_TOKEN"},
      {kEngineGitHub, "", "", "GIT_TOKEN"},
      {kEngineGitHub, "", "pass show t", "GIT_TOKEN_CMD"},
      {kEngineGitHub, "t", "pass show t", "GIT_TOKEN"},  // the command does not run
      {kEngineKoofr, "p", "", "vesk_PASS"},
      {kEngineKoofr, "", "pass show p", "vesk_PASS_CMD"},
      {kEngineKoofr, "p", "pass show p", "vesk_PASS"},
  };
  for (const Case& c : cases) {
    Settings settings;
    (std::string(c.engine) == kEngineGitHub ? settings.GIT_TOKEN : settings.vesk_PASS) = c.secret;
    (std::string(c.engine) == kEngineGitHub ? settings.GIT_TOKEN_CMD : settings.vesk_PASS_CMD) =
        c.command;
    // The result is a C string, so its text has to be compared, not its address.
    EXPECT_STREQ(secretSetting(settings, c.engine), c.setting)
        << c.engine << " [" << c.secret << "] [" << c.command << "]";
  }
}

}  // namespace
}  // namespace vesk
