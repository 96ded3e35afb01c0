#include "remote/github_wire.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "remote/base64.h"
#include "remote/json_writer.h"
#include "remote/url_escape.h"

namespace vesk {
namespace {

// Document order is kept so that, of two members whose names differ only in case, the later one
// counts; of two members with the very same name, the parser keeps the later value.
using Json = nlohmann::ordered_json;

// A member: the one named exactly so, otherwise the last one named so regardless of ASCII case;
// null when there is none.
template <typename Object>
auto member(Object& object, std::string_view name) -> decltype(&*object.begin()) {
  decltype(&*object.begin()) chosen = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (equalIgnoringAsciiCase(it.key(), name)) chosen = &it.value();
  }
  return chosen;
}

// A member's string value; "" when missing or not a string.
std::string memberText(const Json& object, std::string_view name) {
  const Json* chosen = member(object, name);
  return chosen != nullptr && chosen->is_string() ? chosen->get<std::string>() : "";
}

Json parsed(std::string_view body) {
  return Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

bool isNoteName(std::string_view name) {
  if (endsWith(name, kStoreKeyName) && name != kStoreKeyName) return false;
  return isStoredFileName(name) && !hasParentElement(name);
}

// A tree's blob of this mode is a symbolic link: its bytes are the link's target, no note (the
// contents API calls it "symlink", never "file").
constexpr std::string_view kSymbolicLinkMode = "120000";

DirectoryListing notesOf(const Json& entries, const char* fileType, const char* folderType,
                         const char* nameMember, std::string_view prefix) {
  DirectoryListing listing;
  listing.entryCount = entries.size();
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string type = memberText(entry, "type");
    if (type != fileType && type != folderType) continue;
    std::string name(prefix);
    name += memberText(entry, nameMember);
    if (type == folderType) {
      if (hasParentElement(name)) continue;
      listing.folders.push_back(
          ListedFolder{std::move(name), memberText(entry, "sha"), listing.notes.size()});
    } else if (isNoteName(name) && memberText(entry, "mode") != kSymbolicLinkMode) {
      listing.notes.push_back(ListedNote{std::move(name), memberText(entry, "sha"), ""});
    }
  }
  return listing;
}

// The API base with its trailing "/contents" replaced by `path`; nothing when it does not end so.
std::optional<std::string> withContentsReplaced(std::string_view apiBase, std::string_view path) {
  constexpr std::string_view kContents = "/contents";
  if (!endsWith(apiBase, kContents)) return std::nullopt;
  std::string url(apiBase.substr(0, apiBase.size() - kContents.size()));
  url += path;
  return url;
}

}  // namespace

std::string gitHubNoteUrl(std::string_view apiBase, std::string_view noteName) {
  std::string url(apiBase);
  url += '/';
  url += escapeSegment(noteName);
  return url;
}

std::optional<std::string> gitHubTreeUrl(std::string_view apiBase, std::string_view tree) {
  return withContentsReplaced(apiBase, "/git/trees/" + escapeSegment(tree));
}

std::optional<std::string> gitHubRepositoryUrl(std::string_view apiBase) {
  return withContentsReplaced(apiBase, "");
}

std::optional<std::string> gitHubArchiveUrl(std::string_view apiBase) {
  return withContentsReplaced(apiBase, "/tarball/HEAD");
}

std::string updateMessage(std::string_view noteName, const std::tm& localTime) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &localTime);
  return "vesk: update " + std::string(noteName) + " " + stamp;
}

std::string deleteMessage(std::string_view noteName) {
  return "vesk: delete " + std::string(noteName);
}

std::string pushBody(std::string_view fileBytes, std::string_view message, std::string_view sha) {
  // Built in place: the note's base64 text is the bulk of the body and is never copied again.
  std::string body;
  body.reserve(4 * ((fileBytes.size() + 2) / 3) + message.size() * 6 + sha.size() + 48);
  body += "{\"content\":\"";
  appendBase64(fileBytes, body);
  body += "\",\"message\":";
  body += jsonString(message);
  if (!sha.empty()) {
    body += ",\"sha\":";
    body += jsonString(sha);
  }
  body += '}';
  return body;
}

std::string deleteBody(std::string_view message, std::string_view sha) {
  return jsonObject({{"message", message}, {"sha", sha}});
}

std::optional<FileObject> readFileObject(std::string_view body) {
  Json answer = parsed(body);
  if (!answer.is_object()) return std::nullopt;
  FileObject object{"", memberText(answer, "sha"), memberText(answer, "encoding"), std::nullopt};
  if (const Json* size = member(answer, "size"); size != nullptr && size->is_number_unsigned()) {
    object.size = size->get<unsigned long long>();
  }
  // The content is the bulk of the answer: taken over, not copied.
  if (Json* content = member(answer, "content"); content != nullptr && content->is_string()) {
    object.content = std::move(content->get_ref<std::string&>());
  }
  return object;
}

std::optional<DirectoryListing> readNoteListing(std::string_view body, std::string_view prefix) {
  const Json answer = parsed(body);
  if (!answer.is_array()) return std::nullopt;
  return notesOf(answer, "file", "dir", "name", prefix);
}

std::optional<DirectoryListing> readTreeListing(std::string_view body, std::string_view prefix) {
  const Json answer = parsed(body);
  if (!answer.is_object()) return std::nullopt;
  const auto tree = answer.find("tree");
  if (tree == answer.end() || !tree->is_array()) return std::nullopt;
  DirectoryListing listing = notesOf(*tree, "blob", "tree", "path", prefix);
  listing.sha = memberText(answer, "sha");
  const auto truncated = answer.find("truncated");
  listing.truncated =
      truncated != answer.end() && truncated->is_boolean() && truncated->get<bool>();
  return listing;
}

}  // namespace vesk
