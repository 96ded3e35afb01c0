/*
 * Runs tables of names through three functions. noteNameFor turns what a user typed into a note
 * name or rejects it, storeNameProblem judges names that come from a store, and canonicalNoteName
 * brings different spellings of one path into one form. The first two differ on two dots inside an
 * element: a..b is rejected when typed, while a..b.md is accepted from a store.
 */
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
  // The suffix is added unless the name already ends in exactly .md, so README.MD becomes
  // README.MD.md, and nothing is trimmed. The suffix also decides some cases: .trash alone becomes
  // the harmless file name .trash.md, while .trash/t would still lie in the trash folder.
  // vesk.conf is rejected only as the whole typed name; ./vesk.conf gets the suffix and so no
  // longer means the settings file.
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
      // What a listing refuses is refused when typed too: every sync would refuse the note.
      {".trash/t", std::nullopt},
      {"./.trash/t", std::nullopt},
      {"sub/.trash/t", std::nullopt},
      {".trash", ".trash.md"},
      {".vesk-sync/t", std::nullopt},
      {".vesk-sync", ".vesk-sync.md"},
      {"a\tb", std::nullopt},
      {"a\x1b[2J", std::nullopt},
      {"line\nfeed", std::nullopt},
      {"a\x7F", std::nullopt},
      {"a\xC2\x9B", "a\xC2\x9B.md"},  // a C1 control in UTF-8 is shown escaped, not refused
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(noteNameFor(c.typed), c.noteName) << "typed: \"" << c.typed << "\"";
  }
}

struct StoreNameCase {
  const char* what;
  // A std::string because the rows with a NUL give their length, 5; from a plain literal the name
  // would end at the NUL.
  std::string noteName;
  bool refused;
};

TEST(StoreNameProblem, RefusesNamesThatWouldTouchMoreThanANote) {
  // Names are judged by their path elements, with empty and "." elements passed over, so
  // //vesk.conf is still the settings file. That name is refused only at the top, in exactly this
  // case, whereas .trash and .vesk-sync are refused at any depth. A ".." element is refused even
  // where the path would stay inside, as in a/../b.md.
  const StoreNameCase cases[] = {
      {"plain note", "todo.md", false},
      {"note in a sub-folder", "sub/todo.md", false},
      {"two dots inside an element", "a..b.md", false},
      {"the suffix alone", ".md", false},
      {"settings file name with a suffix", "vesk.conf.md", false},
      {"settings file name in a sub-folder", "sub/vesk.conf", false},
      {"settings file name in another case", "VESK.CONF", false},
      {"trash folder name inside an element", "x.trash/a.md", false},
      {"sync record name with a suffix", ".vesk-sync.md", false},
      {"UTF-8", "caf\xC3\xA9.md", false},
      {"invalid UTF-8 is no reason by itself", "\xFF\xFE.md", false},
      {"a C1 control in UTF-8 is shown escaped, not refused", "a\xC2\x9B.md", false},
      {"the settings file", "vesk.conf", true},
      {"the settings file behind a slash", "/vesk.conf", true},
      {"the settings file behind a dot element", "./vesk.conf", true},
      {"the settings file behind empty elements", "//vesk.conf", true},
      {"the settings file behind an element that goes back", "sub/../vesk.conf", true},
      {"the trash folder", ".trash", true},
      {"a note in the trash folder", ".trash/todo.md", true},
      {"a trash folder in a sub-folder", "sub/.trash/todo.md", true},
      {"the trash folder behind a dot element", "./.trash/todo.md", true},
      {"the sync record", ".vesk-sync", true},
      {"the sync record as a folder", ".vesk-sync/todo.md", true},
      {"the sync record in a sub-folder", "sub/.vesk-sync", true},
      {"NUL", std::string("a\0.md", 5), true},
      {"NUL at the end", std::string("a.md\0", 5), true},
      {"line feed", "a\n.md", true},
      {"carriage return", "a\r.md", true},
      {"tab", "a\tb.md", true},
      {"escape", "\x1b[2J.md", true},
      {"DEL", "a\x7F.md", true},
      {"a parent element", "../a.md", true},
      {"parent elements past the data directory", "../../etc/x.md", true},
      {"a parent element after a folder", "a/../../b.md", true},
      {"a parent element that stays inside", "a/../b.md", true},
      {"the data directory itself", "", true},
      {"the data directory behind a slash", "/", true},
      {"the data directory behind a dot", ".", true},
  };
  for (const StoreNameCase& c : cases) {
    // Only whether there is a problem is compared; the wording is left open.
    EXPECT_EQ(storeNameProblem(c.noteName).has_value(), c.refused) << c.what;
  }
}

TEST(CanonicalNoteName, IsThePathOfTheNoteFileBelowTheDataDirectory) {
  // Empty and "." elements are dropped and the rest is joined with single slashes: /./a///b.md
  // splits into "", ".", "a", "", "", "b.md" and leaves a/b.md. Without this, two spellings of one
  // file would pass for two notes. Dots count only when they are the whole element, so a..md stays
  // as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"todo.md", "todo.md"},
      {"/todo.md", "todo.md"},
      {"./todo.md", "todo.md"},
      {"//todo.md", "todo.md"},
      {"a//b.md", "a/b.md"},
      {"a/./b.md", "a/b.md"},
      {"/./a///b.md", "a/b.md"},
      {".md", ".md"},
      {"/.md", ".md"},
      {"a..md", "a..md"},
      {"sub/todo.md", "sub/todo.md"},
      {"my note.md", "my note.md"},
  };
  for (const auto& [typed, canonical] : cases) {
    EXPECT_EQ(canonicalNoteName(typed), canonical) << typed;
  }
}

}  // namespace
}  // namespace vesk
