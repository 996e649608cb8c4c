// What each offset of the ROM file is, as an emulator's log saw it or as the
// code followed from the cartridge's entry points found it: one byte of flags
// per offset. The log readers and the tracer fill it; MakeRegions turns it
// into the regions that the run lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace regions {

enum : uint8_t {
  kGsuOpcode = 0x01,  // a SuperFX instruction starts here
  kGsuCode = 0x02,    // a byte of SuperFX code (its opcode or an operand byte)
  kCpuOpcode = 0x04,  // a 65816 instruction starts here
  kCpuCode = 0x08,    // a byte of 65816 code (its opcode or an operand byte)
  kCpuM8 = 0x10,      // at a 65816 opcode: the accumulator was 8-bit (M = 1)
  kCpuX8 = 0x20,      // at a 65816 opcode: the index registers were 8-bit (X = 1)
  kData = 0x40,       // read as data (or code of another chip, such as the Cx4)
  kSeen = 0x80,       // the log saw the byte at all, or a path reached it
};

// One entry per byte of the ROM file (offset 0 to romSize - 1).
inline std::vector<uint8_t> byteMap;

// A comment for each region of script::scriptTable as MakeRegions made it
// (index for index), written before the region's line in a written script;
// empty for none. MakeRegions says which regions hold bytes no log saw; the
// tracer may then say which entry point reached each code region first.
inline std::vector<std::string> regionNotes;

}  // namespace regions
