/*
 * Checks the settings file in both directions: parseSettings reads key=value lines, formatSettings
 * writes them, and settingsFileHolds tells whether written values would be read back unchanged.
 * Cases list just the settings that matter as pairs of member pointer and value, and settingsWith
 * turns them into a full Settings object to compare or to write. PrintTo stands in vesk itself and
 * not in the unnamed namespace, because GoogleTest finds it through the namespace of Settings.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Shows every setting when a comparison fails.
void PrintTo(const Settings& settings, std::ostream* out) {
  *out << "{GIT_TOKEN=" << testing::PrintToString(settings.GIT_TOKEN)
       << " GIT_OWNER=" << testing::PrintToString(settings.GIT_OWNER)
       << " GIT_REPO=" << testing::PrintToString(settings.GIT_REPO)
       << " GIT_API=" << testing::PrintToString(settings.GIT_API)
       << " vesk_URL=" << testing::PrintToString(settings.vesk_URL)
       << " vesk_USER=" << testing::PrintToString(settings.vesk_USER)
       << " vesk_PASS=" << testing::PrintToString(settings.vesk_PASS)
       << " vesk_PATH=" << testing::PrintToString(settings.vesk_PATH) << "}";
}

namespace {

using SettingValues = std::vector<std::pair<std::string Settings::*, std::string>>;

// Settings with only the named ones set, so each case states just what it expects.
Settings settingsWith(const SettingValues& values) {
  // Settings that are not named keep their default values. The pairs are applied in order, so a
  // member listed twice would end with its later value.
  Settings settings;
  for (const auto& [member, value] : values) settings.*member = value;
  return settings;
}

// An empty expected list means that the text must leave a default Settings object, so it also
// covers lines that are skipped and values that end up empty.
struct ParseCase {
  const char* what;
  std::string fileText;
  SettingValues expected;
};

// The results fix an order of steps for a line: cut at the first "#", split at the first "=", trim
// both sides, then strip quotes from the ends of the value without trimming again. So ' a " with
// blanks around it is trimmed to the quotes and then gives " a " with its inner blanks, and "a#b"
// in quotes is cut to a quote and a, which leaves a. Unknown keys and lines without "=" are passed
// over, and a later line for a key replaces the earlier one, even with nothing.
TEST(ParseSettings, ReadsKeyValueLines) {
  // Together with the ten bytes of "vesk_PASS=" this fills a line to exactly the limit, 65525 + 10
  // = 65535 bytes, so one more byte in a case goes over it. The line feed is not counted.
  const std::string longValue(kMaxSettingsLineBytes - std::string("vesk_PASS=").size(), 'x');
  // One byte less leaves room for a carriage return, which does count towards the limit: 10 +
  // 65524 + 1 = 65535.
  const std::string shorterValue = longValue.substr(1);
  const std::vector<ParseCase> cases = {
      {"empty file", "", {}},
      {"blank and comment lines only", "\n  \n# GIT_TOKEN=t\n\t # vesk_USER=u\n\n", {}},
      {"all eight keys",
       "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=http://127.0.0.1:9/api\n"
       "vesk_URL=https://h/dav\nvesk_USER=u\nvesk_PASS=p\nvesk_PATH=/n\n",
       {{&Settings::GIT_TOKEN, "t"},
        {&Settings::GIT_OWNER, "o"},
        {&Settings::GIT_REPO, "r"},
        {&Settings::GIT_API, "http://127.0.0.1:9/api"},
        {&Settings::vesk_URL, "https://h/dav"},
        {&Settings::vesk_USER, "u"},
        {&Settings::vesk_PASS, "p"},
        {&Settings::vesk_PATH, "/n"}}},
      {"last line without a line feed",
       "GIT_OWNER=o\nGIT_REPO=r",
       {{&Settings::GIT_OWNER, "o"}, {&Settings::GIT_REPO, "r"}}},
      {"blanks around key and \"=\", trailing comment",
       "  GIT_OWNER = alice  # me\n",
       {{&Settings::GIT_OWNER, "alice"}}},
      {"\"#\" cuts a value, then trimmed", "vesk_PASS=ab  #cd\n", {{&Settings::vesk_PASS, "ab"}}},
      {"\"#\" cuts inside quotes too", "vesk_PASS=\"a#b\"\n", {{&Settings::vesk_PASS, "a"}}},
      {"\"#\" right after \"=\" leaves it empty", "GIT_REPO=x\nGIT_REPO=#x\n", {}},
      {"\"=\" inside a value stays", "vesk_PASS=a=b==c=\n", {{&Settings::vesk_PASS, "a=b==c="}}},
      {"value starting with \"=\"", "vesk_PASS==x\n", {{&Settings::vesk_PASS, "=x"}}},
      {"single quotes", "GIT_REPO='x'\n", {{&Settings::GIT_REPO, "x"}}},
      {"double quotes", "GIT_REPO=\"x\"\n", {{&Settings::GIT_REPO, "x"}}},
      {"any mix of quotes, unpaired", "GIT_REPO=\"\"x'\n", {{&Settings::GIT_REPO, "x"}}},
      {"one quote on one side only",
       "GIT_REPO='x\nGIT_OWNER=y\"\n",
       {{&Settings::GIT_REPO, "x"}, {&Settings::GIT_OWNER, "y"}}},
      {"blanks inside quotes stay", "vesk_PATH=\" /n \"\n", {{&Settings::vesk_PATH, " /n "}}},
      {"blanks between quote and text stay",
       "vesk_PATH= ' a \" \n",
       {{&Settings::vesk_PATH, " a "}}},
      {"quotes inside a value stay", "vesk_PASS=a'b\"c\n", {{&Settings::vesk_PASS, "a'b\"c"}}},
      {"only quotes", "vesk_PASS=\"'\"\n", {}},
      {"CR LF line ends",
       "GIT_TOKEN=t\r\nGIT_OWNER=o\r\nGIT_REPO=r\r",
       {{&Settings::GIT_TOKEN, "t"}, {&Settings::GIT_OWNER, "o"}, {&Settings::GIT_REPO, "r"}}},
      {"later line wins", "GIT_REPO=a\nGIT_REPO=b\n", {{&Settings::GIT_REPO, "b"}}},
      {"later empty value empties", "GIT_REPO=a\nGIT_REPO=\n", {}},
      {"keys are case-sensitive", "git_token=t\nGit_Owner=o\nVESK_URL=u\nvesk_url=u\n", {}},
      {"line without \"=\" skipped",
       "GIT_TOKEN t\nGIT_OWNER\nGIT_REPO=r\n",
       {{&Settings::GIT_REPO, "r"}}},
      {"line beginning with \"=\"", "=GIT_TOKEN=t\n = x\n", {}},
      {"byte-order mark stays in the first key",
       "\xEF\xBB\xBFGIT_TOKEN=t\nGIT_OWNER=o\n",
       {{&Settings::GIT_OWNER, "o"}}},
      {"vertical tab and form feed trimmed", "\v\fGIT_REPO=r\f\v\n", {{&Settings::GIT_REPO, "r"}}},
      {"U+00A0, U+0085 and U+3000 trimmed everywhere",
       "\xC2\xA0GIT_OWNER\xC2\x85=\xE3\x80\x80 alice\xC2\xA0\xC2\x85\n",
       {{&Settings::GIT_OWNER, "alice"}}},
      {"U+3000 before a comment", "\xE3\x80\x80# GIT_OWNER=o\n", {}},
      {"wide white space inside a value stays",
       "vesk_PASS=a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\n",
       {{&Settings::vesk_PASS,
         "a\xC2\xA0"
         "b\xE3\x80\x80"
         "c"}}},
      // à is C3 A0 and Å is C3 85: they share a last byte with U+00A0 and U+0085.
      {"letters ending in A0 or 85 are not white space",
       "GIT_OWNER=\xC3\xA0\nGIT_REPO=\xC3\x85\n",
       {{&Settings::GIT_OWNER, "\xC3\xA0"}, {&Settings::GIT_REPO, "\xC3\x85"}}},
      {"65535-byte line is read",
       "vesk_PASS=" + longValue + "\nGIT_REPO=r\n",
       {{&Settings::vesk_PASS, longValue}, {&Settings::GIT_REPO, "r"}}},
      {"65535 bytes counting its CR is read",
       "vesk_PASS=" + shorterValue + "\r\nGIT_REPO=r\n",
       {{&Settings::vesk_PASS, shorterValue}, {&Settings::GIT_REPO, "r"}}},
      {"65536-byte line stops the reading",
       "GIT_OWNER=o\nvesk_PASS=" + longValue + "x\nGIT_REPO=r\n",
       {{&Settings::GIT_OWNER, "o"}}},
      {"65536 bytes counting its CR stops the reading",
       "GIT_OWNER=o\r\nvesk_PASS=" + longValue + "\r\nGIT_REPO=r\r\n",
       {{&Settings::GIT_OWNER, "o"}}},
      {"long last line without line feed",
       "GIT_OWNER=o\nvesk_PASS=" + longValue + "x",
       {{&Settings::GIT_OWNER, "o"}}},
      {"long comment line stops the reading too",
       "GIT_OWNER=o\n#" + std::string(kMaxSettingsLineBytes, '#') + "\nGIT_REPO=r\n",
       {{&Settings::GIT_OWNER, "o"}}},
  };
  // Whole objects are compared, so a case also fails if the text sets something that it does not
  // list. For a line that is too long, this shows that earlier settings stay and that GIT_REPO on
  // the line after it is no longer read.
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseSettings(c.fileText), settingsWith(c.expected)) << c.what;
  }
}

struct FormatCase {
  const char* what;
  SettingValues settings;
  const char* fileText;
};

// A token or a token command selects the GitHub form; without either the WebDAV form is written,
// even if owner and repository are set. The settings of the other form are left out, and so is
// GIT_API in both, so writing does not keep them. A command line follows the line of its secret,
// and an empty secret loses its own line when a command is there to replace it. Values are written
// without quoting or escaping, which is why settingsFileHolds is needed.
TEST(FormatSettings, WritesOneFormByTheToken) {
  const FormatCase cases[] = {
      {"GitHub form: three lines, no GIT_API, no WebDAV settings",
       {{&Settings::GIT_TOKEN, "ghp_x"},
        {&Settings::GIT_OWNER, "alice"},
        {&Settings::GIT_REPO, "notes"},
        {&Settings::GIT_API, "http://127.0.0.1:9/api"},
        {&Settings::vesk_URL, "https://h/dav"},
        {&Settings::vesk_USER, "u"},
        {&Settings::vesk_PASS, "p"},
        {&Settings::vesk_PATH, "/n"}},
       "GIT_TOKEN=ghp_x\nGIT_OWNER=alice\nGIT_REPO=notes\n"},
      {"GitHub form with empty owner and repository",
       {{&Settings::GIT_TOKEN, "t"}},
       "GIT_TOKEN=t\nGIT_OWNER=\nGIT_REPO=\n"},
      {"WebDAV form: four lines, no GitHub settings",
       {{&Settings::GIT_OWNER, "alice"},
        {&Settings::GIT_REPO, "notes"},
        {&Settings::GIT_API, "http://127.0.0.1:9/api"},
        {&Settings::vesk_URL, "https://app.koofr.net/dav/Koofr"},
        {&Settings::vesk_USER, "ann@example.org"},
        {&Settings::vesk_PASS, "secret"},
        {&Settings::vesk_PATH, "/vesk"}},
       "vesk_URL=https://app.koofr.net/dav/Koofr\nvesk_USER=ann@example.org\n"
       "vesk_PASS=secret\nvesk_PATH=/vesk\n"},
      {"WebDAV form when nothing is set", {}, "vesk_URL=\nvesk_USER=\nvesk_PASS=\nvesk_PATH=\n"},
      {"values written as held: blanks, quotes, \"#\", \"=\"",
       {{&Settings::vesk_USER, " u "},
        {&Settings::vesk_PASS, "'a#b=c\""},
        {&Settings::vesk_PATH, "my notes"}},
       "vesk_URL=\nvesk_USER= u \nvesk_PASS='a#b=c\"\nvesk_PATH=my notes\n"},
      {"a token command stands for the token",
       {{&Settings::GIT_TOKEN_CMD, "pass show github"},
        {&Settings::GIT_OWNER, "alice"},
        {&Settings::GIT_REPO, "notes"}},
       "GIT_TOKEN_CMD=pass show github\nGIT_OWNER=alice\nGIT_REPO=notes\n"},
      {"a token and its command: both kept",
       {{&Settings::GIT_TOKEN, "t"}, {&Settings::GIT_TOKEN_CMD, "c"}},
       "GIT_TOKEN=t\nGIT_TOKEN_CMD=c\nGIT_OWNER=\nGIT_REPO=\n"},
      {"a password command in place of the password",
       {{&Settings::vesk_URL, "https://h/dav"},
        {&Settings::vesk_USER, "u"},
        {&Settings::vesk_PASS_CMD, "secret-tool lookup koofr vesk"},
        {&Settings::vesk_PATH, "/n"}},
       "vesk_URL=https://h/dav\nvesk_USER=u\nvesk_PASS_CMD=secret-tool lookup koofr vesk\n"
       "vesk_PATH=/n\n"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(formatSettings(settingsWith(c.settings)), c.fileText) << c.what;
  }
}

// The settings are judged in the form that formatSettings would choose for them, so the same value
// can pass or fail depending on whether a token is set.
struct HoldsCase {
  const char* what;
  SettingValues settings;
  bool holds;
};

// A value fails if reading would change it. "p#1" would come back as "p", "'u" as "u", and a
// command that ends in a quote would lose that quote, while quotes, blanks and "=" in the middle
// do no harm. An owner of "a#b" passes here because there is no token, so the WebDAV form is used
// and the owner is not written at all.
TEST(SettingsFileHolds, OnlyWhatReadsBackUnchanged) {
  // The line feed case shows a value spilling into another setting: the password would be written
  // as two lines, and the second would be read as vesk_USER=x, replacing the user written before
  // it. In the last case the key's ten bytes push a value of 65535 bytes over the line limit, so
  // reading would stop there.
  const HoldsCase cases[] = {
      {"plain GitHub answers",
       {{&Settings::GIT_TOKEN, "ghp_x"},
        {&Settings::GIT_OWNER, "alice"},
        {&Settings::GIT_REPO, "notes"}},
       true},
      {"\"=\", blanks and quotes inside a value",
       {{&Settings::vesk_USER, "u"}, {&Settings::vesk_PASS, "a=b c'd\"e"}},
       true},
      {"empty values", {}, true},
      {"a GitHub setting the WebDAV form does not write", {{&Settings::GIT_OWNER, "a#b"}}, true},
      {"\"#\" in the password",
       {{&Settings::vesk_USER, "u"}, {&Settings::vesk_PASS, "p#1"}},
       false},
      {"\"#\" in the token", {{&Settings::GIT_TOKEN, "#t"}}, false},
      {"\"#\" in a command", {{&Settings::GIT_TOKEN_CMD, "pass x # mine"}}, false},
      {"a quote at the start", {{&Settings::vesk_USER, "'u"}}, false},
      {"a double quote at the end", {{&Settings::vesk_PASS, "p\""}}, false},
      {"a command ending in a quote", {{&Settings::vesk_PASS_CMD, "pass show 'koofr'"}}, false},
      {"a blank at the start", {{&Settings::GIT_TOKEN, " t"}}, false},
      {"a no-break space at the end", {{&Settings::vesk_PATH, "/n\xC2\xA0"}}, false},
      {"a line feed inside", {{&Settings::vesk_PASS, "a\nvesk_USER=x"}}, false},
      {"a line too long to read back",
       {{&Settings::vesk_PASS, std::string(kMaxSettingsLineBytes, 'x')}},
       false},
  };
  for (const HoldsCase& c : cases) {
    EXPECT_EQ(settingsFileHolds(settingsWith(c.settings)), c.holds) << c.what;
  }
}

}  // namespace
}  // namespace vesk
