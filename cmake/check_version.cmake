# Checks that the version of the program is the same everywhere it is written down: CMake's
# project() declares it, and the manual page and the Debian package's changelog must name it too.
#   cmake -DSOURCE_DIR=<checkout> -P cmake/check_version.cmake
if(NOT DEFINED SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

file(STRINGS ${SOURCE_DIR}/CMakeLists.txt project_line REGEX "^project\\(vesk VERSION ")
string(REGEX REPLACE "^project\\(vesk VERSION ([^ )]+).*" "\\1" version "${project_line}")
if(version STREQUAL "")
  message(FATAL_ERROR "no project(vesk VERSION ...) in ${SOURCE_DIR}/CMakeLists.txt")
endif()

file(STRINGS ${SOURCE_DIR}/debian/changelog changelog_line LIMIT_COUNT 1)
string(REGEX REPLACE "^vesk \\(([^)]*)\\).*" "\\1" changelog_version "${changelog_line}")
file(STRINGS ${SOURCE_DIR}/doc/vesk.1 manual_line REGEX "^\\.Dq vesk [0-9]")
string(REGEX REPLACE "^\\.Dq vesk ([^ ]+).*" "\\1" manual_version "${manual_line}")

set(mismatches "")
if(NOT changelog_version STREQUAL version)
  string(APPEND mismatches "\n  debian/changelog: '${changelog_version}'")
endif()
if(NOT manual_version STREQUAL version)
  string(APPEND mismatches "\n  doc/vesk.1 (the --version item): '${manual_version}'")
endif()
if(mismatches)
  message(FATAL_ERROR "the project version is ${version}, but:${mismatches}")
endif()
message(STATUS "version ${version} agrees in CMakeLists.txt, debian/changelog and doc/vesk.1")
