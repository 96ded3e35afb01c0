/*
 * Holds the process's one AppState, built when app() is first called.
 */
#include "settings/app_state.h"

namespace vesk {

AppState& app() {
  static AppState state;
  return state;
}

}  // namespace vesk
