// The regions step: per-byte flags and ROM bytes in, regions out, written as
// script text; and the script reader reading that text back to the same table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "description/script.h"
#include "description_fixture.h"
#include "io/image.h"
#include "log_fixture.h"
#include "regions/map.h"
#include "regions/regions.h"

namespace {

using namespace regions;

// One character per offset:
//   .  never seen         d  data that was read
//   G  SuperFX opcode     g  SuperFX code, not an opcode (an operand that was fetched)
//   c  65816 code, 8-bit accumulator and index    C  the same, logged as an opcode
//   w  65816 code, 16-bit accumulator and index   W  the same, logged as an opcode
//   a  65816 code, 8-bit accumulator, 16-bit index
//   B  a SuperFX opcode that is also 65816 code (8-bit widths)
std::vector<uint8_t> Flags(const std::string& text) {
  std::vector<uint8_t> map;
  for (char c : text) {
    const uint8_t cpu8 = kCpuCode | kCpuM8 | kCpuX8 | kSeen;
    switch (c) {
      case '.': map.push_back(0); break;
      case 'd': map.push_back(kData | kSeen); break;
      case 'G': map.push_back(kGsuOpcode | kGsuCode | kSeen); break;
      case 'g': map.push_back(kGsuCode | kSeen); break;
      case 'c': map.push_back(cpu8); break;
      case 'C': map.push_back(cpu8 | kCpuOpcode); break;
      case 'w': map.push_back(kCpuCode | kSeen); break;
      case 'W': map.push_back(kCpuCode | kCpuOpcode | kSeen); break;
      case 'a': map.push_back(kCpuCode | kCpuM8 | kSeen); break;
      case 'B': map.push_back(kGsuOpcode | kGsuCode | cpu8); break;
      default: ADD_FAILURE() << "no flag letter " << c;
    }
  }
  return map;
}

void SetRom(const std::vector<uint8_t>& bytes, size_t size) {
  std::memset(image::romImage, 0, sizeof image::romImage);
  if (!bytes.empty()) std::memcpy(image::romImage, bytes.data(), bytes.size());
  image::romSize = static_cast<int32_t>(size);
}

struct Case {
  const char* what;
  std::vector<uint8_t> rom;  // the rest of the ROM, up to the map's length, is zero
  std::string map;
  std::vector<std::string> script;  // the regions as ScriptText writes them, header left out
  uint32_t conflicts;
  std::vector<int32_t> conflictOffsets;
};

const char* kUnseen = "/ never seen";

const Case kCases[] = {
    {"nothing seen is one region of bytes with its note", {}, "....",
     {kUnseen, "DATA b 000000 000004"}, 0, {}},
    {"bytes read and bytes never seen are kept apart", {}, "dd..d",
     {"DATA b 000000 000002", kUnseen, "DATA b 000002 000004", "DATA b 000004 000005"}, 0, {}},
    // iwt r1,#$1234 | nop | (data) | stop: the operand bytes are data to the log.
    {"SuperFX instructions that follow one another make one region",
     {0xF1, 0x34, 0x12, 0x01, 0xAA, 0x00}, "GddGdG",
     {"CODE 000000 000004", "DATA b 000004 000005", "CODE 000005 000006"}, 0, {}},
    {"a SuperFX operand that runs past the last byte is no instruction",
     {0x01, 0xF1, 0x00}, "GGd", {"CODE 000000 000001", "DATA b 000001 000003"}, 1, {1}},
    // with r1 | to r2: both logged as opcodes, listed as one move line.
    {"with and to, both logged, are one instruction and no conflict", {0x21, 0x12, 0x01}, "GGG",
     {"CODE 000000 000003"}, 0, {}},
    // ibt r0,#$01 where the operand byte is also logged as an opcode (nop):
    // the reading that keeps both the opcode at 0 and the one after wins.
    {"a SuperFX operand logged as an opcode is a conflict", {0xA0, 0x01, 0x01}, "GGG",
     {"CODE 000000 000003"}, 1, {1}},
    // rep #$30 | lda #$1234 | sep #$20 | lda #$12, widths logged on every byte.
    {"65816 widths that REP and SEP explain stay in one region",
     {0xC2, 0x30, 0xA9, 0x34, 0x12, 0xE2, 0x20, 0xA9, 0x12}, "ccwwwwwaa",
     {"SNES mx11 000000 000009"}, 0, {}},
    // plp changes the widths where the listing cannot follow: a new region.
    {"logged widths that the listing would not have start a new region",
     {0x28, 0xA9, 0x34, 0x12, 0xA2, 0x01, 0x00}, "cwwwwww",
     {"SNES mx11 000000 000001", "SNES mx00 000001 000007"}, 0, {}},
    // plp, then ldx #$1234 with an 8-bit accumulator and 16-bit index registers.
    {"a new region takes the logged widths, accumulator and index each its own",
     {0x28, 0xA2, 0x34, 0x12}, "caaa", {"SNES mx11 000000 000001", "SNES mx10 000001 000004"}, 0, {}},
    {"65816 code is decoded from the first byte of each run",
     {0xEA, 0xA9, 0x12, 0x00, 0xEA}, "cccdc",
     {"SNES mx11 000000 000003", "DATA b 000003 000004", "SNES mx11 000004 000005"}, 0, {}},
    {"an instruction that would run past its run of code is data",
     {0xEA, 0xAD, 0x00, 0x80}, "cccd", {"SNES mx11 000000 000001", "DATA b 000001 000004"}, 2, {1, 2}},
    // lda #$EAEA at 16 bits covers two logged nops: three opcodes are kept by
    // leaving the byte at 0 as data.
    {"the reading with the most logged opcodes wins", {0xA9, 0xEA, 0xEA, 0xEA}, "WCCC",
     {"DATA b 000000 000001", "SNES mx11 000001 000004"}, 1, {0}},
    {"a byte both processors ran goes to the reading that keeps more opcodes",
     {0x01, 0x01, 0xEA}, "BGC", {"CODE 000000 000002", "SNES mx11 000002 000003"}, 1, {0}},
    {"regions of both processors and data side by side",
     {0xEA, 0xEA, 0x01, 0xF0, 0x00, 0x00, 0x00}, "CcGGdd.",
     {"SNES mx11 000000 000002", "CODE 000002 000006", kUnseen, "DATA b 000006 000007"},
     0, {}},
};

class RegionsTest : public DescriptionFileTest {
 protected:
  void SetUp() override {
    DescriptionFileTest::SetUp();
    script::scriptTable.clear();
    regionNotes.clear();
  }
};

using logtest::SplitCrLf;

TEST_F(RegionsTest, FlagsBecomeRegions) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetRom(c.rom, c.map.size());
    const std::vector<uint8_t> flags = Flags(c.map);
    byteMap.assign(flags.begin(), flags.end());
    MakeRegions(static_cast<int32_t>(c.map.size()));
    EXPECT_EQ(SplitCrLf(ScriptText({})), c.script);
    EXPECT_EQ(conflicts.count, c.conflicts);
    EXPECT_EQ(conflicts.first, c.conflictOffsets);
    // Every offset once, in file order.
    int32_t next = 0;
    for (const script::Tscript_data& r : script::scriptTable) {
      EXPECT_EQ(r.start, next);
      EXPECT_LT(r.start, r.end);
      next = r.end;
    }
    EXPECT_EQ(next, static_cast<int32_t>(c.map.size()));
    EXPECT_EQ(regionNotes.size(), script::scriptTable.size());

    // The script reader reads the written text back to the same table.
    const std::vector<script::Tscript_data> made = script::scriptTable;
    const std::string path = Write("regions.txt", ScriptText({"a header line", "a log named \"x\r\nCODE 0 10\""}));
    SetCommandLine({"gsudis", "rom.sfc", "-s", path});
    EXPECT_EQ(CaptureOutput([] { script::LoadScriptFile(3); }), "");
    ASSERT_EQ(script::scriptTable.size(), made.size());
    for (size_t k = 0; k < made.size(); ++k) {
      const script::Tscript_data& a = made[k];
      const script::Tscript_data& b = script::scriptTable[k];
      EXPECT_TRUE(a.start == b.start && a.end == b.end && a.kind == b.kind && a.perRow == b.perRow &&
                  a.mBit == b.mBit && a.xBit == b.xBit)
          << "region " << k;
    }
  }
}

}  // namespace
