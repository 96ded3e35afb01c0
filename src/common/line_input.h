#pragma once

#include <string>

namespace vesk {

// Reads one line from standard input: up to and including the next line feed, or up to the end of
// the input. It reads byte by byte so that nothing after the line is consumed: the next question
// finds the next line even when several answers were piped in at once. Read errors end the line.
std::string readInputLine();

}  // namespace vesk
