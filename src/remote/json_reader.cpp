#include "remote/json_reader.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "remote/json_object_parser.h"

namespace vesk {
namespace {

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

// The lookup rule, member by member through one object.
class MemberChooser {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  explicit MemberChooser(const std::vector<std::string>& names)
      : names_(names), exact_(names.size(), false) {}

  // Starts on a new object.
  void reset() { exact_.assign(names_.size(), false); }

  // The wanted name that a member with this key now stands for, or kNone when it is not wanted
  // or an exact match already holds that name.
  std::size_t take(std::string_view key) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const bool exact = key == names_[i];
      if (exact || (!exact_[i] && equalsIgnoringAsciiCase(key, names_[i]))) {
        exact_[i] = exact_[i] || exact;
        return i;
      }
    }
    return kNone;
  }

 private:
  const std::vector<std::string>& names_;
  std::vector<bool> exact_;
};

// Walks a JSON text as it is parsed, without building a tree, and picks the wanted members of
// the objects found at one nesting depth (1: the document is the object; 2: the objects inside a
// top-level array).
class MemberPicker : public nlohmann::json_sax<nlohmann::json> {
 public:
  MemberPicker(int objectDepth, const std::vector<std::string>& names)
      : objectDepth_(objectDepth), names_(names), chooser_(names) {}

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
    if (depth_ == objectDepth_) {
      objects_.emplace_back(names_.size());
      chooser_.reset();
    }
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
  std::vector<std::vector<std::string>>& objects() { return objects_; }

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
  // A value directly inside one of the objects: kept when its key is a wanted name and it beats
  // what that name holds so far.
  bool value(std::string&& text) {
    if (depth_ != objectDepth_ || !containerIsObject_.back()) return true;
    if (const std::size_t index = chooser_.take(key_); index != MemberChooser::kNone) {
      objects_.back()[index] = std::move(text);
    }
    return true;
  }

  int objectDepth_;
  const std::vector<std::string>& names_;
  int depth_ = 0;
  bool topIsArray_ = false;
  std::vector<bool> containerIsObject_;
  std::string key_;
  MemberChooser chooser_;
  std::vector<std::vector<std::string>> objects_;
};

std::optional<std::vector<std::string>> readMembers(JsonText& text,
                                                    const std::vector<std::string>& names,
                                                    const StreamedMember* streamed) {
  MemberChooser chooser(names);
  std::vector<std::string> values(names.size());
  auto member = [&](const std::string& key, bool isString) -> PieceReceiver {
    const std::size_t index = chooser.take(key);
    if (index == MemberChooser::kNone) return {};
    if (streamed != nullptr && index == streamed->nameIndex) {
      streamed->restart();
      return isString ? streamed->piece : PieceReceiver();
    }
    values[index].clear();
    if (!isString) return {};
    return [&values, index](const char* data, std::size_t size) {
      values[index].append(data, size);
      return true;
    };
  };
  if (!parseObjectMembers(text, member)) return std::nullopt;
  return values;
}

}  // namespace

std::optional<std::vector<std::string>> readJsonMembers(std::string_view text,
                                                        const std::vector<std::string>& names,
                                                        const StreamedMember* streamed) {
  JsonText json(text);
  return readMembers(json, names, streamed);
}

std::optional<std::vector<std::string>> readJsonMembers(std::FILE* file,
                                                        const std::vector<std::string>& names,
                                                        const StreamedMember* streamed) {
  JsonText json(file);
  return readMembers(json, names, streamed);
}

std::optional<std::vector<std::vector<std::string>>> readJsonArrayMembers(
    std::string_view text, const std::vector<std::string>& names) {
  MemberPicker picker(2, names);
  if (!nlohmann::json::sax_parse(text, &picker) || !picker.topIsArray()) return std::nullopt;
  return std::move(picker.objects());
}

}  // namespace vesk
