// The labels of the asar source: which image offsets start an instruction of
// the written code, which of them something reaches, and the one place that
// names a label (a symbol name may take its place there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "regions/map.h"

namespace labels {

// Four flags per image offset, two offsets a byte (low nibble first).
enum : uint8_t {
  kStart = 0x1,    // an instruction written as a statement starts here
  kGsu = 0x2,      // that instruction is SuperFX code
  kWanted = 0x4,   // an operand, a loop or an entry reaches here
  kDefined = 0x8,  // the label is written already
};

// The flags, (markedSize + 1) / 2 bytes; null when no labels are made. In the
// map's storage (one huge page where it is free), as the map is.
inline uint8_t* marks = nullptr;
// The offsets the marks cover.
inline int32_t markedSize = 0;

// A place that reaches a target: an instruction of either processor.
struct Treference {
  int32_t target;
  int32_t from;
  bool fromGsu;
};

// Every reference the pass over the code found, by target (then from) once
// Finish has run.
inline std::vector<Treference> references;

// Empties the marks and references, for an image of `size` offsets of which
// `codeBytes` are code.
void Clear(int32_t size, size_t codeBytes = 0);

inline uint8_t Flags(int32_t offset) {
  if (offset < 0 || offset >= markedSize) return 0;
  return static_cast<uint8_t>(marks[static_cast<size_t>(offset) >> 1] >> ((offset & 1) * 4) & 0xF);
}
inline void Mark(int32_t offset, uint8_t flags) {
  if (offset < 0 || offset >= markedSize) return;
  marks[static_cast<size_t>(offset) >> 1] |= static_cast<uint8_t>(flags << ((offset & 1) * 4));
}

// After the pass: sorts the references and marks the offsets they reach.
void Finish();

// A label stands at an instruction start that is reached or an entry.
inline bool IsLabelFlags(uint8_t f) { return (f & (kStart | kWanted)) == (kStart | kWanted); }
inline bool IsLabel(int32_t offset) { return IsLabelFlags(Flags(offset)); }

// Writes the label of the instruction start at `offset` and returns its end:
// the EQU file's name for its address where the source defines one (bank $00,
// where the 16-bit value is the whole bus address), else a name read for the
// place (--symbols, the registers), else "gsu_BBAAAA" or "cpu_BBAAAA" (the
// bus address under the run's map).
char* LabelText(char* out, int32_t offset);
// True where LabelText gives an EQU name: the definition at the top of the
// source stands for the label, which is not defined a second time.
bool NamedByEqu(int32_t offset);
// The same name for the place of an instruction of the given processor.
char* PlaceText(char* out, int32_t offset, bool gsu);

}  // namespace labels
