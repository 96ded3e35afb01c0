/*
 * Prints problem lines on standard error and remembers the first failure of standard output.
 * Before a line is printed, standard output is flushed and then the hook runs, so earlier output
 * comes first and the hook can clear the terminal line. Reasons given to reportErrorOnce silence
 * later errors and warnings that repeat them, but not notices.
 */
#include "common/report.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk {
namespace {

void (*beforeReport)() = nullptr;
int firstOutputError = 0;
std::vector<std::string> saidOnce;

// Whether a message passes on, after its own words, a reason said once already.
bool passesOnSaidReason(const std::string& message) {
  for (const std::string& reason : saidOnce) {
    const std::string passed = ": " + reason;
    for (std::size_t at = message.find(passed); at != std::string::npos;
         at = message.find(passed, at + 1)) {
      // The reason must fill its part of the message: after "no key" was said, "a.md: no key;
      // skipped" matches, but "a.md: no key file" does not.
      const std::size_t end = at + passed.size();
      if (end == message.size() || message[end] == ';') return true;
    }
  }
  return false;
}

void printLine(const char* prefix, const std::string& message) {
  flushOutput();
  if (beforeReport != nullptr) beforeReport();
  std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
  std::fflush(stderr);
}

}  // namespace

void flushOutput() {
  if (std::fflush(stdout) != 0 && firstOutputError == 0) firstOutputError = errno;
}

int outputError() {
  flushOutput();
  // An earlier write may have failed outside flushOutput; the stream's error flag still shows it,
  // though its errno is lost.
  if (firstOutputError == 0 && std::ferror(stdout)) firstOutputError = EIO;
  return firstOutputError;
}

void reportError(const std::string& message) {
  if (!passesOnSaidReason(message)) printLine("Error: ", message);
}
void reportWarning(const std::string& message) {
  if (!passesOnSaidReason(message)) printLine("Warning: ", message);
}

void reportErrorOnce(const std::string& reason) {
  printLine("Error: ", reason);
  saidOnce.push_back(reason);
}
void reportNotice(const std::string& message) { printLine("", message); }
void setBeforeReportHook(void (*hook)()) { beforeReport = hook; }

void beforeOwnLine() {
  flushOutput();
  if (beforeReport != nullptr) beforeReport();
}

}  // namespace vesk
