#pragma once

namespace vesk {

// The built-in endpoints. Each can be replaced in the settings file (GIT_API, vesk_URL).
inline constexpr const char* kGitHubApiBase = "https://api.github.com";
inline constexpr const char* kKoofrWebDavRoot = "https://app.koofr.net/dav/Koofr";
inline constexpr const char* kDialogueFolder = "/vesk";
inline constexpr const char* kDefaultFolder = "/notes";

}  // namespace vesk
