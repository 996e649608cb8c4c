// The listing: lines are appended one at a time, streamed in large blocks into
// a temporary file beside the file that takes the listing (the working
// directory, where -o says, or where a symbolic link of that name points),
// and given its name when the run ends; streamed in place to a device, FIFO
// or stream that the name holds (see outfile); with -o -, streamed to standard
// output instead. With the echo on, the lines also go to standard output,
// ahead of anything written there after them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace listing {


inline constexpr uint32_t kMaxLines = 0x800000;

inline uint32_t lineCount = 0;
inline uint8_t echoToConsole = 0;

// Opens the temporary file that collects the lines of the listing called name
// ("-": standard output is the listing).
void Open(const std::string& name);
// Room for a line of up to maxText bytes; the producer writes the text there
// and hands the end of the text to EndLine. When the listing already holds
// kMaxLines lines the program stops here (with the lines made so far written).
char* BeginLine(size_t maxText);
// Completes the line begun by BeginLine: adds the line end and counts it.
void EndLine(char* textEnd);
// The same for loops that make many lines at a time: room for `count` lines of
// up to maxText bytes each, each followed by its CR LF, at the returned
// position; count is at least 1 and never more than the listing has room for.
// Like BeginLine it stops the program when the listing is full.
char* BeginLines(size_t maxText, uint32_t& count);
// Completes the `made` lines written since BeginLines, each with its own line
// end, up to end; counts them.
void EndLines(char* end, uint32_t made);
// Parts of the listing made away from the block, on helper threads (see
// crew), when the listing is written in the background (InBackground: more
// than one thread, no echo). BeginPart takes the room for a part of up to
// `bytes` bytes and `lines` lines at the listing's end, after everything begun
// before it, and counts its lines: the caller knows them, and has made sure
// the listing has room for them. Waits while every part is in use. The part's
// maker hands it over with EndPart, from any thread, in any order; it is
// written once it and every part before it are made.
bool InBackground();
// The parts: how many there may be (as many are used as can be at work at
// once: the helpers' and two), and the room each has without growing.
inline constexpr unsigned kParts = 12;
inline constexpr size_t kPartBytes = size_t{1} << 20;
char* BeginPart(size_t bytes, uint32_t lines, unsigned& part);
void EndPart(unsigned part, size_t size);
// The echo: the lines made wait in the block and reach standard output from
// there, a block at a time, without a copy: a message on standard output and
// a flush of it take them first (see console), so lines and messages keep
// their order. Hands over the lines made since the last call; size 0 when
// there are none or the echo is off.
void TakeUnechoed(const char*& data, size_t& size);
// Writes out the rest, flushes standard output and gives the file its final name.
void WriteListingFile();
// Removes the unfinished temporary file, if any (used when the program fails).
void Discard();
// The same from a signal handler: only the file's removal, nothing else.
void RemoveTemporary();

}  // namespace listing
