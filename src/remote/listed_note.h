#pragma once

#include <string>

namespace vesk {

// One note of a remote listing, with what the listing says of its current content.
struct ListedNote {
  std::string name;
  std::string sha;   // GitHub: the content's blob id; "" when not given
  std::string etag;  // WebDAV: the ETag; "" when not given

  bool operator==(const ListedNote&) const = default;
};

}  // namespace vesk
