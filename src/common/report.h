#pragma once

#include <string>

namespace vesk {

// The only places that print problems: one line on standard error each.
void reportError(const std::string& message);    // "Error: " + message
void reportWarning(const std::string& message);  // "Warning: " + message
void reportNotice(const std::string& message);   // the message alone, e.g. that vesk waits

// "Error: " + reason, said once for the whole run: a later error or warning that only passes the
// same reason on ("could not pull a.md: REASON", "...: REASON; ...") is not printed, since this
// line said it already (a wrong passphrase is one line, not one per note).
void reportErrorOnce(const std::string& reason);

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
