#pragma once

#include <string>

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

 private:
  struct ShaLookup;
  HttpRequest requestFor(const std::string& method, const std::string& url,
                         const std::string* body = nullptr) const;
  std::string noteUrl(const std::string& noteName) const;
  ShaLookup lookUpSha(const std::string& noteName);

  std::string apiBase_;
  std::string token_;
  HttpClient http_;
};

}  // namespace vesk
