// The labels of the asar source: the places that something reaches, which of
// them start an instruction of the written code, and the one place that names
// a label (a symbol name may take its place there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace labels {

// The flags of a wanted place.
enum : uint8_t {
  kStart = 0x1,  // an instruction written as a statement starts here
  kGsu = 0x2,    // that instruction is SuperFX code
};

// A place that an operand, a loop or an entry reaches. The code reaches few
// places (some thousands where it has hundreds of thousands of instructions),
// so they are kept by offset instead of as flags for every offset of the
// image, which would touch a megabyte of fresh memory.
struct Twanted {
  int32_t offset;
  // Where kStart is set: the first region, in the order written, with a
  // statement here, whose writing defines the label.
  uint32_t definer;
  uint8_t flags;
};

// The wanted places once Finish has run, by offset, each once.
inline std::vector<Twanted> wanted;
// The offsets labels may stand at: 0 up to this.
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

// Empties the places and references, for an image of `size` offsets of which
// `codeBytes` are code.
void Clear(int32_t size, size_t codeBytes = 0);

// An entry of the trace: wanted even where nothing reaches it.
void WantEntry(int32_t offset);

// After the pass: sorts the references and makes the wanted places of their
// targets and the entries, with no flags yet.
void Finish();

// The first wanted place at or after `offset` (wanted.data() + wanted.size() when none).
Twanted* FirstFrom(int32_t offset);
// The same, looked for from `hint` on where every place before it lies before
// offset (null: no hint): regions mostly come in file order, and the place
// sought for the next is then a few past the last one's.
Twanted* FirstFrom(int32_t offset, Twanted* hint);
inline Twanted* WantedEnd() { return wanted.data() + wanted.size(); }

// The wanted place at `offset`, or null.
inline Twanted* Find(int32_t offset) {
  Twanted* at = FirstFrom(offset);
  return at != WantedEnd() && at->offset == offset ? at : nullptr;
}

// A label stands at a wanted place where an instruction starts.
inline bool IsLabelFlags(uint8_t f) { return (f & kStart) != 0; }
inline bool IsLabel(int32_t offset) {
  const Twanted* at = Find(offset);
  return at != nullptr && IsLabelFlags(at->flags);
}

// Writes the label of the wanted place (an instruction start) and returns its
// end: the EQU file's name for its address where the source defines one (bank
// $00, where the 16-bit value is the whole bus address), else a name read for
// the place (--symbols, the registers), else "gsu_BBAAAA" or "cpu_BBAAAA" (the
// bus address under the run's map).
char* LabelText(char* out, const Twanted& place);
// True where LabelText gives an EQU name: the definition at the top of the
// source stands for the label, which is not defined a second time.
bool NamedByEqu(int32_t offset);
// The same name for the place of an instruction of the given processor.
char* PlaceText(char* out, int32_t offset, bool gsu);

}  // namespace labels
