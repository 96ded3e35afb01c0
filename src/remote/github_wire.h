#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/listed_note.h"

namespace vesk {

inline constexpr const char* kGitHubUserAgent = "vesk-cli";
// GitHub's contents API lists at most this many entries of a directory.
inline constexpr std::size_t kContentsListingLimit = 1000;
// The largest file the contents API gives (in its raw media type; it inlines up to 1 MB only).
inline constexpr unsigned long long kMaxNoteBytes = 100ULL * 1024 * 1024;
// Asks the contents API for a file's bytes as they are, rather than a file object.
inline constexpr const char* kRawMediaType = "application/vnd.github.raw+json";

// The URL of a note: the API base, "/", and the note name escaped as one path segment.
std::string gitHubNoteUrl(std::string_view apiBase, std::string_view noteName);

// The Git Trees URL of a tree: the API base with its trailing "/contents" replaced by
// "/git/trees/" and the tree's name (a sha, or HEAD for the repository's top level), escaped as
// one path segment; nothing when the base does not end so.
std::optional<std::string> gitHubTreeUrl(std::string_view apiBase, std::string_view tree = "HEAD");

// The URL of the repository itself: the API base without its trailing "/contents"; nothing when
// the base does not end so.
std::optional<std::string> gitHubRepositoryUrl(std::string_view apiBase);

// The URL of the repository's archive (a gzip'd tar of HEAD): the API base with its trailing
// "/contents" replaced by "/tarball/HEAD"; nothing when the base does not end so.
std::optional<std::string> gitHubArchiveUrl(std::string_view apiBase);

// "vesk: update NAME YYYY-MM-DD hh:mm:ss" with the given local time.
std::string updateMessage(std::string_view noteName, const std::tm& localTime);
std::string deleteMessage(std::string_view noteName);

// {"content":BASE64,"message":...[,"sha":...]}, compact, members in key order; the sha only when
// there is one.
std::string pushBody(std::string_view fileBytes, std::string_view message, std::string_view sha);
// {"message":...,"sha":...}; the sha also when empty.
std::string deleteBody(std::string_view message, std::string_view sha);

// The members of a file answer that vesk uses; a missing or non-string member reads as "".
struct FileObject {
  std::string content;  // base64, broken into lines
  std::string sha;
  std::string encoding;
  std::optional<unsigned long long> size;  // the file's size in bytes, when given
};
// Nothing when the body is not one JSON object.
std::optional<FileObject> readFileObject(std::string_view body);

// A folder that a directory or tree answer names, and where it stands among the answer's notes.
struct ListedFolder {
  std::string path;             // its name, as the notes are named
  std::string sha;              // its tree's id; "" when not given
  std::size_t notesBefore = 0;  // how many of the answer's notes come before it

  bool operator==(const ListedFolder&) const = default;
};

// The notes and folders of a directory or tree answer, with the number of entries it held in all.
struct DirectoryListing {
  std::vector<ListedNote> notes;
  // Its folders, except those with a ".." element (nothing in them could be a note).
  std::vector<ListedFolder> folders;
  std::string sha;  // a trees answer: the tree's own id
  std::size_t entryCount = 0;
  bool truncated = false;  // the trees answer says it left entries out
};

// The Markdown files of a contents listing: entries of type "file" whose name ends in ".md" and
// has no ".." element, in order, each named `prefix` and its "name"; the folders are the entries
// of type "dir". Nothing when the body is not a JSON array.
std::optional<DirectoryListing> readNoteListing(std::string_view body,
                                                std::string_view prefix = "");

// The same from a Git Trees answer: entries of type "blob", named `prefix` and their "path"; the
// folders are the entries of type "tree". Nothing when the body is not a JSON object with a
// "tree" array.
std::optional<DirectoryListing> readTreeListing(std::string_view body,
                                                std::string_view prefix = "");

}  // namespace vesk
