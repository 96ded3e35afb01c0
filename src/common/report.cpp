#include "common/report.h"

#include <cerrno>
#include <cstdio>

namespace vesk {
namespace {

void (*beforeReport)() = nullptr;
int firstOutputError = 0;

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
  if (firstOutputError == 0 && std::ferror(stdout)) firstOutputError = EIO;
  return firstOutputError;
}

void reportError(const std::string& message) { printLine("Error: ", message); }
void reportWarning(const std::string& message) { printLine("Warning: ", message); }
void reportNotice(const std::string& message) { printLine("", message); }
void setBeforeReportHook(void (*hook)()) { beforeReport = hook; }

void beforeOwnLine() {
  flushOutput();
  if (beforeReport != nullptr) beforeReport();
}

}  // namespace vesk
