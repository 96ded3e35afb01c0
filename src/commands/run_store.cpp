#include "commands/run_store.h"

#include "common/report.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

constexpr const char* kHonoured = "honoured";
constexpr const char* kRefused = "refused";

std::unique_ptr<RemoteStore>& openedStore() {
  static std::unique_ptr<RemoteStore> store;
  return store;
}

ConditionSupport conditionSupportNamed(const std::string& name) {
  if (name == kHonoured) return ConditionSupport::Honoured;
  if (name == kRefused) return ConditionSupport::Refused;
  return ConditionSupport::Unknown;
}

std::string nameOf(ConditionSupport support) {
  switch (support) {
    case ConditionSupport::Honoured:
      return kHonoured;
    case ConditionSupport::Refused:
      return kRefused;
    case ConditionSupport::Unknown:
      break;
  }
  return "";
}

}  // namespace

RemoteStore& runStore() {
  std::unique_ptr<RemoteStore>& store = openedStore();
  if (!store) {
    store = openStore(app().engine, app().settings, [](long seconds) {
      reportNotice("Waiting " + std::to_string(seconds) + " s: the store asks to slow down");
    });
    // What earlier runs learnt of the store's conditional changes.
    store->setConditionSupport(conditionSupportNamed(SyncRecord::load().conditions()));
  }
  return *store;
}

void keepStoreFacts(SyncRecord& record) {
  if (const std::unique_ptr<RemoteStore>& store = openedStore()) {
    const std::string learnt = nameOf(store->conditionSupport());
    if (!learnt.empty()) record.setConditions(learnt);
  }
}

}  // namespace vesk
