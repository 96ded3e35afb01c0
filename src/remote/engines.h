#pragma once

#include <functional>
#include <string>

#include "remote/remote_ops.h"

namespace vesk {
// Gives push the note's bytes. Push asks for them only when it needs them: a GitHub push first
// looks the note up, and that answer holds the whole remote copy, which is gone by then.
using ContentSource = std::function<Outcome(std::string& content)>;
}  // namespace vesk

// The two stores' sides of the remote operations.
namespace vesk::github {
PullResult pull(const std::string& noteName);
Outcome push(const std::string& noteName, const ContentSource& readContent);
Outcome remove(const std::string& noteName);
Outcome rename(const std::string& oldName, const std::string& newName);
Listing list();
}  // namespace vesk::github

namespace vesk::webdav {
PullResult pull(const std::string& noteName);
Outcome push(const std::string& noteName, const ContentSource& readContent);
Outcome remove(const std::string& noteName);
Outcome rename(const std::string& oldName, const std::string& newName);
Listing list();
}  // namespace vesk::webdav
