/*
 * Supplies the one-at-a-time defaults that a store inherits unless it overrides them, built on its
 * own list(), fetch() and upload(), and picks the concrete store for an engine name.
 */
#include "remote/store.h"

#include "remote/github_store.h"
#include "remote/key_look.h"
#include "remote/webdav_store.h"
#include "settings/app_state.h"

namespace vesk {

Listing RemoteStore::listIfChanged(const std::string&) { return list(); }

void RemoteStore::fetchMany(const std::vector<ListedNote>& notes,
                            const std::function<ByteSink(std::size_t)>& sinkFor,
                            const std::function<bool(std::size_t)>& mayStart,
                            const std::function<void(std::size_t, FetchResult)>& done) {
  // The first refusal ends the loop: if note 2 of 5 is refused, 0 and 1 are done, and done() is
  // not called for 2 to 4.
  for (std::size_t i = 0; i < notes.size() && mayStart(i); ++i) {
    done(i, fetch(notes[i].name, sinkFor(i)));
  }
}

void RemoteStore::uploadMany(const std::vector<UploadItem>& items,
                             const std::function<void(std::size_t, ChangeResult)>& done) {
  // A failed upload does not end the loop; its result goes to done() like the others.
  for (std::size_t i = 0; i < items.size(); ++i) {
    done(i, upload(items[i].noteName, *items[i].content, items[i].expected));
  }
}

// A null look needs no work here, since the look was answered within the call that brought it.
void RemoteStore::carryLook(KeyLook* look) {
  // One request at a time: the look goes at once.
  if (look != nullptr && look->take()) look->answer(fetch(look->fileName(), look->sink()));
}

std::unique_ptr<RemoteStore> openStore(const std::string& engine, const Settings& settings,
                                       StoreFacts& facts, WaitNotice onWait) {
  if (engine == kEngineGitHub) {
    return std::make_unique<GitHubStore>(settings.GIT_API, settings.GIT_TOKEN, app().secretSetting,
                                         app().configPath, std::move(onWait));
  }
  return std::make_unique<WebDavStore>(settings.vesk_URL, settings.vesk_PATH, settings.vesk_USER,
                                       settings.vesk_PASS, facts.conditions, std::move(onWait));
}

}  // namespace vesk
