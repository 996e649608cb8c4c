// Follows the code from the cartridge's own entry points, as a careful reader
// would: 65816 paths from the vectors with their accumulator and index widths,
// code that block moves copy to work RAM, the SuperFX start points that the
// 65816 code writes to R15, and SuperFX paths with their ALT state and delay
// slots. Fills regions::byteMap as a log would, so that MakeRegions makes the
// regions; lengths, widths and ALT states come from the decoders' own steps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trace {

enum class Processor : uint8_t { kCpu, kGsu };

// A starting point given by hand (--entry); mBit and xBit as in scripts (1 = 8 bits).
struct Thand_entry {
  Processor processor;
  int32_t offset;
  uint8_t mBit;
  uint8_t xBit;
};

inline std::vector<Thand_entry> handEntries;

// A SuperFX start point found in the 65816 code: a constant stored to R15
// with the program bank from $3034.
struct Tstart_point {
  uint8_t bank;     // PBR
  uint16_t address; // R15
  int32_t offset;   // file offset by the SuperFX's mapping; -1 outside the file
  int32_t foundAt;  // file offset of the 65816 store that completed R15
};

// In the order the trace found them.
inline std::vector<Tstart_point> startPoints;

// What the last trace met, for its warnings (and tests). A "first" is the
// offset of the first instruction that met it, -1 when none did.
struct Tcounts {
  uint32_t otherWidths = 0;    // 65816 code reached again with other widths
  int32_t firstOtherWidths = -1;
  uint32_t overlaps = 0;       // a next instruction would overlap code already traced
  int32_t firstOverlap = -1;
  uint32_t offTheEnd = 0;      // an instruction would run past the end of the file
  int32_t firstOffTheEnd = -1;
  uint32_t noRom = 0;          // a jump, call or branch to no ROM of the file
  int32_t firstNoRom = -1;
  uint32_t uncopiedRam = 0;    // a jump or call into RAM that no known block move filled
  int32_t firstUncopiedRam = -1;
  uint32_t unknownStarts = 0;  // R15 completed with a value not known on the path
  int32_t firstUnknownStart = -1;
  uint32_t copies = 0;         // block moves of code from ROM to RAM recorded
  uint32_t writeBacks = 0;     // 65816 stores that wrote back to R15 a value read from it
  int32_t firstWriteBack = -1;
  uint32_t restarts = 0;       // stops that the SuperFX went on after, once R15 was written back
};

inline Tcounts counts;

// The vectors of the last trace that are $0000 or $FFFF: unused, not
// followed. Named as --info names them, in the cartridge's order.
inline std::vector<std::string> unusedVectors;

// Traces the image's offsets 0 to size - 1 into regions::byteMap (sized to
// size). The decoders' tables must be filled. When withLog is true, byteMap
// holds a log's flags on entry: its opcodes are extra starting points, its
// widths win where it saw an instruction, and every byte that no path made
// code keeps the log's flags. Warns about what it met.
void TraceCode(int32_t size, bool withLog);

// After MakeRegions: sets the regionNotes of code regions to the entry point
// that reached them first ("reached first from reset", ...).
void NoteOrigins();

}  // namespace trace
