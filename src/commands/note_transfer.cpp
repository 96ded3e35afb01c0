#include "remote/remote_ops.h"

#include "common/files.h"
#include "common/paths.h"
#include "notes/note_names.h"
#include "remote/engines.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

bool onGitHub() { return app().engine == kEngineGitHub; }

}  // namespace

PullResult pullNote(const std::string& noteName) {
  makeDirectories(parentOf(localPathOf(noteName)), 0700);
  return onGitHub() ? github::pull(noteName) : webdav::pull(noteName);
}

Outcome pushNote(const std::string& noteName) {
  const std::string localPath = localPathOf(noteName);
  // A file that cannot be read is never sent as an empty note: nothing goes out for it.
  if (Outcome readable = checkReadable(localPath); !readable) {
    return Outcome::failure("cannot read the local file: " + readable.reason);
  }
  auto readContent = [&localPath](std::string& content) {
    Outcome read = readWholeFile(localPath, content);
    return read ? read : Outcome::failure("cannot read the local file: " + read.reason);
  };
  return onGitHub() ? github::push(noteName, readContent) : webdav::push(noteName, readContent);
}

Outcome remoteDelete(const std::string& noteName) {
  return onGitHub() ? github::remove(noteName) : webdav::remove(noteName);
}

Outcome remoteRename(const std::string& oldName, const std::string& newName) {
  return onGitHub() ? github::rename(oldName, newName) : webdav::rename(oldName, newName);
}

Listing remoteList() { return onGitHub() ? github::list() : webdav::list(); }

}  // namespace vesk
