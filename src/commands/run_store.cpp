#include "commands/run_store.h"

#include "common/report.h"
#include "settings/app_state.h"

namespace vesk {

RemoteStore& runStore() {
  static const std::unique_ptr<RemoteStore> store =
      openStore(app().engine, app().settings, [](long seconds) {
        reportNotice("Waiting " + std::to_string(seconds) + " s: the store asks to slow down");
      });
  return *store;
}

}  // namespace vesk
