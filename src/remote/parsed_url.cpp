#include "remote/parsed_url.h"

#include "common/text.h"

namespace vesk {
namespace {

// Any scheme, so that a full URL is never mistaken for a path; paths exactly as written, so
// that "/notes/../a.md" is seen for what it is; blanks as servers put them in hrefs.
constexpr unsigned int kParseFlags =
    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;

std::optional<std::string> partOf(CURLU* url, CURLUPart which, unsigned int flags) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Handle handle(curl_url());
  if (handle == nullptr || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(),
                                        kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return ParsedUrl(std::move(handle));
}

std::optional<std::string> ParsedUrl::part(CURLUPart which, unsigned int flags) const {
  return partOf(handle_.get(), which, flags);
}

std::string ParsedUrl::hostAndPort() const {
  std::string text = part(CURLUPART_HOST).value_or("");
  if (const std::optional<std::string> port = part(CURLUPART_PORT)) text += ":" + *port;
  return text;
}

std::string ParsedUrl::path() const { return part(CURLUPART_PATH).value_or("/"); }

bool ParsedUrl::sameOrigin(const ParsedUrl& other) const {
  const std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  const std::optional<std::string> host = part(CURLUPART_HOST);
  const std::optional<std::string> otherScheme = other.part(CURLUPART_SCHEME);
  const std::optional<std::string> otherHost = other.part(CURLUPART_HOST);
  return scheme && host && otherScheme && otherHost &&
         equalIgnoringAsciiCase(*scheme, *otherScheme) &&
         equalIgnoringAsciiCase(*host, *otherHost) &&
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT) == other.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::optional<std::string> ParsedUrl::withPath(const std::string& path) const {
  // Resolved as a reference against this URL, not set as its path: libcurl 7.88 would write the
  // escapes of a path set on its own in lower case, and some servers compare paths as sent.
  if (!startsWith(path, "/")) return std::nullopt;
  Handle resolved(curl_url_dup(handle_.get()));
  if (resolved == nullptr ||
      curl_url_set(resolved.get(), CURLUPART_URL, path.c_str(), kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  const ParsedUrl url(std::move(resolved));
  // A path that begins with "//" names a host of its own.
  if (!url.sameOrigin(*this)) return std::nullopt;
  return url.part(CURLUPART_URL);
}

}  // namespace vesk
