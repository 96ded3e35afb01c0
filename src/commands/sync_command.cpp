#include "remote/sync_command.h"

#include <cstdio>

#include "common/report.h"
#include "notes/trash.h"
#include "remote/progress_line.h"
#include "remote/remote_ops.h"
#include "settings/app_state.h"

namespace vesk {

bool syncAll() {
  std::printf("Syncing paths... [%s]\n", app().engine.c_str());
  std::fflush(stdout);
  const Listing listing = remoteList();
  bool allPulled = true;
  {
    ProgressLine progress;
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
      const std::string& noteName = listing.names[i];
      progress.show(i + 1, listing.names.size(), noteName);
      const PullResult pulled = pullNote(noteName);
      if (!pulled.trashedTo.empty()) reportTrashed(noteName, pulled.trashedTo);
      if (!pulled.outcome) {
        reportError("could not download " + noteName + ": " + pulled.outcome.reason);
        allPulled = false;
      }
    }
  }
  if (!listing.outcome) {
    reportError("could not list the remote notes: " + listing.outcome.reason);
    return false;
  }
  if (!allPulled) return false;
  std::puts("Sync complete.");
  return true;
}

}  // namespace vesk
