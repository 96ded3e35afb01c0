#include "commands/run_store.h"

#include "common/paths.h"
#include "common/report.h"
#include "settings/app_state.h"
#include "settings/prompt.h"

namespace vesk {
namespace {

constexpr const char* kHonoured = "honoured";
constexpr const char* kRefused = "refused";
constexpr const char* kIgnored = "ignored";

std::unique_ptr<EncryptedStore>& openedStore() {
  static std::unique_ptr<EncryptedStore> store;
  return store;
}

// The passphrase of the store's key: typed at the terminal, or the first line piped in.
std::string askStorePassphrase() {
  return promptSecret("This store's notes are encrypted. Passphrase");
}

ConditionSupport conditionSupportNamed(const std::string& name) {
  if (name == kHonoured) return ConditionSupport::Honoured;
  if (name == kRefused) return ConditionSupport::Refused;
  if (name == kIgnored) return ConditionSupport::Ignored;
  return ConditionSupport::Unknown;
}

std::string nameOf(ConditionSupport support) {
  switch (support) {
    case ConditionSupport::Honoured:
      return kHonoured;
    case ConditionSupport::Refused:
      return kRefused;
    case ConditionSupport::Ignored:
      return kIgnored;
    case ConditionSupport::Unknown:
      break;
  }
  return "";
}

}  // namespace

std::string storeKeyPath() { return joinPath(app().dataDir, ".vesk-key"); }

EncryptedStore& runStore(const SyncRecord& record) {
  std::unique_ptr<EncryptedStore>& store = openedStore();
  if (!store) {
    store = std::make_unique<EncryptedStore>(
        openStore(app().engine, app().settings,
                  [](long seconds) {
                    reportNotice("Waiting " + std::to_string(seconds) +
                                 " s: the store asks to slow down");
                  }),
        storeKeyPath(), currentStoreIdentity(), record.encrypted(), askStorePassphrase,
        [](const std::string& reason) { reportErrorOnce(reason); });
    // What earlier runs learnt of the store's conditional changes.
    store->setConditionSupport(conditionSupportNamed(record.conditions()));
  }
  return *store;
}

void keepStoreFacts(SyncRecord& record) {
  if (const std::unique_ptr<EncryptedStore>& store = openedStore()) {
    const std::string learnt = nameOf(store->conditionSupport());
    if (!learnt.empty()) record.setConditions(learnt);
    if (store->encrypted()) record.setEncrypted();
  }
}

}  // namespace vesk
