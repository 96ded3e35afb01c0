#pragma once

#include <memory>
#include <optional>
#include <string>

#include "remote/http_client.h"
#include "remote/store.h"

namespace vesk {

// A folder of a WebDAV store, with basic authentication.
class WebDavStore : public RemoteStore {
 public:
  // `rootUrl` without trailing "/", `folder` beginning with "/". What the store shows of how it
  // treats conditions goes into `conditions`, which outlives the store.
  WebDavStore(std::string rootUrl, std::string folder, std::string user, std::string password,
              ConditionSupport& conditions, WaitNotice onWait);

  FetchResult fetch(const std::string& noteName, const ByteSink& sink) override;
  ChangeResult upload(const std::string& noteName, const std::string& content,
                      const Expectation& expected) override;
  ChangeResult remove(const std::string& noteName, const Expectation& expected) override;
  // A file of its own name first, then moved to the name without overwriting: servers that
  // ignore If-None-Match on PUT (nginx, rclone) still refuse a MOVE with Overwrite: F onto a
  // file that is there.
  ChangeResult createOnce(const std::string& fileName, const std::string& content) override;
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

  ConditionSupport conditionSupport() const override { return conditions_; }
  void setConditionSupport(ConditionSupport support) override { conditions_ = support; }
  // The notes folder answers a listing of itself.
  Outcome confirmExists() override;
  // vesk_URL itself answers a listing: a notes folder that is not there is a new account's then,
  // not a mistyped vesk_URL (which answers 404 for everything).
  Outcome confirmRootExists();
  void carryLook(KeyLook* look) override;
  // Some servers (nginx) leave dot files out of PROPFIND.
  bool listingMayHideKey() const override { return true; }

 private:
  struct Change;
  class ListingBuilder;

  HttpRequest requestFor(const std::string& method, const std::string& url) const;
  std::string noteUrl(const std::string& name) const;
  HttpRequest noteRequest(const std::string& noteName) const;
  Outcome statusFailureOf(long status) const;
  // A listing that found no notes folder: an empty store, or the failure of confirmRootExists.
  void folderMissing(Listing& listing);
  static bool isHtmlPage(const HttpResponse& response);
  static Outcome htmlPageFailure();
  FetchResult checkedFetch(const HttpResponse& response, bool stoppedBySink) const;
  // Makes the folders of a directory part of a note name; with `withFolder`, every level from
  // the top of the notes folder down, else the directory and, if that fails, its levels.
  void makeCollections(const std::string& directory, bool withFolder);
  long makeCollection(const std::string& url);

  // Changes (webdav_change.cpp).
  Change uploadChange(const UploadItem& item);
  ChangeResult runOne(Change change);
  void runChanges(std::vector<Change>& changes,
                  const std::function<void(std::size_t, ChangeResult)>& done);
  BatchRequest firstStep(Change& change);
  std::optional<BatchRequest> nextStep(Change& change, HttpResponse response);
  std::optional<BatchRequest> afterLook(Change& change);
  std::optional<BatchRequest> afterSend(Change& change, const HttpResponse& response);
  bool readLook(Change& change, const HttpResponse& response);
  HttpRequest lookRequest(Change& change) const;
  HttpRequest targetLook(Change& change) const;
  HttpRequest changeRequest(Change& change) const;
  void learnConditions();
  void learnTags(std::vector<Change>& changes, const std::vector<std::size_t>& which);

  std::string rootUrl_;
  std::string folder_;
  std::string user_;
  std::string password_;
  HttpClient http_;
  ConditionSupport& conditions_;  // the run's store facts
  std::unique_ptr<CarriedLook> carried_;
  bool madeNotesFolder_ = false;  // this run made every level of the notes folder
};

}  // namespace vesk
