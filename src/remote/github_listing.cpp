// GitHubStore's listings: every note of the repository, at any depth, in as few requests as
// GitHub allows. The repository's tree comes whole in one request (recursive), asked for only in
// case it changed since the listing the sync record keeps. GitHub cuts a recursive tree that is
// too large ("truncated"); the folders are then listed one by one, each from the tree of the one
// snapshot first listed, so that the listing never mixes two states of the repository.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/text.h"
#include "remote/github_failure.h"
#include "remote/github_store.h"
#include "remote/github_wire.h"

namespace vesk {
namespace {

// A listing's version names the answer whose ETag it holds (sent back as received; GitHub's are
// weak). A version of another kind, kept by an older vesk, is no use: the listing is asked for in
// full.
constexpr std::string_view kTreeVersion = "recursive-tree ";
constexpr std::string_view kContentsVersion = "contents ";

// A walk of the folders one by one sends at most this many requests: a token's hourly budget
// at GitHub. A repository that needs more cannot be listed within the rate limit anyway, and a
// store that names folders without end cannot keep a sync going for ever.
constexpr std::size_t kMaxWalkRequests = 5000;

// The ETag that the known version gives for this kind of answer; "" when it is of another kind.
std::string knownTag(std::string_view knownVersion, std::string_view kind) {
  if (!startsWith(knownVersion, kind)) return "";
  return std::string(knownVersion.substr(kind.size()));
}

// The version of an answer: its kind and ETag; "" when the answer has none.
std::string versionOf(std::string_view kind, const HttpResponse& response) {
  const std::optional<std::string> etag = response.header("ETag");
  if (!etag || etag->empty()) return "";
  return std::string(kind) + *etag;
}

// Whether a failed answer is GitHub's word that the repository has no commit yet: its trees
// answer 409 "Git Repository is empty.", its contents 404 "This repository is empty.". Told by
// the message too: any other 404 (a mistyped repository) or 409 stays a failure.
bool saysRepositoryEmpty(long status, std::string_view body, long expectedStatus) {
  if (status != expectedStatus) return false;
  std::string message = gitHubMessage(body);
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return message.find("repository is empty") != std::string::npos;
}

// A folder as messages name it.
std::string shownFolder(std::string_view prefix) {
  if (prefix.empty()) return "/";
  return escapeForTerminal(prefix.substr(0, prefix.size() - 1));
}

void fail(Listing& listing, Outcome why) {
  listing.outcome = std::move(why);
  listing.complete = false;
}

}  // namespace

Listing GitHubStore::list() { return listIfChanged(""); }

// The one state of the walk of a listing.
struct GitHubStore::FolderWalk {
  Listing& listing;
  std::size_t requests = 0;
  // A request failed: nothing more is asked for. (A folder that GitHub cannot list whole leaves
  // the listing incomplete, but the walk goes on to find the notes of the others.)
  bool stopped = false;

  // Appends the notes of a folder's answer to the listing, the notes in its folders
  // (`walkFolder`) in their places among them, so that the listing keeps a whole tree's order.
  template <typename WalkFolder>
  void appendInOrder(DirectoryListing& level, const WalkFolder& walkFolder) {
    std::size_t taken = 0;
    for (const ListedFolder& folder : level.folders) {
      for (; taken < folder.notesBefore; ++taken)
        listing.notes.push_back(std::move(level.notes[taken]));
      if (!stopped) walkFolder(folder);
    }
    for (; taken < level.notes.size(); ++taken)
      listing.notes.push_back(std::move(level.notes[taken]));
  }
};

std::optional<DirectoryListing> GitHubStore::readFolder(FolderWalk& walk, const std::string& url,
                                                        std::string_view prefix, bool tree) {
  if (++walk.requests > kMaxWalkRequests) {
    walk.stopped = true;
    fail(walk.listing, Outcome::failure("the listing is incomplete: more folders than GitHub's "
                                        "rate limit lets vesk list one by one"));
    return std::nullopt;
  }
  const HttpResponse response = http_.send(requestFor("GET", url));
  std::optional<DirectoryListing> folder;
  if (!response.transport) {
    fail(walk.listing, response.transport);
  } else if (response.status != 200) {
    fail(walk.listing, failureOf(response));
  } else {
    folder = tree ? readTreeListing(response.body, prefix) : readNoteListing(response.body, prefix);
    if (!folder) fail(walk.listing, Outcome::failure("unexpected answer"));
  }
  if (!folder) walk.stopped = true;
  return folder;
}

// The notes of the tree `sha` (the folder `prefix`: "" or a path ending in "/"), whole when
// GitHub gives it whole, else one level at a time.
void GitHubStore::walkTree(FolderWalk& walk, const std::string& sha, const std::string& prefix,
                           bool wholeFirst) {
  // A tree is named by its git object id, hex digits; anything else ("..", a path) would ask
  // for another URL than a tree's.
  const bool objectId = !sha.empty() && std::all_of(sha.begin(), sha.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  const std::optional<std::string> url = gitHubTreeUrl(apiBase_, sha);
  if (!objectId || !url) {
    walk.stopped = true;
    fail(walk.listing, Outcome::failure("unexpected answer"));
    return;
  }
  if (wholeFirst) {
    std::optional<DirectoryListing> whole = readFolder(walk, *url + "?recursive=1", prefix, true);
    if (!whole) return;
    if (!whole->truncated) {
      for (ListedNote& note : whole->notes) walk.listing.notes.push_back(std::move(note));
      return;
    }
  }
  std::optional<DirectoryListing> level = readFolder(walk, *url, prefix, true);
  if (!level) return;
  if (level->truncated) {
    // One folder holds more entries than GitHub lists at once; nothing lists the rest.
    for (ListedNote& note : level->notes) walk.listing.notes.push_back(std::move(note));
    fail(walk.listing,
         Outcome::failure("the listing is incomplete: the folder " + shownFolder(prefix) +
                          " holds more entries than GitHub lists"));
    return;
  }
  walk.appendInOrder(*level, [&](const ListedFolder& folder) {
    walkTree(walk, folder.sha, folder.path + "/", true);
  });
}

// The notes of the folder `prefix` ("" or a path ending in "/") and below, from contents
// listings: one request per folder.
void GitHubStore::walkContents(FolderWalk& walk, DirectoryListing& level,
                               const std::string& prefix) {
  if (level.entryCount >= kContentsListingLimit) {
    // The contents API lists the first 1,000 entries of a folder and no more.
    fail(walk.listing,
         Outcome::failure("the listing is incomplete: the folder " + shownFolder(prefix) +
                          " holds 1,000 entries or more, and GIT_API does not end "
                          "in /contents"));
  }
  walk.appendInOrder(level, [&](const ListedFolder& folder) {
    const std::string inner = folder.path + "/";
    if (std::optional<DirectoryListing> next =
            readFolder(walk, noteUrl(folder.path), inner, false)) {
      walkContents(walk, *next, inner);
    }
  });
}

bool GitHubStore::askListing(const std::string& url, const std::string& tag,
                             const std::string& knownVersion, long emptyStatus, Listing& listing,
                             HttpResponse& response) {
  HttpRequest request = requestFor("GET", url);
  if (!tag.empty()) request.headers.push_back("If-None-Match: " + tag);
  response = http_.send(request);
  if (!response.transport) {
    fail(listing, response.transport);
    return false;
  }
  if (response.status == 304 && !tag.empty()) {
    listing.unchanged = true;
    listing.version = knownVersion;
    return false;
  }
  if (saysRepositoryEmpty(response.status, response.body, emptyStatus)) {
    listing.folderMissing = true;  // no commit yet: an empty store
    return false;
  }
  if (response.status == 404) {
    // A repository that the token cannot see (or that does not exist) answers 404 too.
    const Outcome there = confirmExists();
    fail(listing, there ? failureOf(response) : there);
    return false;
  }
  if (response.status != 200) {
    fail(listing, failureOf(response));
    return false;
  }
  return true;
}

Listing GitHubStore::listIfChanged(const std::string& knownVersion) {
  const std::optional<std::string> treeUrl = gitHubTreeUrl(apiBase_);
  if (!treeUrl) return listContents(knownVersion);
  Listing listing;
  HttpResponse response;
  if (!askListing(*treeUrl + "?recursive=1", knownTag(knownVersion, kTreeVersion), knownVersion,
                  /*emptyStatus=*/409, listing, response)) {
    return listing;
  }
  std::optional<DirectoryListing> tree = readTreeListing(response.body);
  if (!tree) {
    fail(listing, Outcome::failure("unexpected answer"));
    return listing;
  }
  if (!tree->truncated) {
    listing.notes = std::move(tree->notes);
  } else if (tree->sha.empty()) {
    listing.notes = std::move(tree->notes);
    fail(listing, Outcome::failure("the listing is incomplete: GitHub cut the tree short"));
  } else {
    FolderWalk walk{listing};
    walkTree(walk, tree->sha, "", /*wholeFirst=*/false);
  }
  // Only a complete listing may stand for the store while GitHub answers that it is unchanged.
  if (listing.complete) listing.version = versionOf(kTreeVersion, response);
  return listing;
}

// A GIT_API of another shape than .../contents (a folder of the repository, say) names no tree:
// its contents are listed folder by folder.
Listing GitHubStore::listContents(const std::string& knownVersion) {
  Listing listing;
  HttpResponse response;
  if (!askListing(apiBase_, knownTag(knownVersion, kContentsVersion), knownVersion,
                  /*emptyStatus=*/404, listing, response)) {
    return listing;
  }
  std::optional<DirectoryListing> top = readNoteListing(response.body);
  if (!top) {
    fail(listing, Outcome::failure("unexpected answer"));
    return listing;
  }
  FolderWalk walk{listing};
  walkContents(walk, *top, "");
  // The top level's answer changes with any folder below it: a folder's entry holds its tree's id.
  if (listing.complete) listing.version = versionOf(kContentsVersion, response);
  return listing;
}

}  // namespace vesk
