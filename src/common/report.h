#pragma once

#include <string>

namespace vesk {

// The only places that print problems: one line on standard error each.
void reportError(const std::string& message);    // "Error: " + message
void reportWarning(const std::string& message);  // "Warning: " + message
void reportNotice(const std::string& message);   // the message alone, e.g. that vesk waits

// Flushes standard output; the reason of the first write to it that failed is kept for the end
// of the run (0 when none failed).
void flushOutput();
int outputError();

// Called before a problem line is printed, e.g. to erase a progress line on the terminal.
void setBeforeReportHook(void (*hook)());
// Makes way for a line of its own on the terminal, a question say: standard output flushed and
// the progress line erased.
void beforeOwnLine();

}  // namespace vesk
