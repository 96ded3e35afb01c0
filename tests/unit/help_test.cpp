/*
 * Compares the texts of helpText, usageText and unknownOptionText with the expected ones in full,
 * so a changed space or line end fails too. kOptionLines holds the part they share; the tests add
 * what depends on the engine name, the settings and the local directory.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The first nine lines, the same for every store.
constexpr const char* kOptionLines =
    "Usage: vesk [options] [note]\n"
    "\n"
    "  -h Show this help\n"
    "  -d NOTE Delete a note (local + remote)\n"
    "  -r OLD NEW Rename a note (local + remote)\n"
    "  -s Sync (pull) all remote notes down\n"
    "  -p Push (upload) all local changes up\n"
    "  -c Clear saved credentials\n"
    "\n";

// The settings of both kinds of store are filled in, which shows that the engine name decides what
// reaches the Remote line: the WebDAV address must not appear here.
TEST(HelpText, NamesTheGitHubStore) {
  Settings settings;
  settings.GIT_OWNER = "alice";
  settings.GIT_REPO = "notes";
  settings.vesk_URL = "https://h/dav";
  settings.vesk_PATH = "/other";
  EXPECT_EQ(helpText("GITHUB", settings, "/home/alice/vesk"), std::string(kOptionLines) +
                                                                  "Engine: GITHUB\n"
                                                                  "Remote: GitHub: alice/notes\n"
                                                                  "Local: /home/alice/vesk\n");
}

// URL and path are joined as they stand: the space is not percent-encoded and the slash at the end
// stays.
TEST(HelpText, NamesTheWebDavStore) {
  Settings settings;
  settings.GIT_OWNER = "alice";
  settings.GIT_REPO = "notes";
  settings.vesk_URL = "https://app.koofr.net/dav/Koofr";
  settings.vesk_PATH = "/my notes/";
  EXPECT_EQ(helpText("KOOFR", settings, "vesk"),
            std::string(kOptionLines) +
                "Engine: KOOFR\n"
                "Remote: Koofr: https://app.koofr.net/dav/Koofr/my notes/\n"
                "Local: vesk\n");
}

// usageText stops after the last option's line end; the empty line that closes kOptionLines has to
// be added for the comparison.
TEST(HelpText, BeginsWithTheUsageLines) { EXPECT_EQ(usageText() + "\n", kOptionLines); }

TEST(UnknownOptionText, GivesTheUsageLinesAndTheWayToTheNote) {
  EXPECT_EQ(unknownOptionText("--list"), std::string("Error: unknown option --list\n") +
                                             kOptionLines +
                                             "A note named --list is edited with: vesk ./--list\n");
}

}  // namespace
}  // namespace vesk
