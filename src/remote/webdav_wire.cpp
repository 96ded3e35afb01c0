/*
 * Translates between note names and the URLs and hrefs of a WebDAV server, and tidies ETags.
 * Outgoing names are escaped segment by segment behind the root URL. Incoming hrefs are first
 * reduced to a path, then either decoded and cut down to a note name or put back on the root URL
 * for a further listing. No state is kept between calls.
 */
#include "remote/webdav_wire.h"

#include "common/paths.h"
#include "common/text.h"
#include "remote/parsed_url.h"
#include "remote/url_escape.h"

namespace vesk {
namespace {

// The path an href names: a full URL's path without query and fragment, an absolute path as it
// stands; nothing for a relative reference.
std::optional<std::string> hrefPath(std::string_view href) {
  if (const std::optional<ParsedUrl> url = ParsedUrl::parse(href)) return url->path();
  if (startsWith(href, "/")) return std::string(href);
  return std::nullopt;
}

// Blanks and bytes above 0x7F percent-encoded, everything else as it stands.
std::string encodeUnsafeBytes(std::string_view text) {
  // A "%" stays as it is, so text that is already escaped is not escaped twice: "/a%20b" is
  // unchanged, while "/a b" becomes "/a%20b".
  return percentEscape(text, [](unsigned char byte) { return byte != ' ' && byte <= 0x7F; });
}

}  // namespace

std::string webDavNoteUrl(std::string_view rootUrl, std::string_view folder,
                          std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string path(folder);
  path += '/';
  path += name;
  std::string url(rootUrl);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    url += escapeSegment(std::string_view(path).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    url += '/';
    start = slash + 1;
  }
  return url;
}

std::string directoryPart(std::string_view noteName) {
  const std::size_t slash = noteName.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/x.md" the slash itself is kept, so that cleanPath gets the top directory and not an
  // empty text.
  const std::string cleaned = cleanPath(noteName.substr(0, slash == 0 ? 1 : slash));
  return cleaned.empty() ? "." : cleaned;
}

std::string webDavListingUrl(std::string_view rootUrl, std::string_view folder) {
  std::string text(rootUrl);
  text += folder;
  text += '/';
  return encodeUnsafeBytes(text);
}

std::optional<std::string> collectionUrl(std::string_view href, std::string_view rootUrl) {
  const std::optional<ParsedUrl> root = ParsedUrl::parse(rootUrl);
  const std::optional<ParsedUrl> url = ParsedUrl::parse(href);
  const std::optional<std::string> path = hrefPath(href);
  // Only a full URL has an origin to compare; an absolute path takes the root's.
  if (!root || !path || (url && !url->sameOrigin(*root))) return std::nullopt;
  return root->withPath(encodeUnsafeBytes(*path));
}

std::optional<std::string> decodedHrefPath(std::string_view href) {
  const std::optional<std::string> path = hrefPath(href);
  if (!path) return std::nullopt;
  // Decoding makes two spellings of one collection compare equal: "/a%20b/" and "/a b" both end as
  // "/a b".
  std::optional<std::string> decoded = percentDecode(*path);
  if (decoded) {
    while (decoded->size() > 1 && decoded->back() == '/') decoded->pop_back();
  }
  return decoded;
}

std::string decodedUrlPath(std::string_view url) {
  const std::string path = hrefPath(url).value_or("");
  std::optional<std::string> decoded = percentDecode(path);
  return decoded ? *decoded : path;
}

std::optional<std::string> noteNameFromHref(std::string_view href, std::string_view rootPath,
                                            std::string_view folder) {
  const std::optional<std::string> path = hrefPath(href);
  if (!path) return std::nullopt;
  std::optional<std::string> decoded = percentDecode(*path);
  if (!decoded) return std::nullopt;
  std::string_view name = *decoded;
  // Servers answer with paths that carry the root URL's own path (Koofr: /dav/Koofr/...).
  if (!rootPath.empty() && startsWith(name, rootPath) && name.size() > rootPath.size() &&
      name[rootPath.size()] == '/') {
    // The "/" required after the root path keeps "/dav/Koofr" from being cut off
    // "/dav/Koofr2/a.md".
    name.remove_prefix(rootPath.size());
  }
  if (!isStoredFileName(name)) return std::nullopt;
  if (name.find(folder) == std::string_view::npos) return std::nullopt;
  if (startsWith(name, folder) && name.size() > folder.size() && name[folder.size()] == '/') {
    // The slash after the folder goes too: "/notes/a/b.md" in "/notes" leaves "a/b.md".
    name.remove_prefix(folder.size() + 1);
  }
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty() || hasParentElement(name)) return std::nullopt;
  // The store key counts only under its exact name at the top of the folder; a longer name ending
  // in it is dropped.
  if (endsWith(name, kStoreKeyName) && name != kStoreKeyName) return std::nullopt;
  return std::string(name);
}

std::string trimmedEtag(std::string_view tag) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!tag.empty() && blank(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && blank(tag.back())) tag.remove_suffix(1);
  return std::string(tag);
}

std::string conditionTag(std::string_view etag) {
  if (etag.substr(0, 2) == "W/") etag.remove_prefix(2);
  return std::string(etag);
}

}  // namespace vesk
