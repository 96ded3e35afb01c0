/*
 * Checks that chooseEngine picks a storage engine and completes the settings in place. The tests
 * fill a Settings, change or clear fields, and look at the returned name and at what the call did
 * to the object. GitHub goes before WebDAV, "KOOFR" is the answer for complete WebDAV settings,
 * and an empty string means that neither set is complete.
 */
#include "settings/engine_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vesk {
namespace {

// GIT_API is left alone, so chooseEngine has to derive it from owner and repository.
Settings gitHubSettings() {
  Settings settings;
  settings.GIT_TOKEN = "t";
  settings.GIT_OWNER = "alice";
  settings.GIT_REPO = "notes";
  return settings;
}

// URL and path are parameters because they are the two values that completion rewrites.
Settings webDavSettings(const std::string& url, const std::string& path) {
  Settings settings;
  settings.vesk_URL = url;
  settings.vesk_USER = "u";
  settings.vesk_PASS = "p";
  settings.vesk_PATH = path;
  return settings;
}

TEST(ChooseEngine, GitHubWinsWhenBothAreComplete) {
  Settings settings = gitHubSettings();
  // Completion would rewrite both this URL and the path "notes", so an unwanted one shows below.
  settings.vesk_URL = "https://h/dav///";
  settings.vesk_USER = "u";
  settings.vesk_PASS = "p";
  settings.vesk_PATH = "notes";
  // chooseEngine changes its argument, so the comparison needs a copy.
  const Settings before = settings;

  EXPECT_EQ(chooseEngine(settings), "GITHUB");
  // The WebDAV settings are left as they were, although they are complete too.
  EXPECT_EQ(settings.vesk_URL, before.vesk_URL);
  EXPECT_EQ(settings.vesk_PATH, before.vesk_PATH);
}

TEST(ChooseEngine, DerivesTheContentsApiOrKeepsTheGivenOne) {
  Settings derived = gitHubSettings();
  derived.GIT_OWNER = "ann-b";
  derived.GIT_REPO = "my.notes";
  ASSERT_EQ(chooseEngine(derived), "GITHUB");
  EXPECT_EQ(derived.GIT_API, "https://api.github.com/repos/ann-b/my.notes/contents");

  // A given address keeps even its trailing slash, unlike vesk_URL, which loses them.
  Settings given = gitHubSettings();
  given.GIT_API = "http://127.0.0.1:8080/repos/x/y/contents/";
  ASSERT_EQ(chooseEngine(given), "GITHUB");
  EXPECT_EQ(given.GIT_API, "http://127.0.0.1:8080/repos/x/y/contents/");
}

struct WebDavCase {
  const char* url;
  const char* path;
  const char* completedUrl;
  const char* completedPath;
};

TEST(ChooseEngine, CompletesTheWebDavSettings) {
  // An empty path becomes "/notes" and one without a leading slash gains it, so "a/b" gives
  // "/a/b"; "//x" and "/notes/" stay as they are.
  const WebDavCase cases[] = {
      {"https://h/dav", "/notes", "https://h/dav", "/notes"},
      {"https://h/dav/", "/notes", "https://h/dav", "/notes"},
      {"https://h/dav///", "/notes", "https://h/dav", "/notes"},
      {"///", "/notes", "", "/notes"},  // complete before the slashes go
      {"https://h/dav", "", "https://h/dav", "/notes"},
      {"https://h/dav", "notes", "https://h/dav", "/notes"},
      {"https://h/dav", "a/b", "https://h/dav", "/a/b"},
      {"https://h/dav", "/", "https://h/dav", "/"},
      {"https://h/dav", "/notes/", "https://h/dav", "/notes/"},
      {"https://h/dav", "//x", "https://h/dav", "//x"},
  };
  for (const WebDavCase& c : cases) {
    Settings settings = webDavSettings(c.url, c.path);
    EXPECT_EQ(chooseEngine(settings), "KOOFR") << c.url << " " << c.path;
    EXPECT_EQ(settings.vesk_URL, c.completedUrl) << c.url;
    EXPECT_EQ(settings.vesk_PATH, c.completedPath) << c.path;
  }
}

TEST(ChooseEngine, IncompleteSettingsChooseNothing) {
  Settings missingRepo = gitHubSettings();
  missingRepo.GIT_REPO.clear();
  Settings missingOwner = gitHubSettings();
  missingOwner.GIT_OWNER.clear();
  Settings missingToken = gitHubSettings();
  missingToken.GIT_TOKEN.clear();
  // A missing path is no case here, since it has a default.
  Settings missingPassword = webDavSettings("https://h/dav", "/n");
  missingPassword.vesk_PASS.clear();
  Settings missingUser = webDavSettings("https://h/dav", "/n");
  missingUser.vesk_USER.clear();
  Settings missingUrl = webDavSettings("", "/n");
  Settings half = missingRepo;  // one store half, the other half: neither complete
  half.vesk_USER = "u";
  half.vesk_URL = "https://h/dav";

  const std::pair<const char*, Settings> cases[] = {
      {"nothing set", Settings{}}, {"no repository", missingRepo},   {"no owner", missingOwner},
      {"no token", missingToken},  {"no password", missingPassword}, {"no user", missingUser},
      {"no URL", missingUrl},      {"half of each", half},
  };
  for (const auto& [what, given] : cases) {
    // The table is const, and chooseEngine needs an object it can change.
    Settings settings = given;
    EXPECT_EQ(chooseEngine(settings), "") << what;
  }
}

}  // namespace
}  // namespace vesk
