// Names from symbol files and the register table in the asar source: a name at
// an instruction start that has a label takes the label's place, and every
// other name an operand uses becomes a `NAME = $XXXXXX` definition. A name is
// written only where it makes the same bytes as the number, so the source
// still rebuilds the ROM exactly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asar_source {

struct Tsymbol_definition {
  std::string name;
  uint32_t value;
  int digits;  // 4 for a SuperFX RAM name, else 6
};

// Chooses the source's spelling of every name (characters asar does not take
// as "_", a digit first or a name asar reads otherwise prefixed with "_"; one
// name for two addresses: the first address keeps it) and forgets which were
// used. `taken` are names the source defines already (the EQU file's).
// Returns the number of names rewritten.
uint32_t PrepareSymbolNames(const std::vector<std::string>& taken);

// The longest name PrepareSymbolNames spelled (0 with none).
size_t LongestName();

// The label name for an instruction start at image offset `offset`, or empty
// when no name stands there; it lasts until the names are spelled again.
std::string_view LabelName(int32_t offset);

// Writes the name (NAME or NAME+N) of the place `key` where the name's value
// masked by `mask` (0xFFFF for a 16-bit operand, 0xFFFFFF for a long one,
// 0xFFFFFFFF for exactly) is `value`, and notes it as used; returns out
// unchanged where no name makes that value. Threads may call it at once once
// the names' index is made (symbols::Seal).
char* OperandName(char* out, uint32_t key, uint32_t value, uint32_t mask);

// The names operands used that no label line defines, ordered by value.
// labelAt says whether a label line is written at an image offset.
std::vector<Tsymbol_definition> UsedDefinitions(bool (*labelAt)(int32_t offset));

}  // namespace asar_source
