// The labels of the asar source: which image offsets start an instruction of
// the written code, which of them something reaches, and the one place that
// names a label (a symbol name may take its place there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "regions/map.h"

namespace labels {

enum : uint8_t {
  kGsuStart = 0x01,  // a SuperFX instruction written as a statement starts here
  kCpuStart = 0x02,  // a 65816 instruction written as a statement starts here
  kReached = 0x04,   // an operand (or a loop) reaches here
  kEntry = 0x08,     // an entry point of the trace
  kDefined = 0x10,   // the label is written already
};

// One mark byte per image offset; empty when no labels are made. In the
// map's storage (one huge page where it is free), as the map is.
inline regions::Tbyte_map marks;

// A place that reaches a target: an instruction of either processor.
struct Treference {
  int32_t target;
  int32_t from;
  bool fromGsu;
};

// Every reference the pass over the code found, by target (then from) once
// Finish has run.
inline std::vector<Treference> references;

// Empties the marks and references, for an image of `size` offsets.
void Clear(int32_t size);
// After the pass: sorts the references and marks the offsets they reach.
void Finish();

// A label stands at an instruction start that is reached or an entry.
inline bool IsLabelMark(uint8_t m) { return (m & (kGsuStart | kCpuStart)) != 0 && (m & (kReached | kEntry)) != 0; }

inline bool IsLabel(int32_t offset) {
  return offset >= 0 && static_cast<size_t>(offset) < marks.size() && IsLabelMark(marks[offset]);
}

// The longest text PlaceText writes.
inline constexpr size_t kMaxName = 10;

// Writes the label of the instruction start at `offset` (a name read for the
// place, else "gsu_BBAAAA" or "cpu_BBAAAA", the bus address under the run's
// map) and returns its end.
char* LabelText(char* out, int32_t offset);
// The same name for the place of an instruction of the given processor.
char* PlaceText(char* out, int32_t offset, bool gsu);

}  // namespace labels
