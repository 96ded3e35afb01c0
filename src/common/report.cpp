#include "common/report.h"

#include <cstdio>

namespace vesk {
namespace {

void (*beforeReport)() = nullptr;

void printLine(const char* prefix, const std::string& message) {
  std::fflush(stdout);
  if (beforeReport != nullptr) beforeReport();
  std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
  std::fflush(stderr);
}

}  // namespace

void reportError(const std::string& message) { printLine("Error: ", message); }
void reportWarning(const std::string& message) { printLine("Warning: ", message); }
void reportNotice(const std::string& message) { printLine("", message); }
void setBeforeReportHook(void (*hook)()) { beforeReport = hook; }

}  // namespace vesk
