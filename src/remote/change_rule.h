#pragma once

#include <string>

#include "remote/store.h"

// The one rule by which every change of a remote note (an upload, a delete, a rename; from edit,
// push, -d and -r, on every store) may go ahead: it may replace or remove only a remote version
// this machine has seen. Pure: the stores look, this decides.
namespace vesk {

// What a look at the store found of a note.
struct RemoteCopy {
  bool absent = false;
  std::string blobId;  // the content's blob id; "" when the look read no content
  std::string etag;    // the store's ETag of it; "" when none was given
};

enum class Verdict {
  GoAhead,       // the store holds what was expected (or nothing, where nothing is lost)
  AlreadyDone,   // an upload finds this very content there; a removal finds no note
  NeedsContent,  // the ETag alone cannot tell: the content must be looked at
  Refuse,        // the store holds a version that was not seen here
};

// Whether an upload of content `contentId` may replace what the look found.
Verdict judgeUpload(const Expectation& expected, const std::string& contentId,
                    const RemoteCopy& found);

// Whether a delete (or the removal of a rename's old name) may remove what the look found.
Verdict judgeRemoval(const Expectation& expected, const RemoteCopy& found);

// Whether two ETags name the same version: equal once a weak marker is set aside (a server
// that calls an ETag weak within a second of a change gives the same tag strong afterwards).
bool sameVersionTag(const std::string& left, const std::string& right);

}  // namespace vesk
