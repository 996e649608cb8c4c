// Standard output, buffered in large blocks. Echoed listing lines wait in the
// listing's block; a message and a flush take them first, so that lines and
// messages keep their order. Every line ends in CR LF.
#pragma once
#include <string_view>

namespace console {

// Writes one line (text, then CR LF).
void Line(std::string_view text);
// Writes raw bytes; the caller supplies any line end.
void Write(const char* data, size_t size);
// Writes what is buffered; a failed write ends the program (see Fail).
void Flush();
// Writes what is buffered and reports whether every write succeeded; never ends the program.
bool TryFlush();

// The classic messages of the description files' readers and "ROM not
// found!": one line on standard output, or on standard error (ending in LF)
// when reportsToStandardError is set because standard output carries the
// listing itself (-o -).
inline bool reportsToStandardError = false;
void Report(std::string_view text);

// Our own messages, apart from the listing: "warning: " + text as one line on
// standard error, after everything written to standard output before it.
void Warning(std::string_view text);
// The same with "error: "; the caller decides how the program ends.
void Error(std::string_view text);

// Ends the program after an I/O error: writes "error: <what>: <reason of errno value err>"
// to standard error, removes the unfinished listing, and exits with status 1.
[[noreturn]] void FailIo(std::string_view what, int err);

}  // namespace console
