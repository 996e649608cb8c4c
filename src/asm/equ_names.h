// The EQU file's names in the asar source: the names that the listing gives
// SuperFX memory operands become `NAME = $XXXX` definitions, and the operands
// use them, where asar can take the name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asar_source {

struct Tequ_definition {
  std::string name;
  uint16_t value;
};

// Chooses the names from the EQU table (the last line for a value wins, as
// in the listing). A name is left out, and its operands keep their number,
// where asar would read it otherwise: not a plain label name (letters,
// digits, "_", not first a digit; at most 200 of them), a register or
// accumulator name, a mnemonic or directive, one of the source's own label
// names, or one name for two values. Returns the
// definitions in the EQU file's order.
std::vector<Tequ_definition> PrepareEquNames();

// True for a word asar reads as a directive or a mnemonic (any case), which a
// line that defines a name must not begin with.
bool IsAsarWord(std::string_view name);

// True when the source defines the name that the listing gives this value.
bool IsNamedValue(uint16_t value);

}  // namespace asar_source
