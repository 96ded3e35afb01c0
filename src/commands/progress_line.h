#pragma once

#include <cstddef>
#include <string>

namespace vesk {

// A one-line progress display on standard error, rewritten in place; shown only when standard
// error is a terminal, and erased before any other line is printed there.
class ProgressLine {
 public:
  // `verb` leads the line: "Pulling 3/10: todo.md".
  explicit ProgressLine(const char* verb);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(std::size_t done, std::size_t total, const std::string& noteName);
  void erase();

 private:
  const char* verb_;
  bool enabled_;
};

// The text of the progress line, cut to `width` columns (pure).
std::string progressText(const char* verb, std::size_t done, std::size_t total,
                         const std::string& noteName, std::size_t width);

}  // namespace vesk
