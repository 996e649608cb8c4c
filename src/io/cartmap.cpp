/*
 * Rules out work RAM first, then drops the bank's mirror bits and joins the rest with the address.
 */
#include "io/cartmap.h"

namespace cartmap {

int32_t BusToOffset(uint32_t bus, Tmap_kind kind) {
  const uint32_t bank = (bus >> 16) & 0xFF;
  const uint32_t address = bus & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return -1;  // work RAM in every map
  if (kind == Tmap_kind::hirom) {
    if (bank >= 0x40 && bank <= 0x7D) return static_cast<int32_t>((bank - 0x40) << 16 | address);
    if (bank >= 0xC0) return static_cast<int32_t>((bank - 0xC0) << 16 | address);
    if (address < 0x8000) return -1;
    // Only banks $00-$3F and $80-$BF get here: $81:8000 gives $18000, as $C1:8000 does.
    return static_cast<int32_t>((bank & 0x3F) << 16 | address);
  }
  if (address < 0x8000) return -1;
  // A bank holds 32 KB: $81:8000 loses bit 7 and gives 1 << 15, or $8000.
  return static_cast<int32_t>((bank & 0x7F) << 15 | (address & 0x7FFF));
}

const char* MapName(Tmap_kind kind) {
  switch (kind) {
    case Tmap_kind::lorom: return "lorom";
    case Tmap_kind::hirom: return "hirom";
    case Tmap_kind::none: break;
  }
  return "none";
}

}  // namespace cartmap
