// The cartridge's memory map: where a byte of the ROM file shows on the Super
// NES's bus, and back. One place for the rule, used by every address column,
// comment and symbol that names a bus address.
#pragma once
#include <cstdint>

namespace cartmap {

enum class Tmap_kind : uint8_t { none, lorom, hirom };

// The map the run shows addresses in; none keeps the listing's classic columns.
inline Tmap_kind mapKind = Tmap_kind::none;
// Bytes of the image before the ROM's first byte (a copier header left in):
// the listing's columns count file offsets from there.
inline int32_t imageBase = 0;

// The 24-bit bus address of a file offset (0 to 0x3FFFFF). LoROM: bank
// offset / $8000, address $8000 + offset mod $8000. HiROM: bank $C0 +
// offset / $10000, address offset mod $10000. none reads as LoROM.
inline uint32_t OffsetToBus(int32_t offset, Tmap_kind kind) {
  const uint32_t o = static_cast<uint32_t>(offset) & 0x3FFFFF;
  if (kind == Tmap_kind::hirom) return ((0xC0 + (o >> 16)) & 0xFF) << 16 | (o & 0xFFFF);
  return ((o >> 15) & 0xFF) << 16 | (0x8000 | (o & 0x7FFF));
}

// The file offset that a bus address reads under the map, or -1 where the
// address holds no ROM (work RAM, registers, cartridge RAM). LoROM: banks
// $00-$7D and $80-$FF at $8000-$FFFF. HiROM: banks $40-$7D and $C0-$FF whole,
// and the upper halves of $00-$3F and $80-$BF. none reads as LoROM.
int32_t BusToOffset(uint32_t bus, Tmap_kind kind);

// The bus address of an image offset under the run's map (mapKind, imageBase).
inline uint32_t BusOf(int32_t offset) { return OffsetToBus(offset - imageBase, mapKind); }

// The map's name as the options spell it ("lorom", "hirom"; "none").
const char* MapName(Tmap_kind kind);

}  // namespace cartmap
