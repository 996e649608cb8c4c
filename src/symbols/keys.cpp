// Keys of addresses: a ROM file offset where the map puts ROM, else the bus
// address with the mirrors of work RAM and of the registers folded into one.
#include "symbols/symbols.h"

namespace symbols {

uint32_t KeyOfBus(uint32_t bus) {
  bus &= 0xFFFFFF;
  const uint32_t bank = bus >> 16;
  const uint32_t address = bus & 0xFFFF;
  // Banks $00-$3F and $80-$BF below $8000: the same in every one of them.
  if ((bank & 0x40) == 0 && address < 0x8000) {
    if (address < 0x2000) return 0x7E0000u | address;
    // HiROM cartridge RAM, at $6000-$7FFF of banks $20-$3F.
    if (map == cartmap::Tmap_kind::hirom && address >= 0x6000 && (bank & 0x3F) >= 0x20) {
      return (bank & 0x3F) << 16 | address;
    }
    return address;
  }
  const int32_t offset = cartmap::BusToOffset(bus, map);
  if (offset >= 0) return kRomKey | static_cast<uint32_t>(offset + romBase);
  return bus;
}

uint32_t KeyOfAbsoluteAnywhere(uint16_t address, int32_t at) {
  if (address < 0x8000) return KeyOfBus(address);
  const uint32_t bank = cartmap::OffsetToBus(at - romBase, map) & 0xFF0000;
  return KeyOfBus(bank | address);
}

uint32_t BusOfKey(uint32_t key) {
  if ((key & kRomKey) != 0) return cartmap::OffsetToBus(static_cast<int32_t>(key & 0xFFFFFF) - romBase, map);
  return key;
}

}  // namespace symbols
