// EQU files: 16-bit values with names, and the lookup that prints a SuperFX
// memory operand as its name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace equ {

struct Tequ_data {
  uint16_t value;
  std::string label;
};

// The labels of the last EQU file read, in file order (equCount = equTable.size()).
inline std::vector<Tequ_data> equTable;
// Number of the line being read, from 1, counting every line.
inline uint64_t equLine = 0;
// 1 once an EQU file has been found.
inline uint8_t equLoaded = 0;

// Reads the EQU file named by command-line argument argIndex (empty past the last).
void LoadEquFile(int argIndex);
// Reads one label line whose first non-space character is at 1-based column `column`.
void ParseEquLine(size_t column, std::string_view line);

// Writes the text for a memory operand value at out and returns the position
// past it: the value's label when an EQU file names it (the last such line
// wins), else "$" and four upper-case hexadecimal digits. Constant time.
char* EquLabel(char* out, uint16_t value);
// True when EquLabel writes a label for the value, not its digits.
bool HasLabel(uint16_t value);
// The longest text EquLabel can write.
size_t LongestLabelText();

}  // namespace equ

namespace equ {
// The table behind the lookup: ClearLabels empties it, AddLabel appends one entry.
void ClearLabels();
void AddLabel(uint16_t value, std::string label);
}  // namespace equ
