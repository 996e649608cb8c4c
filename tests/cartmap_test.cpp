// The cartridge's memory map, both ways, at the edges of banks and maps.
#include <gtest/gtest.h>

#include "io/cartmap.h"

namespace {

using cartmap::BusToOffset;
using cartmap::OffsetToBus;
using cartmap::Tmap_kind;

// The same triple serves both directions; an offset of -1 marks a bus address where BusToOffset
// must find no ROM.
struct Tmap_case {
  Tmap_kind kind;
  int32_t offset;
  uint32_t bus;
};

TEST(CartMap, OffsetsAndBusAddressesBothWays) {
  // LoROM puts 32 KiB in the upper half of a bank: 01825E is block 3 plus 025E, hence 03825E.
  // HiROM adds C00000.
  const Tmap_case cases[] = {
      {Tmap_kind::lorom, 0x000000, 0x008000}, {Tmap_kind::lorom, 0x007FFF, 0x00FFFF},
      {Tmap_kind::lorom, 0x008000, 0x018000}, {Tmap_kind::lorom, 0x01825E, 0x03825E},
      {Tmap_kind::lorom, 0x1FFFFF, 0x3FFFFF}, {Tmap_kind::lorom, 0x3FFFFF, 0x7FFFFF},
      {Tmap_kind::hirom, 0x000000, 0xC00000}, {Tmap_kind::hirom, 0x00FFFF, 0xC0FFFF},
      {Tmap_kind::hirom, 0x010000, 0xC10000}, {Tmap_kind::hirom, 0x3FFFFF, 0xFFFFFF},
  };
  for (const Tmap_case& c : cases) {
    EXPECT_EQ(OffsetToBus(c.offset, c.kind), c.bus) << std::hex << c.offset;
    // The pair 3FFFFF and 7FFFFF therefore holds from offset to bus only; the next test expects -1
    // for 7F8000.
    if (c.bus >> 16 != 0x7F) {  // bank $7F is work RAM, not the ROM's last bank
      EXPECT_EQ(BusToOffset(c.bus, c.kind), c.offset) << std::hex << c.bus;
    }
  }
}

TEST(CartMap, MirrorsAndAddressesThatHoldNoRom) {
  // Checked from bus to offset only, since several bus addresses share one offset: 008000 and
  // 808000 both give 0. Kind none reads 008000 as LoROM does, not as HiROM's 008000.
  const Tmap_case cases[] = {
      {Tmap_kind::lorom, 0x000000, 0x808000}, {Tmap_kind::lorom, 0x0081E0, 0x8181E0},
      {Tmap_kind::lorom, -1, 0x007FFF},       {Tmap_kind::lorom, -1, 0x002105},
      {Tmap_kind::lorom, -1, 0x7E0000},       {Tmap_kind::lorom, -1, 0x7F8000},
      {Tmap_kind::hirom, 0x008000, 0x008000}, {Tmap_kind::hirom, 0x018000, 0x818000},
      {Tmap_kind::hirom, 0x010000, 0x410000}, {Tmap_kind::hirom, -1, 0x003000},
      {Tmap_kind::hirom, -1, 0x7E1234},       {Tmap_kind::none, 0x000000, 0x008000},
  };
  for (const Tmap_case& c : cases) EXPECT_EQ(BusToOffset(c.bus, c.kind), c.offset) << std::hex << c.bus;
}

}  // namespace
