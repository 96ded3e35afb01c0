#include "common/line_input.h"

#include <unistd.h>

#include <cerrno>

namespace vesk {
namespace {

constexpr std::size_t kTypicalLineRoom = 1024;

}  // namespace

std::string readInputLine() {
  std::string line;
  // Room for any answer typed, so that a secret's bytes are not left behind by a reallocation.
  line.reserve(kTypicalLineRoom);
  char byte = 0;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    line += byte;
    if (byte == '\n') break;
  }
  return line;
}

}  // namespace vesk
