#pragma once

#include <string>

namespace vesk {

// The eight settings of a run, each empty when unset.
struct Settings {
  std::string GIT_TOKEN;
  std::string GIT_OWNER;
  std::string GIT_REPO;
  std::string GIT_API;
  std::string vesk_URL;
  std::string vesk_USER;
  std::string vesk_PASS;
  std::string vesk_PATH;

  bool operator==(const Settings&) const = default;
};

}  // namespace vesk
