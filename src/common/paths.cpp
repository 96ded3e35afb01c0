/*
 * Cleans, joins and splits paths purely as text, without asking the file system, so symbolic links
 * play no part. joinPath passes its result through cleanPath; parentOf cuts the path as given.
 */
#include "common/paths.h"

#include <vector>

namespace vesk {

std::string cleanPath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == ".") {
      // dropped
    } else if (element == "..") {
      // A ".." removes the element before it, but not another "..": a/../../b becomes ../b. In an
      // absolute path the excess is dropped, so /../b becomes /b.
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!absolute) {
        elements.push_back(element);
      }
    } else {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string cleaned = absolute ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += elements[i];
  }
  return cleaned;
}

std::string joinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return cleanPath(second);
  std::string joined(first);
  joined += '/';
  joined += second;
  return cleanPath(joined);
}

std::string parentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash of a path directly under the root is itself the parent.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace vesk
