#include "remote/store.h"

#include "settings/app_state.h"

namespace vesk {
namespace {

bool onGitHub() { return app().engine == kEngineGitHub; }

}  // namespace

FetchResult fetchNote(const std::string& noteName, const ByteSink& sink) {
  return onGitHub() ? github::fetch(noteName, sink) : webdav::fetch(noteName, sink);
}

UploadResult uploadNote(const std::string& noteName, const std::string& content,
                        const UploadCondition& condition) {
  return onGitHub() ? github::upload(noteName, content, condition)
                    : webdav::upload(noteName, content, condition);
}

Outcome deleteRemoteNote(const std::string& noteName) {
  return onGitHub() ? github::remove(noteName) : webdav::remove(noteName);
}

Outcome renameRemoteNote(const std::string& oldName, const std::string& newName,
                         const ContentSource& content) {
  return onGitHub() ? github::rename(oldName, newName, content) : webdav::rename(oldName, newName);
}

Listing listRemoteNotes() { return onGitHub() ? github::list() : webdav::list(); }

}  // namespace vesk
