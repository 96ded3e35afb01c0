/*
 * Keeps one rewritable status line on standard error and clears it before a report is printed. The
 * constructor registers eraseShownLine as the hook for that, show draws the line and sets the
 * shared flag, and the destructor erases the line and removes the hook.
 */
#include "commands/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "common/report.h"

namespace vesk {
namespace {

// Shared by the hook, which is given no object, and by show; it keeps a repeated erase from
// writing anything.
bool lineShown = false;

void eraseShownLine() {
  if (!lineShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  lineShown = false;
}

std::size_t terminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string progressText(const char* verb, std::size_t done, std::size_t total,
                         const std::string& noteName, std::size_t width) {
  std::string text = std::string(verb) + " " + std::to_string(done) + "/" + std::to_string(total) +
                     ": " + noteName;
  // One column is kept free so the cursor never wraps to a new line.
  if (width > 0 && text.size() >= width) {
    // Steps back over UTF-8 continuation bytes so no character is split: width 10 starts at 9, and
    // if bytes 8 and 9 form one character, the text ends at 8.
    std::size_t cut = width - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

ProgressLine::ProgressLine(const char* verb) : verb_(verb), enabled_(isatty(STDERR_FILENO) == 1) {
  if (enabled_) setBeforeReportHook(eraseShownLine);
}

ProgressLine::~ProgressLine() {
  erase();
  if (enabled_) setBeforeReportHook(nullptr);
}

void ProgressLine::show(std::size_t done, std::size_t total, const std::string& noteName) {
  if (!enabled_) return;
  std::fputs("\r\033[K", stderr);
  std::fputs(progressText(verb_, done, total, noteName, terminalWidth()).c_str(), stderr);
  std::fflush(stderr);
  lineShown = true;
}

void ProgressLine::erase() {
  if (enabled_) eraseShownLine();
}

}  // namespace vesk
