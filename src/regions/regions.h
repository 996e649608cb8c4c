// From the per-byte map (map.h) to the regions that the run lists, and to a
// script file that lists them again with -s.
#pragma once
#include <cstdint>
#include <string>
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

}  // namespace regions
