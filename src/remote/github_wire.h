#pragma once

#include <cstdio>
#include <ctime>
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

// What a file answer holds. Nothing when the body is not a JSON object.
struct FileObject {
  std::string content;  // base64, broken into lines
  std::string sha;
  std::string encoding;
};
std::optional<FileObject> readFileObject(std::string_view body);
// The same from a body stored in a file; without `content` when `withContent` is false.
std::optional<FileObject> readFileObject(std::FILE* body, bool withContent);

// The Markdown files of a directory answer: entries of type "file" whose name ends in ".md" and
// has no ".." element, in order. Nothing when the body is not a JSON array.
std::optional<std::vector<std::string>> readNoteListing(std::string_view body);

// Whether one of the "/"-separated elements of a name is "..".
bool hasParentElement(std::string_view name);

}  // namespace vesk
