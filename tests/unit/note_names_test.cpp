#include "notes/note_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

struct NameCase {
  const char* typed;
  std::optional<std::string> noteName;  // nothing: the name is rejected
};

TEST(NoteNameFor, AddsTheSuffixOrRejects) {
  const NameCase cases[] = {
      {"note", "note.md"},
      {"todo.md", "todo.md"},
      {"", ".md"},
      {".md", ".md"},
      {"md", "md.md"},
      {"a.m", "a.m.md"},
      {"README.MD", "README.MD.md"},
      {"a.", "a..md"},  // the ".." test looks at the name as typed
      {"x.md ", "x.md .md"},
      {"/x", "/x.md"},
      {"a//b", "a//b.md"},
      {"./c", "./c.md"},
      {"sub/my note", "sub/my note.md"},
      {"-x", "-x.md"},
      {"a\\b", "a\\b.md"},
      {"vesk.conf.md", "vesk.conf.md"},
      {"./vesk.conf", "./vesk.conf.md"},
      {"sub/vesk.conf", "sub/vesk.conf.md"},
      {"VESK.CONF", "VESK.CONF.md"},
      {"vesk.conf ", "vesk.conf .md"},
      {"vesk.conf", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"x/../y", std::nullopt},
      {"a..b", std::nullopt},
      {"...", std::nullopt},
      {"x/..", std::nullopt},
      {"..md", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(noteNameFor(c.typed), c.noteName) << "typed: \"" << c.typed << "\"";
  }
}

}  // namespace
}  // namespace vesk
