// The cartridge as its ROM file describes itself: a copier header or none, the
// internal header (LoROM at $7FC0, HiROM at $FFC0) with its vectors, and the
// memory map that turns 65816 and SuperFX bus addresses into file offsets.
#pragma once
#include <cstdint>
#include <string>

#include "io/cartmap.h"

namespace header {

enum class Layout : uint8_t { kNone, kLoRom, kHiRom };

// What a candidate header passes; the found header is the candidate that passes most.
enum : uint8_t {
  kChecksumPair = 1,  // checksum plus its complement is $FFFF
  kMapModeByte = 2,   // the map mode byte names the layout of the candidate's place
  kResetInRom = 4,    // the reset vector is at or above $8000
};

struct Tinternal_header {
  int32_t offset = -1;  // file offset of its first byte (the title); -1 when none was found
  Layout layout = Layout::kNone;
  uint8_t checks = 0;   // what it passes
};

// The 65816's vectors in the header, in the order the cartridge lists them:
// the bank-0 address of each, its name in the trace's notes and the asar
// source's comments, its name as --info prints it, and whether the processor
// takes it in emulation mode.
struct Tvector {
  uint16_t address;
  const char* name;
  const char* infoName;
  bool emulation;
};
inline constexpr Tvector kVectors[] = {
    {0xFFE4, "cop", "native COP", false},
    {0xFFE6, "brk", "native BRK", false},
    {0xFFEA, "nmi", "native NMI", false},
    {0xFFEE, "irq", "native IRQ", false},
    {0xFFFA, "emulation nmi", "emulation NMI", true},
    {0xFFFC, "reset", "emulation RESET", true},
    {0xFFFE, "emulation irq/brk", "emulation IRQ/BRK", true},
};

// The header the last FindInternalHeader found; the memory map follows it.
inline Tinternal_header found;

// 512 when the image begins with a copier header (a file 512 bytes longer than
// a multiple of 1 KiB that --skip-header did not leave out), else 0.
int32_t CopierHeaderInImage();

// Looks at both candidates in the image, sets `found` and returns it. A
// candidate that passes no check is no header.
Tinternal_header FindInternalHeader();

// The byte or little-endian word at a bank-0 address $FFC0-$FFFF of the found
// header (the vectors, the checksum); 0 when none was found.
uint8_t HeaderByte(uint16_t address);
uint16_t HeaderWord(uint16_t address);

// The map that "auto" means: HiROM when the found header is HiROM and passes
// two checks at least, else LoROM (LoROM too when it is not sure).
cartmap::Tmap_kind CartridgeMap();

// True when the found header's cartridge type names a SuperFX ($13-$1A).
bool HasSuperFx();

// A bus address in the file: the offset and the end of the offsets that
// follow it at consecutive addresses (its bank's window, cut at the file's
// end). offset is -1 when the address is no ROM or lies past the file.
struct Tplace {
  int32_t offset = -1;
  int32_t limit = -1;
};

// 65816 addresses, by the found header's layout (a SuperFX cartridge's, the
// usual LoROM or HiROM; SuperFX when no header was found).
Tplace CpuPlace(uint8_t bank, uint16_t address);
// SuperFX addresses: banks $00-$3F at every address (the lower half mirrors
// the upper), banks $40-$5F 64 KiB each.
Tplace GsuPlace(uint8_t bank, uint16_t address);
// The 65816 bank and address at which the code at a file offset runs.
void CpuAddressOf(int32_t offset, uint8_t& bank, uint16_t& address);
// The same for the SuperFX (banks $00-$3F, addresses $8000-$FFFF).
void GsuAddressOf(int32_t offset, uint8_t& bank, uint16_t& address);

// Work RAM as the 65816 sees it: banks $7E-$7F, and addresses below $2000 in
// banks $00-$3F and $80-$BF (a mirror of its first 8 KiB). Sets wram to the
// offset in its 128 KiB.
bool IsWorkRam(uint8_t bank, uint16_t address, uint32_t& wram);

// What an address that is no ROM in the file is, for messages: "RAM",
// "outside the file" or "not ROM".
std::string Where(uint8_t bank, uint16_t address);

// Prints what the ROM file says about itself, one item a line on standard
// output (the copier header to the vectors); FindInternalHeader first.
void PrintHeaderInfo();

// Hexadecimal text for messages: "$" + the digits when dollar, at least
// `digits` of them, upper case. File offsets are written with 6, as in the
// listing's name.
std::string Hex(uint32_t value, int digits, bool dollar = false);
// "$BB:AAAA".
std::string AddressText(uint8_t bank, uint16_t address);

}  // namespace header
