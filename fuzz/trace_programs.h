// Random SuperFX programs whose maker knows where every instruction is, for
// the tracer's fuzz harness and its tests. Each is a 32 KiB LoROM SuperFX
// cartridge: the 65816 reset code starts the SuperFX once at $00:8000 with
// a constant R15, then writes R15 back (so every stop goes on after its delay
// slot); the SuperFX code is blocks, each ending in stop, some holding a
// line-drawing pattern whose blt goes to the instruction in the delay slot of
// a later bra; the other vectors are an RTI or unused ($0000, $FFFF). The
// trace alone, with no hand entry, must find every instruction.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace traceprograms {

inline constexpr int32_t kResetAt = 0x7000;  // $00:F000
inline constexpr int32_t kRtiAt = 0x7100;    // $00:F100
inline constexpr int32_t kHeaderAt = 0x7FC0;

struct Tprogram {
  std::vector<uint8_t> rom;
  std::vector<int32_t> gsuInstructions;  // the offset of every SuperFX instruction
  int32_t gsuEnd = 0;                    // the SuperFX code is [0, gsuEnd)
  int32_t cpuEnd = 0;                    // the reset code is [kResetAt, cpuEnd)
  uint32_t unusedVectors = 0;
};

// next(n) gives a number in [0, n).
template <class Next>
Tprogram MakeProgram(Next&& next) {
  Tprogram p;
  p.rom.assign(0x8000, 0);
  int32_t at = 0;
  const auto put = [&p, &at](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) p.rom[at++] = b;
  };
  const auto gsu = [&p, &at, &put](std::initializer_list<uint8_t> bytes) {
    p.gsuInstructions.push_back(at);
    put(bytes);
  };
  // One instruction that writes no R15, is no prefix and takes its length
  // from its first byte whatever follows.
  const auto plain = [&]() {
    static constexpr uint8_t kOneByte[] = {0x01, 0x03, 0x04, 0x4C, 0x4D, 0x4E, 0x4F, 0x70,
                                           0x95, 0x96, 0x97, 0x9E, 0x9F, 0xC0, 0xEF};
    const auto n = static_cast<uint8_t>(next(15));  // r0-r14
    switch (next(6)) {
      case 0: gsu({kOneByte[next(sizeof kOneByte)]}); break;
      case 1: gsu({static_cast<uint8_t>(0x50 + n)}); break;  // add
      case 2: gsu({static_cast<uint8_t>(0xD0 + n)}); break;  // inc
      case 3: gsu({static_cast<uint8_t>(0xE0 + n)}); break;  // dec
      case 4: gsu({static_cast<uint8_t>(0xA0 + n), static_cast<uint8_t>(next(256))}); break;  // ibt
      default:
        gsu({static_cast<uint8_t>(0xF0 + n), static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256))});  // iwt
        break;
    }
  };
  const int blocks = 1 + static_cast<int>(next(6));
  for (int block = 0; block < blocks; ++block) {
    if (next(2) == 0) {
      for (int i = 0, n = 1 + static_cast<int>(next(8)); i < n; ++i) plain();
    } else {
      // from r3; alt3; cmp r4; blt Y; nop; ...; bra E; Y: (the bra's delay slot) ...; E:
      gsu({0xB3});
      gsu({0x3F});
      gsu({0x64});
      const int32_t blt = at;
      gsu({0x07, 0x00});
      gsu({0x01});
      for (int i = 0, n = static_cast<int>(next(6)); i < n; ++i) plain();
      const int32_t bra = at;
      gsu({0x05, 0x00});
      const int32_t y = at;
      if (next(2) == 0) {
        gsu({static_cast<uint8_t>(0xB0 + next(16))});  // from rN, as in the line-drawing code
      } else {
        plain();
      }
      for (int i = 0, n = static_cast<int>(next(6)); i < n; ++i) plain();
      p.rom[blt + 1] = static_cast<uint8_t>(y - (blt + 2));
      p.rom[bra + 1] = static_cast<uint8_t>(at - (bra + 2));
    }
    gsu({0x00});  // stop
    gsu({0x01});  // nop: its delay slot; the next block is reached by a restart
  }
  p.gsuEnd = at;

  // Reset, in emulation mode: R15 = $8000, then written back.
  at = kResetAt;
  put({0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x80, 0x8D, 0x1F, 0x30});
  switch (next(3)) {
    case 0:  // CLC, XCE, REP #$10, LDX $301E, STX $301E
      put({0x18, 0xFB, 0xC2, 0x10, 0xAE, 0x1E, 0x30, 0x8E, 0x1E, 0x30});
      break;
    case 1:  // as bytes: LDA $301E, STA $301E, LDA $301F, STA $301F
      put({0xAD, 0x1E, 0x30, 0x8D, 0x1E, 0x30, 0xAD, 0x1F, 0x30, 0x8D, 0x1F, 0x30});
      break;
    default:  // CLC, XCE, REP #$20, LDA $00301E, STA $00301E
      put({0x18, 0xFB, 0xC2, 0x20, 0xAF, 0x1E, 0x30, 0x00, 0x8F, 0x1E, 0x30, 0x00});
      break;
  }
  put({0xDB});  // STP
  p.cpuEnd = at;
  p.rom[kRtiAt] = 0x40;

  // The header: LoROM, SuperFX, a checksum pair; reset at $F000, the other
  // six vectors an RTI or unused.
  std::memcpy(p.rom.data() + kHeaderAt, "RANDOM SUPERFX       ", 21);
  p.rom[kHeaderAt + 0x15] = 0x20;
  p.rom[kHeaderAt + 0x16] = 0x14;
  p.rom[kHeaderAt + 0x1C] = 0xFF;
  p.rom[kHeaderAt + 0x1D] = 0xFF;
  static constexpr int32_t kVectors[] = {0x7FE4, 0x7FE6, 0x7FEA, 0x7FEE, 0x7FFA, 0x7FFE};
  for (int32_t v : kVectors) {
    uint16_t address = 0xF100;
    switch (next(3)) {
      case 0: address = 0x0000; ++p.unusedVectors; break;
      case 1: address = 0xFFFF; ++p.unusedVectors; break;
      default: break;
    }
    p.rom[v] = static_cast<uint8_t>(address);
    p.rom[v + 1] = static_cast<uint8_t>(address >> 8);
  }
  p.rom[0x7FFC] = 0x00;
  p.rom[0x7FFD] = 0xF0;
  return p;
}

}  // namespace traceprograms
