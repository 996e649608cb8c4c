// Our own options beside -c, -e and -s (-o, --skip-header and the long options
// of the region finders), and the warnings that name a mistake on the command
// line: offsets the hexadecimal reader does not read whole, and arguments that
// look like options and are not.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace cmdline {

// -o FILE: the listing's name instead of the dis_ name; "-" for standard output only.
inline std::string outputName;
// --skip-header: the ROM file's first 512 bytes (a copier header) are not loaded.
inline uint8_t skipHeader = 0;

// --map lorom|hirom|auto: the memory map the addresses are shown in; empty
// for the classic columns.
inline std::string mapName;
// --asm FILE: asar source instead of the listing; "-" for standard output.
inline std::string asmName;

// True for -o FILE with FILE "-".
bool ListingToStandardOutput();

// Reads our own options. Returns 0, or 2 after a usage message on standard
// error (an option that needs a value and has none).
int ReadOwnOptions();
// True when argument `index` is the value of one of our own options, which
// the option scan passes over.
bool IsOwnOptionValue(int index);
// True when the text names one of our own options.
bool IsOwnOption(std::string_view text);
// The index of the last argument that is exactly `option` (and no value of
// one of our options), or 0 for none.
int FindOption(std::string_view option);
// True when the option scan reads a script file: an argument that begins
// with "-s", as the scan sees it, and is no value of one of our options.
bool ScriptOptionGiven();

// Warns about every argument (1 on) that begins with "-" and does not mean
// what it looks like.
void WarnAboutDashArguments();
// Warns about argument 2 and, when taken as the end, argument 3, where the
// hexadecimal reader does not read them whole as a 32-bit number.
void WarnAboutRangeArguments();

}  // namespace cmdline
