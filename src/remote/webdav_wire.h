#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The URL of a note (or of a directory part) in the remote folder: leading "/" of the name
// removed, the folder path and the name split at every "/" (empty segments kept), each segment
// escaped, all behind the root URL.
std::string webDavNoteUrl(std::string_view rootUrl, std::string_view folder, std::string_view name);

// The directory part of a note name, cleaned; "." when there is none.
std::string directoryPart(std::string_view noteName);

// The folder's URL for the listing: root URL, folder and "/" as text, with blanks and bytes
// above 0x7F percent-encoded.
std::string webDavListingUrl(std::string_view rootUrl, std::string_view folder);

// The URL at which to list a collection that a listing named by `href` (a full URL or an
// absolute path): the href's path on the root URL. Nothing for a full URL of another origin
// (scheme, host, port), or a relative path: a listing never sends the credentials anywhere else.
std::optional<std::string> collectionUrl(std::string_view href, std::string_view rootUrl);

// The decoded path of an href without trailing "/", for telling collections apart; nothing when
// it holds a malformed escape or is a relative path.
std::optional<std::string> decodedHrefPath(std::string_view href);

// The path of a URL ("https://host/dav/Koofr" gives "/dav/Koofr", "https://host" gives "/"),
// percent-decoded when possible.
std::string decodedUrlPath(std::string_view url);

// The note name an href of the listing stands for, or nothing when it names no note (a relative
// path names none). `rootPath`
// is the decoded path of the root URL, which servers put in front of every href.
std::optional<std::string> noteNameFromHref(std::string_view href, std::string_view rootPath,
                                            std::string_view folder);

// An ETag header's value without the blanks and line ends around it (pure).
std::string trimmedEtag(std::string_view tag);

// Whether an ETag may be sent in If-Match as it stands: a weak one ("W/...") never matches there.
inline bool isStrongEtag(std::string_view etag) {
  return !etag.empty() && etag.substr(0, 2) != "W/";
}

// An ETag without its weak marker: the strong tag that a server which calls a tag weak for a
// second after a change (Apache) gives the same version afterwards.
std::string conditionTag(std::string_view etag);

}  // namespace vesk
