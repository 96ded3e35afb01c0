#pragma once

#include <string>

#include "remote/remote_ops.h"

// The two stores' sides of the remote operations. Push takes the note's bytes, already read.
namespace vesk::github {
PullResult pull(const std::string& noteName);
Outcome push(const std::string& noteName, std::string content);
Outcome remove(const std::string& noteName);
Outcome rename(const std::string& oldName, const std::string& newName);
Listing list();
}  // namespace vesk::github

namespace vesk::webdav {
PullResult pull(const std::string& noteName);
Outcome push(const std::string& noteName, std::string content);
Outcome remove(const std::string& noteName);
Outcome rename(const std::string& oldName, const std::string& newName);
Listing list();
}  // namespace vesk::webdav
