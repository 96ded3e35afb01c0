#pragma once

#include <string>

#include "remote/change_rule.h"
#include "remote/http_client.h"
#include "remote/store.h"

namespace vesk {

// A GitHub repository through the REST contents API, with a token.
class GitHubStore : public RemoteStore {
 public:
  GitHubStore(std::string apiBase, std::string token, WaitNotice onWait);

  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override;
  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override;
  ChangeResult remove(const std::string& noteName, const Expectation& expected) override;
  ChangeResult rename(const std::string& oldName, const std::string& newName,
                      const Expectation& expected, const ContentSource& content) override;
  Listing list() override;
  // Conditional: a 304 to the ETag of the known listing (GitHub does not count it against the
  // rate limit).
  Listing listIfChanged(const std::string& knownVersion) override;
  // Many notes come from the repository's archive, in one download (github_archive_fetch.cpp).
  void fetchMany(const std::vector<ListedNote>& notes,
                 const std::function<ByteSink(std::size_t)>& sinkFor,
                 const std::function<bool(std::size_t)>& mayStart,
                 const std::function<void(std::size_t, FetchResult)>& done) override;

 private:
  struct ShaLookup;
  class ArchiveFetch;
  HttpRequest requestFor(const std::string& method, const std::string& url,
                         const std::string* body = nullptr) const;
  std::string noteUrl(const std::string& noteName) const;
  ShaLookup lookUpSha(const std::string& noteName);
  Outcome look(const std::string& noteName, RemoteCopy& found);
  void readTree(Listing& listing, const std::string& treeUrl, const std::string& knownTag);

  std::string apiBase_;
  std::string token_;
  HttpClient http_;
};

}  // namespace vesk
