#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A full URL (scheme, host and path) as libcurl's URL API reads it. Paths are kept as written:
// no "." or ".." segment is resolved and no escape is decoded or added.
class ParsedUrl {
 public:
  // Nothing when the text is no full URL: an absolute or relative path, or bytes libcurl refuses
  // in a URL (control bytes).
  static std::optional<ParsedUrl> parse(std::string_view text);

  // The host, with ":PORT" when the URL writes a port: what a user would look for in a setting.
  std::string hostAndPort() const;

  // The path without query and fragment; "/" when the URL names none.
  std::string path() const;

  // Whether both URLs name the same origin: scheme and host whatever their case, and port (the
  // scheme's own when none is written).
  bool sameOrigin(const ParsedUrl& other) const;

  // This URL with the absolute path `path` (taken as written, "?" and "#" as they mean in a URL)
  // in place of its path, query and fragment; nothing when that leaves this URL's origin.
  std::optional<std::string> withPath(const std::string& path) const;

 private:
  struct Free {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  using Handle = std::unique_ptr<CURLU, Free>;

  explicit ParsedUrl(Handle handle) : handle_(std::move(handle)) {}
  std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const;

  Handle handle_;
};

}  // namespace vesk
