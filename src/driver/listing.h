// The listing: lines are appended one at a time, streamed in large blocks into
// a temporary file in the working directory, and given the listing's name when
// the run ends. With the echo on, each line also goes to standard output the
// moment it is made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace listing {

inline constexpr uint32_t kMaxLines = 0x800000;

inline uint32_t lineCount = 0;
inline uint8_t echoToConsole = 0;

// Opens the temporary file that collects the lines of the listing called name.
void Open(const std::string& name);
// Room for a line of up to maxText bytes; the producer writes the text there
// and hands the end of the text to EndLine. When the listing already holds
// kMaxLines lines the program stops here (with the lines made so far written).
char* BeginLine(size_t maxText);
// Completes the line begun by BeginLine: adds the line end, counts it, echoes it.
void EndLine(char* textEnd);
// Writes out the rest, flushes standard output and gives the file its final name.
void Finish();
// Removes the unfinished temporary file, if any (used when the program fails).
void Discard();

}  // namespace listing
