#include "remote/webdav_wire.h"

#include <cctype>

#include "common/paths.h"
#include "common/text.h"
#include "remote/url_escape.h"

namespace vesk {
namespace {

// The part of a full URL from the first "/" after "scheme://host"; the text itself when it is not
// a full URL.
std::string_view pathOfUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos ||
      url.substr(0, scheme).find('/') != std::string_view::npos) {
    return url;
  }
  std::size_t pathStart = url.find('/', scheme + 3);
  if (pathStart == std::string_view::npos) return "";
  std::string_view path = url.substr(pathStart);
  if (const std::size_t query = path.find_first_of("?#"); query != std::string_view::npos) {
    path = path.substr(0, query);
  }
  return path;
}

// "scheme://host:port" of a full URL, lower-cased up to the path; "" when it is not one.
std::string originOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos ||
      url.substr(0, scheme).find('/') != std::string_view::npos) {
    return "";
  }
  const std::size_t pathStart = url.find_first_of("/?#", scheme + 3);
  std::string origin(url.substr(0, pathStart));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

// Blanks and bytes above 0x7F percent-encoded, everything else as it stands.
std::string encodeUnsafeBytes(std::string_view text) {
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
  const std::string rootOrigin = originOf(rootUrl);
  if (rootOrigin.empty()) return std::nullopt;
  const std::string hrefOrigin = originOf(href);
  if (!hrefOrigin.empty() && hrefOrigin != rootOrigin) return std::nullopt;
  const std::string_view path = pathOfUrl(href);
  if (path.empty() || path.front() != '/') return std::nullopt;
  return rootOrigin + encodeUnsafeBytes(path);
}

std::optional<std::string> decodedHrefPath(std::string_view href) {
  std::optional<std::string> decoded = percentDecode(pathOfUrl(href));
  if (decoded) {
    while (decoded->size() > 1 && decoded->back() == '/') decoded->pop_back();
  }
  return decoded;
}

std::string decodedUrlPath(std::string_view url) {
  const std::string_view path = pathOfUrl(url);
  std::optional<std::string> decoded = percentDecode(path);
  return decoded ? *decoded : std::string(path);
}

std::optional<std::string> noteNameFromHref(std::string_view href, std::string_view rootPath,
                                            std::string_view folder) {
  std::optional<std::string> decoded = percentDecode(pathOfUrl(href));
  if (!decoded) return std::nullopt;
  std::string_view name = *decoded;
  // Servers answer with paths that carry the root URL's own path (Koofr: /dav/Koofr/...).
  if (!rootPath.empty() && startsWith(name, rootPath) && name.size() > rootPath.size() &&
      name[rootPath.size()] == '/') {
    name.remove_prefix(rootPath.size());
  }
  if (!hasNoteSuffix(name)) return std::nullopt;
  if (name.find(folder) == std::string_view::npos) return std::nullopt;
  if (startsWith(name, folder) && name.size() > folder.size() && name[folder.size()] == '/') {
    name.remove_prefix(folder.size() + 1);
  }
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty() || hasParentElement(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace vesk
