// Output files other than the listing's own stream: a whole text written at
// once under its name, and the check that an output never names an input.
#pragma once
#include <string>
#include <string_view>

namespace outfile {

// Writes text as the whole of the file at path. Written beside its place and
// renamed into it, so that a failed write leaves any older file of that name
// as it was. A failure ends the program with "error: <what>: <reason>".
void WriteWholeFile(const std::string& path, std::string_view text, std::string_view what);

// Checks that the output named by `option` (its text as the user typed it,
// e.g. "-o") at path is none of the run's inputs; returns 0, or 2 after the
// error on standard error.
int CheckOutputName(std::string_view option, const std::string& path);

}  // namespace outfile
