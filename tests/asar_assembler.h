// A small assembler of asar 1.91 source for the tests: SuperFX and 65816
// statements spelled as the measured tables in tests/fixtures/asar say (read at
// run time, not restated here), the directives a byte-exact rebuild uses, and
// labels resolved in a second pass. It lets a test reassemble what the --asm
// writer produced and compare the bytes with the ROM, without asar itself.
//
// It runs as `asar --fix-checksum=off --no-title-check` would: no header
// checksum is written and any base is patched. It stops at a bank border as
// asar does, and on any error returns base untouched (a new file empty).
// Not taken (refused as unknown): macros, incsrc/incbin, if/while, namespaces,
// struct, pushpc/pullpc, warnpc/assert/print, table files, freespace, math
// functions and the operators other than + - * / and parentheses, `arch`
// other than 65816 and superfx, a write before the first org, and under lorom
// an address below $8000 in any bank. Choices where asar was not measured: an
// unsuffixed 65816 operand that is a label takes the one size the instruction
// has, else is refused; `move rN,#x` is `ibt` for -128..127, `move rN,(x)` the
// short form for 0..255, and a name is never the short form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asar_test {

struct Tassembled {
  std::vector<uint8_t> bytes;        // the output file as asar leaves it
  std::vector<uint8_t> written;      // 1 where a statement wrote the byte
  std::vector<std::string> errors;   // "line N: ..." for each refused statement
};

// Assembles source as asar 1.91 would into a copy of base (the ROM a patch goes over; empty for a new file).
Tassembled Assemble(std::string_view source, const std::vector<uint8_t>& base);

}  // namespace asar_test
