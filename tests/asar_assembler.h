// A small assembler of asar 1.91 source for the tests: SuperFX and 65816
// statements spelled as the measured tables in tests/fixtures/asar say (read at
// run time, not restated here), the directives a byte-exact rebuild uses, and
// labels resolved in a second pass. It lets a test reassemble what the --asm
// writer produced and compare the bytes with the ROM, without asar itself.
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
