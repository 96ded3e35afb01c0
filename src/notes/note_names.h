#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr const char* kSettingsFileName = "vesk.conf";
inline constexpr const char* kTrashFolderName = ".trash";
inline constexpr const char* kSyncRecordName = ".vesk-sync";

// The note name for a name typed on the command line: the name with ".md" appended unless it ends
// so already; nothing for a rejected name: one holding "..", the settings file's name, or a name
// that storeNameProblem refuses (a control byte, a trash or sync record element).
std::optional<std::string> noteNameFor(const std::string& typedName);

// The name of a note as its file below the data directory has it, however it was typed:
// "/todo.md", "./todo.md" and "todo.md" are "todo.md", "a//b.md" is "a/b.md" (pure). One note
// has one name in the sync record and in the store.
std::string canonicalNoteName(std::string_view noteName);

// Why a note name that a remote listing gave must not become a local file, or nothing when it
// may. The listing has already skipped names with a ".." element. Refused: a name whose local
// file would be the settings file, one holding a control byte anywhere (a NUL would cut the path
// short), and one with an element that is the trash folder or the sync record (pure).
std::optional<std::string> storeNameProblem(std::string_view noteName);

// The note's local file: the data directory joined with the note name, cleaned.
std::string localPathOf(const std::string& noteName);

}  // namespace vesk
