#include "remote/store.h"

#include "remote/github_store.h"
#include "remote/webdav_store.h"
#include "settings/app_state.h"

namespace vesk {

std::unique_ptr<RemoteStore> openStore(const std::string& engine, const Settings& settings,
                                       WaitNotice onWait) {
  if (engine == kEngineGitHub) {
    return std::make_unique<GitHubStore>(settings.GIT_API, settings.GIT_TOKEN, std::move(onWait));
  }
  return std::make_unique<WebDavStore>(settings.vesk_URL, settings.vesk_PATH, settings.vesk_USER,
                                       settings.vesk_PASS, std::move(onWait));
}

}  // namespace vesk
