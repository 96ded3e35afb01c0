#include "remote/github_wire.h"

#include "remote/base64.h"
#include "remote/json_reader.h"
#include "remote/json_writer.h"
#include "remote/url_escape.h"

namespace vesk {

std::string gitHubNoteUrl(std::string_view apiBase, std::string_view noteName) {
  std::string url(apiBase);
  url += '/';
  url += escapeSegment(noteName);
  return url;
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
  std::optional<JsonMembers> members = readJsonObject(body);
  if (!members) return std::nullopt;
  return FileObject{memberValue(*members, "content"), memberValue(*members, "sha"),
                    memberValue(*members, "encoding")};
}

bool hasParentElement(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::vector<std::string>> readNoteListing(std::string_view body) {
  std::optional<std::vector<JsonMembers>> entries = readJsonArrayOfObjects(body);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const JsonMembers& entry : *entries) {
    if (memberValue(entry, "type") != "file") continue;
    std::string name = memberValue(entry, "name");
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
    if (hasParentElement(name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace vesk
