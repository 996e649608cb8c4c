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

// "--help" when -h or --help, "--version" when --version stands anywhere
// (the first of them wins; the value of one of our options does not count);
// "" when none does.
std::string_view HelpOrVersion();
// Refuses an argument that begins with "--" and is none of our options (nor
// the value of one, nor a file name after -e or -s): returns 2 after
// 'error: unknown option "--trac" (did you mean --trace?)', or 0.
int CheckUnknownOptions();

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
// When the range is not used: warns about argument 2 if it begins with "-"
// and nothing reads it (WarnAboutDashArguments leaves that argument out, as
// the range's warning says what becomes of it when the range is used).
void WarnAboutStartArgument();
// Warns about argument 2 and, when taken as the end, argument 3, where the
// hexadecimal reader does not read them whole as a 32-bit number.
void WarnAboutRangeArguments();

}  // namespace cmdline
