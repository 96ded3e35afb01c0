#pragma once

#include <string>

namespace vesk {

// The settings of a run, each empty when unset.
struct Settings {
  std::string GIT_TOKEN;
  std::string GIT_OWNER;
  std::string GIT_REPO;
  std::string GIT_API;
  std::string vesk_URL;
  std::string vesk_USER;
  std::string vesk_PASS;
  std::string vesk_PATH;
  // Commands that print the token or the password, for a secret kept out of the settings file
  // (in a password manager); run only while the secret itself is empty.
  std::string GIT_TOKEN_CMD;
  std::string vesk_PASS_CMD;

  bool operator==(const Settings&) const = default;
};

}  // namespace vesk
