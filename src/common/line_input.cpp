#include "common/line_input.h"

#include <unistd.h>

#include <cerrno>

#include "common/interrupt.h"

namespace vesk {
namespace {

constexpr std::size_t kTypicalLineRoom = 1024;

}  // namespace

std::string readInputLine() {
  // Waiting for an answer, nothing is under way that a signal should let finish first.
  const QuestionAsked asked(nullptr);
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
