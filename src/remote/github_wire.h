#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr const char* kGitHubUserAgent = "vesk-cli";

// The URL of a note: the API base, "/", and the note name escaped as one path segment.
std::string gitHubNoteUrl(std::string_view apiBase, std::string_view noteName);

// "vesk: update NAME YYYY-MM-DD hh:mm:ss" with the given local time.
std::string updateMessage(std::string_view noteName, const std::tm& localTime);
std::string deleteMessage(std::string_view noteName);

// {"content":BASE64,"message":...[,"sha":...]}, compact, members in key order; the sha only when
// there is one.
std::string pushBody(std::string_view fileBytes, std::string_view message, std::string_view sha);
// {"message":...,"sha":...}; the sha also when empty.
std::string deleteBody(std::string_view message, std::string_view sha);

// Where the decoded content of a file answer goes while the answer is read: restart() drops what
// was written (a later "content" member counts instead), write() takes the next bytes.
struct ContentTarget {
  std::function<void()> restart;
  std::function<bool(const char* data, std::size_t size)> write;
};

// A file answer read with its content decoded into a target as it streams by.
struct StreamedFileObject {
  std::string sha;
  std::string encoding;
  bool contentEmpty = true;  // "content" was missing or ""
  bool contentValid = true;  // "content" was base64 and the target took all of it (checked
                             // only with a target)
};

// Reads a file answer from memory or from a file; the content goes to `target`, or is only
// checked when `target` is null. Nothing when the body is not a JSON object.
std::optional<StreamedFileObject> readFileObject(std::string_view body,
                                                 const ContentTarget* target);
std::optional<StreamedFileObject> readFileObject(std::FILE* body, const ContentTarget* target);

// The Markdown files of a directory answer: entries of type "file" whose name ends in ".md" and
// has no ".." element, in order. Nothing when the body is not a JSON array.
std::optional<std::vector<std::string>> readNoteListing(std::string_view body);

// Whether one of the "/"-separated elements of a name is "..".
bool hasParentElement(std::string_view name);

}  // namespace vesk
