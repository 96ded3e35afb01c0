#pragma once

#include <memory>
#include <string>

#include "remote/change_rule.h"
#include "remote/github_wire.h"
#include "remote/http_client.h"
#include "remote/store.h"

namespace vesk {

// A GitHub repository through the REST contents API, with a token.
class GitHubStore : public RemoteStore {
 public:
  // `configPath` names the settings file in messages that point at a setting, `tokenSetting` the
  // setting the token came from.
  GitHubStore(std::string apiBase, std::string token, std::string tokenSetting,
              std::string configPath, WaitNotice onWait);

  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override;
  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override;
  ChangeResult remove(const std::string& noteName, const Expectation& expected) override;
  ChangeResult rename(const std::string& oldName, const std::string& newName,
                      const Expectation& expected, const ContentSource& content) override;
  // Every note of the repository, at any depth (github_listing.cpp).
  Listing list() override;
  // A GET of the repository: a wrong owner or name, or a token without access, answer 404.
  Outcome confirmExists() override;
  // Conditional: a 304 to the ETag of the known listing (GitHub does not count it against the
  // rate limit).
  Listing listIfChanged(const std::string& knownVersion) override;
  // Many notes come from the repository's archive, in one download (github_archive_fetch.cpp).
  void fetchMany(const std::vector<ListedNote>& notes,
                 const std::function<ByteSink(std::size_t)>& sinkFor,
                 const std::function<bool(std::size_t)>& mayStart,
                 const std::function<void(std::size_t, FetchResult)>& done) override;
  void carryLook(KeyLook* look) override;

 private:
  class ArchiveFetch;
  struct FolderWalk;
  HttpRequest requestFor(const std::string& method, const std::string& url,
                         const std::string* body = nullptr) const;
  std::string noteUrl(const std::string& noteName) const;
  // The failure that an answer with an unwanted status is, in GitHub's words.
  Outcome failureOf(long status, std::string_view body, const HttpResponse& answer) const;
  Outcome failureOf(const HttpResponse& answer) const;
  Outcome look(const std::string& noteName, RemoteCopy& found);
  // The note that the answer to its GET holds, into `sink`.
  FetchResult fetched(const std::string& noteName, HttpResponse response, const ByteSink& sink);
  Outcome fetchRaw(const std::string& noteName, const FileObject& object, const ByteSink& sink);
  // The PUT of an upload, replacing the version `sha` ("": creating the note).
  ChangeResult put(const std::string& noteName, const std::string& content, const std::string& sha,
                   const Expectation& expected);
  // The DELETE of the version `sha` of a note.
  ChangeResult removeVersion(const std::string& noteName, const std::string& sha,
                             const Expectation& expected);
  Listing listContents(const std::string& knownVersion);
  // Sends a listing's request, conditional on the ETag `tag` ("" for none), and settles what its
  // answer tells before the body is read: true for a 200 whose body is the listing; otherwise
  // `listing` says what came (a failure, unchanged since `knownVersion`, an empty repository,
  // which answers `emptyStatus`).
  bool askListing(const std::string& url, const std::string& tag, const std::string& knownVersion,
                  long emptyStatus, Listing& listing, HttpResponse& response);
  // One folder's answer (a trees answer when `tree`, else a contents listing), its names below
  // `prefix`; nothing, and the walk's listing failed, when it is no such answer.
  std::optional<DirectoryListing> readFolder(FolderWalk& walk, const std::string& url,
                                             std::string_view prefix, bool tree);
  void walkTree(FolderWalk& walk, const std::string& sha, const std::string& prefix,
                bool wholeFirst);
  void walkContents(FolderWalk& walk, DirectoryListing& level, const std::string& prefix);

  std::string apiBase_;
  std::string token_;
  std::string tokenSetting_;
  std::string configPath_;
  HttpClient http_;
  std::unique_ptr<CarriedLook> carried_;
};

}  // namespace vesk
