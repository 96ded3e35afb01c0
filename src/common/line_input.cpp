#include "common/line_input.h"

#include <unistd.h>

#include <cerrno>

namespace vesk {

std::string readInputLine() {
  std::string line;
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
