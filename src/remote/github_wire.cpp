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

namespace {

// The content is the bulk of an answer: it is decoded as it is read and never held whole.
template <typename Body>
std::optional<StreamedFileObject> readStreamed(Body body, const ContentTarget* target) {
  StreamedFileObject object;
  Base64Decoder decoder(target != nullptr ? target->write : ByteWriter());
  const StreamedMember content{0,
                               [&]() {
                                 object.contentEmpty = true;
                                 object.contentValid = true;
                                 if (target == nullptr) return;
                                 decoder.restart();
                                 target->restart();
                               },
                               [&](const char* data, std::size_t size) {
                                 object.contentEmpty = object.contentEmpty && size == 0;
                                 if (target != nullptr)
                                   object.contentValid = decoder.feed(data, size);
                                 return true;
                               }};
  std::optional<std::vector<std::string>> members =
      readJsonMembers(body, {"content", "sha", "encoding"}, &content);
  if (!members) return std::nullopt;
  if (target != nullptr && !object.contentEmpty && object.contentValid) {
    object.contentValid = decoder.finish();
  }
  object.sha = std::move((*members)[1]);
  object.encoding = std::move((*members)[2]);
  return object;
}

}  // namespace

std::optional<StreamedFileObject> readFileObject(std::string_view body,
                                                 const ContentTarget* target) {
  return readStreamed(body, target);
}

std::optional<StreamedFileObject> readFileObject(std::FILE* body, const ContentTarget* target) {
  return readStreamed(body, target);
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
  std::optional<std::vector<std::vector<std::string>>> entries =
      readJsonArrayMembers(body, {"name", "type"});
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (std::vector<std::string>& entry : *entries) {
    if (entry[1] != "file") continue;
    std::string name = std::move(entry[0]);
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
    if (hasParentElement(name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace vesk
