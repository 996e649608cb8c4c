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

// Ends the program after an I/O error: writes "error: <what>: <reason of errno value err>"
// to standard error, removes the unfinished listing, and exits with status 1.
[[noreturn]] void FailIo(std::string_view what, int err);

}  // namespace console
