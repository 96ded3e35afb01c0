#pragma once

#include <optional>
#include <string>

#include "remote/http_client.h"
#include "remote/store.h"

namespace vesk {

// A folder of a WebDAV store, with basic authentication.
class WebDavStore : public RemoteStore {
 public:
  // `rootUrl` without trailing "/", `folder` beginning with "/".
  WebDavStore(std::string rootUrl, std::string folder, std::string user, std::string password,
              WaitNotice onWait);

  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override;
  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override;
  ChangeResult remove(const std::string& noteName, const Expectation& expected) override;
  ChangeResult rename(const std::string& oldName, const std::string& newName,
                      const Expectation& expected, const ContentSource& content) override;
  Listing list() override;
  // Up to kMaxParallelRequests notes at a time.
  void uploadMany(const std::vector<UploadItem>& items,
                  const std::function<void(std::size_t, ChangeResult)>& done) override;
  void fetchMany(const std::vector<ListedNote>& notes,
                 const std::function<ByteSink(std::size_t)>& sinkFor,
                 const std::function<bool(std::size_t)>& mayStart,
                 const std::function<void(std::size_t, FetchResult)>& done) override;

 private:
  struct Current;
  struct Precondition;
  class ListingBuilder;

  HttpRequest requestFor(const std::string& method, const std::string& url) const;
  std::string noteUrl(const std::string& name) const;
  HttpRequest noteRequest(const std::string& noteName) const;
  static void addPrecondition(HttpRequest& request, const Precondition& precondition);
  HttpResponse sendWith(HttpRequest request, const Precondition& precondition);
  Current current(const std::string& noteName);
  Outcome checkExpected(const std::string& noteName, const Expectation& expected,
                        Precondition& precondition, Refusal& refusal);
  void makeCollections(const std::string& directory);
  std::optional<ChangeResult> uploadPrecondition(const UploadItem& item,
                                                 const std::string& contentId,
                                                 Precondition& precondition);
  HttpRequest putRequest(const UploadItem& item, const Precondition& precondition) const;
  ChangeResult settlePut(const UploadItem& item, const std::string& contentId,
                         Precondition precondition, HttpResponse response);
  long makeCollection(const std::string& url);

  std::string rootUrl_;
  std::string folder_;
  std::string user_;
  std::string password_;
  HttpClient http_;
};

}  // namespace vesk
