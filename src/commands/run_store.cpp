#include "commands/run_store.h"

#include <unistd.h>

#include "common/paths.h"
#include "common/report.h"
#include "settings/app_state.h"
#include "settings/prompt.h"

namespace vesk {
namespace {

// What this run knows of its store: read from the record when the store opens, kept there
// whenever the record is saved.
StoreFacts& runFacts() {
  static StoreFacts facts;
  return facts;
}

std::unique_ptr<EncryptedStore>& openedStore() {
  static std::unique_ptr<EncryptedStore> store;
  return store;
}

// The passphrase of the store's key, typed at the terminal: never read from anything else.
std::string askStorePassphrase() {
  if (!isatty(STDIN_FILENO)) return "";
  return prompt("This store's notes are encrypted. Passphrase", /*secret=*/true);
}

}  // namespace

std::string storeKeyPath() { return joinPath(app().dataDir, ".vesk-key"); }

EncryptedStore& runStore(const SyncRecord& record) {
  StoreFacts& facts = runFacts();  // made first: it outlives the store
  std::unique_ptr<EncryptedStore>& store = openedStore();
  if (!store) {
    facts = record.facts();  // what earlier runs learnt
    store = std::make_unique<EncryptedStore>(
        openStore(app().engine, app().settings, facts,
                  [](long seconds) {
                    reportNotice("Waiting " + std::to_string(seconds) +
                                 " s: the store asks to slow down");
                  }),
        storeKeyPath(), facts, askStorePassphrase,
        [](const std::string& reason) { reportError(reason); });
  }
  return *store;
}

void keepStoreFacts(SyncRecord& record) {
  if (openedStore()) record.keepFacts(runFacts());
}

}  // namespace vesk
