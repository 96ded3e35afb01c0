#include "commands/run_store.h"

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

// The passphrase of the store's key: typed at the terminal, or the first line piped in.
std::string askStorePassphrase() {
  return promptSecret("This store's notes are encrypted. Passphrase");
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
        storeKeyPath(), currentStoreIdentity(), facts, askStorePassphrase,
        [](const std::string& reason) { reportErrorOnce(reason); });
  }
  return *store;
}

void keepStoreFacts(SyncRecord& record) {
  if (openedStore()) record.keepFacts(runFacts());
}

}  // namespace vesk
