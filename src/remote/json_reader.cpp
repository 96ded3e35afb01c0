#include "remote/json_reader.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// Collects the string members of the objects found at one nesting depth (1: the document is the
// object; 2: the objects inside a top-level array), streaming, without building a JSON tree.
class MemberCollector : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit MemberCollector(int objectDepth) : objectDepth_(objectDepth) {}

  bool null() override { return value(""); }
  bool boolean(bool) override { return value(""); }
  bool number_integer(number_integer_t) override { return value(""); }
  bool number_unsigned(number_unsigned_t) override { return value(""); }
  bool number_float(number_float_t, const string_t&) override { return value(""); }
  bool string(string_t& text) override { return value(std::move(text)); }
  bool binary(binary_t&) override { return value(""); }

  bool start_object(std::size_t) override {
    value("");
    enter(true);
    if (depth_ == objectDepth_) objects_.emplace_back();
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    value("");
    enter(false);
    return true;
  }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ == objectDepth_) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool topIsArray() const { return topIsArray_; }
  std::vector<JsonMembers>& objects() { return objects_; }

 private:
  void enter(bool isObject) {
    ++depth_;
    if (depth_ == 1) topIsArray_ = !isObject;
    containerIsObject_.push_back(isObject);
  }
  bool leave() {
    --depth_;
    containerIsObject_.pop_back();
    return true;
  }

  // A value directly inside one of the collected objects becomes a member.
  bool value(std::string text) {
    if (depth_ == objectDepth_ && containerIsObject_.back() && !objects_.empty()) {
      objects_.back().emplace_back(std::move(key_), std::move(text));
      key_.clear();
    }
    return true;
  }

  int objectDepth_;
  int depth_ = 0;
  bool topIsArray_ = false;
  std::vector<bool> containerIsObject_;
  std::string key_;
  std::vector<JsonMembers> objects_;
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<JsonMembers> readJsonObject(std::string_view text) {
  MemberCollector collector(1);
  if (!nlohmann::json::sax_parse(text, &collector) || collector.objects().empty()) {
    return std::nullopt;
  }
  return std::move(collector.objects().front());
}

std::optional<std::vector<JsonMembers>> readJsonArrayOfObjects(std::string_view text) {
  MemberCollector collector(2);
  if (!nlohmann::json::sax_parse(text, &collector) || !collector.topIsArray()) {
    return std::nullopt;
  }
  return std::move(collector.objects());
}

std::string memberValue(const JsonMembers& members, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [key, value] : members) {
    if (key == name) found = &value;
  }
  if (found == nullptr) {
    for (const auto& [key, value] : members) {
      if (equalsIgnoringAsciiCase(key, name)) found = &value;
    }
  }
  return found != nullptr ? *found : std::string();
}

}  // namespace vesk
