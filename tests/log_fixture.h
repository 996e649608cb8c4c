// A small ROM of 65816 code, SuperFX code and data, and the same runs written
// as each emulator's log would hold them: shared by the readers' tests and the
// end-to-end runs with --log.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "regions/log.h"

namespace logtest {

// rep #$30 | lda #$1234 | sep #$30 | rts at 00; iwt r1,#$1234 | with r1 |
// to r2 | stop | nop at 10; data at 20 to 3F.
inline std::string TestRom(size_t size) {
  std::string rom(size, '\0');
  const std::string cpu("\xC2\x30\xA9\x34\x12\xE2\x30\x60", 8);
  const std::string superFx("\xF1\x34\x12\x21\x12\x00\x01", 7);
  rom.replace(0x00, cpu.size(), cpu);
  rom.replace(0x10, superFx.size(), superFx);
  for (int k = 0x20; k < 0x40; ++k) rom[k] = static_cast<char>(k);
  return rom;
}

inline std::string Le32(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
  return s;
}

using Tflags = std::vector<std::pair<size_t, uint8_t>>;

// Flag bytes for offsets 0 to size - 1, from (offset, flag) pairs.
inline std::string FlagBytes(size_t size, const Tflags& flags) {
  std::string bytes(size, '\0');
  for (const auto& [at, f] : flags) bytes[at] = static_cast<char>(f);
  return bytes;
}

// A usage map: (index, flag) pairs, indexes being 24-bit S-CPU bus addresses
// or, from kUsageMapPlain on, 24-bit SuperFX bus addresses.
inline std::string UsageMap(uint64_t size, const std::vector<std::pair<uint64_t, uint8_t>>& flags) {
  std::string bytes(size, '\0');
  for (const auto& [at, f] : flags) bytes[at] = static_cast<char>(bytes[at] | f);
  return bytes;
}
constexpr uint64_t Gsu(uint64_t address) { return regions::kUsageMapPlain + address; }

// The test ROM's runs in the code/data log: 65816 code with the widths in
// force on every byte (31 = code, 8-bit M and X; 01 = code at 16 bits),
// subroutine entry at 00; SuperFX opcodes 41, operands 42; data 02; Cx4 81.
inline const Tflags kCdlFlags = {
    {0x00, 0x39}, {0x01, 0x31}, {0x02, 0x01}, {0x03, 0x01}, {0x04, 0x01}, {0x05, 0x01},
    {0x06, 0x01}, {0x07, 0x31}, {0x10, 0x41}, {0x11, 0x42}, {0x12, 0x42}, {0x13, 0x41},
    {0x14, 0x41}, {0x15, 0x41}, {0x16, 0x41}, {0x20, 0x02}, {0x21, 0x02}, {0x22, 0x02},
    {0x23, 0x02}, {0x30, 0x81}, {0x31, 0x81}};

inline const std::vector<std::string> kCdlRegions = {
    "SNES mx11 000000 000008", "/ never seen",
    "DATA b 000008 000010",    "CODE 000010 000017",
    "/ never seen",
    "DATA b 000017 000020",    "DATA b 000020 000024",
    "/ never seen",
    "DATA b 000024 000030",    "DATA b 000030 000032",
    "/ never seen",
    "DATA b 000032 000100"};

// The same runs in the usage map, each byte at one of the bus addresses that
// reach it: 65816 opcodes 3x (executed, opcode, widths), operands 20; SuperFX
// opcodes 30 (fetched, opcode), operands 20; reads 80. Without opcode bits
// as older versions write it.
inline std::vector<std::pair<uint64_t, uint8_t>> UsageFlags(bool opcodes) {
  const uint8_t op = opcodes ? 0x10 : 0x00;
  return {
      {0x808000, static_cast<uint8_t>(0x23 | op)},  // rep, bank 80
      {0x808001, 0x23},
      {0x008002, static_cast<uint8_t>(0x20 | op)},  // lda at 16 bits, bank 00
      {0x008003, 0x20},
      {0x408004, 0x20},  // bank 40 from 8000: offset 8004 of the ROM, not 4
      {0x400004, 0x20},  // bank 40 at every address: offset 4
      {0xC00005, static_cast<uint8_t>(0x20 | op)},  // sep, bank C0
      {0x800006, 0x20},                             // bank 80 below 8000: RAM, not the ROM
      {0x808006, 0x20},
      {0x008007, 0x23},  // rts: executed at 00:8007, its opcode bit at C0:0007
      {0xC00007, op},
      {Gsu(0x008010), 0x30},  // iwt at 00:8010
      {Gsu(0x000011), 0x20},  // its operands in the lower half of bank 00 ...
      {Gsu(0x400012), 0x20},  // ... and in bank 40
      {Gsu(0x008013), 0x30},
      {Gsu(0x008014), 0x30},
      {Gsu(0x008015), 0x30},
      {Gsu(0x008016), 0x30},
      {Gsu(0x008017), 0x20},  // fetched after the last one run: not code
      {0x808020, 0x80},
      {0x808021, 0x80},
      {0x808022, 0x80},
      {0x808023, 0x80},
      {Gsu(0x400030), 0x80},  // read by the SuperFX
      {Gsu(0x000031), 0x80},
  };
}

inline const std::vector<std::string> kUsageRegions = {
    "SNES mx11 000000 000008", "/ never seen",
    "DATA b 000008 000010",    "CODE 000010 000017",
    "DATA b 000017 000018",    "/ never seen",
    "DATA b 000018 000020",    "DATA b 000020 000024",
    "/ never seen",
    "DATA b 000024 000030",    "DATA b 000030 000032",
    "/ never seen",
    "DATA b 000032 000100"};

inline std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

inline std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

}  // namespace logtest
