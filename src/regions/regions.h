// Room regions/: where the regions come from without a script: the per-byte map, the log readers,
// the tracer, the internal header. It includes the decoders, description/ and io/; never app/.
// From the per-byte map (map.h) to the regions that the run lists, and to a
// script file that lists them again with -s.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace regions {

// Turns byteMap (offsets 0 to size - 1) into regions that cover every offset
// once, in file order: SuperFX code, 65816 code at the widths it ran with,
// and byte rows for the rest. Fills script::scriptTable and regionNotes, and
// warns (once) about conflicting readings.
void MakeRegions(int32_t size);

// Writes script::scriptTable as a script file at path: the header lines first
// (each written as a "/ " comment line), then each region's note, if any, as a
// comment line and the region as one line; CR LF line ends. A file that
// cannot be written ends the program with an error.
void WriteScriptFile(const std::string& path, const std::vector<std::string>& header);

// The text that WriteScriptFile writes.
std::string ScriptText(const std::vector<std::string>& header);

// The regions of script::scriptTable counted by kind, for a script's header:
// "N SuperFX code, N 65816 code, N data regions (N of them never seen)".
std::string RegionCounts();
// The regions of script::scriptTable by kind; unseen counts the data regions
// whose note is unseenNote.
struct Tregion_counts {
  size_t superFx = 0, cpu = 0, data = 0, unseen = 0;
};
Tregion_counts CountRegions();

// The note that MakeRegions gives a region of bytes that the map never saw
// (short, so that each region's copy of it is held without an allocation).
inline std::string_view unseenNote = "never seen";

// What the last MakeRegions found the map to say in two ways: the number of
// offsets whose logged reading was not kept, and the first few of them.
struct Tconflicts {
  uint32_t count = 0;
  std::vector<int32_t> first;
};
inline Tconflicts conflicts;
inline constexpr size_t kConflictsNamed = 8;
// Whether MakeRegions says them on standard error; a fuzzer that makes
// thousands of maps a second only looks at `conflicts`.
inline bool warnConflicts = true;

}  // namespace regions
