// The tracer: a cartridge of a few bytes in, the code regions that following
// its code gives out, one rule a row; the internal header and the memory map;
// and bad input that must end with a clear result.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "description/script.h"
#include "io/image.h"
#include "gsu/gsu.h"
#include "io/hexfmt.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/regions.h"
#include "regions/trace.h"
#include "app/trace_options.h"
#include "../fuzz/trace_programs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Place of the internal header in a LoROM image. The fields written below are relative to it:
// +0x15 the map mode, +0x16 the cartridge type, +0x1C the complement, +0x1E the checksum.
constexpr int32_t kHeader = 0x7FC0;
// Where the SuperFX rows' cartridges keep their reset code: an STP.
constexpr int32_t kStopAt = 0x7F00;

// A 32 KiB SuperFX cartridge whose every vector is `vectors` ($00:8000 = file
// offset 0), with bytes placed at their offsets.
Bytes Cartridge(const std::vector<std::pair<int32_t, Bytes>>& pieces, uint16_t vectors = 0x8000,
                size_t size = 0x8000) {
  // `size` must be at least 0x8000, because the header and the vectors end there. The zero fill
  // matters to the rows: a zero byte is BRK to the 65816 and stop to the SuperFX, so a path that
  // strays into the filler soon ends.
  Bytes rom(size, 0);
  // The title is 21 characters padded with spaces, and the copy leaves out the terminating zero.
  // 21 is 0x15, so the map mode follows the title directly.
  const char title[] = "TRACE TEST           ";
  std::memcpy(rom.data() + kHeader, title, 21);
  rom[kHeader + 0x15] = 0x20;  // LoROM
  rom[kHeader + 0x16] = 0x14;  // ROM, SuperFX, RAM
  rom[kHeader + 0x1C] = 0xFF;  // complement $FFFF, checksum $0000: a pair
  rom[kHeader + 0x1D] = 0xFF;
  // Fills the 14 words from 0x7FE4 to 0x7FFE, low byte first, which takes in the native and the
  // emulation vectors. Tests that need a different one patch it afterwards, such as the native NMI
  // at 0x7FEA.
  for (int32_t at = 0x7FE4; at < 0x8000; at += 2) {
    rom[at] = static_cast<uint8_t>(vectors);
    rom[at + 1] = static_cast<uint8_t>(vectors >> 8);
  }
  // Copied last, so a piece may replace header or vector bytes. A piece has to end within `size`.
  for (const auto& [offset, bytes] : pieces) std::memcpy(rom.data() + offset, bytes.data(), bytes.size());
  return rom;
}

// Puts an image into the globals that the tracer and the header code read. A negative fileSize
// means that the file is as long as the image.
void Load(const Bytes& rom, int64_t fileSize = -1) {
  // Clears first, so that a short image does not keep bytes of a longer one loaded by an earlier
  // test.
  std::memset(image::romImage, 0, sizeof image::romImage);
  std::memcpy(image::romImage, rom.data(), rom.size());
  image::romSize = static_cast<int32_t>(rom.size());
  image::romFileSize = fileSize < 0 ? static_cast<int64_t>(rom.size()) : fileSize;
  image::headerSkipped = 0;
}

std::string Hex6(int32_t v) { return hexfmt::OffsetText(v); }

// One region in the notation of the expected rows: kind 0 is SuperFX code, kind 5 is 65816 code
// with its two widths, and the other kinds are all written as DATA. The end is the first offset
// after the region.
std::string RegionText(const script::Tscript_data& r) {
  switch (r.kind) {
    case 0: return "CODE " + Hex6(r.start) + " " + Hex6(r.end);
    case 5: return "SNES mx" + std::to_string(r.mBit) + std::to_string(r.xBit) + " " + Hex6(r.start) + " " + Hex6(r.end);
    default: return "DATA " + Hex6(r.start) + " " + Hex6(r.end);
  }
}

// Base of the trace tests. The image, the regions, their notes and the counts are globals, so a
// test first calls Load, then Trace, and reads the results before another image is loaded.
class TraceTest : public ::testing::Test {
 protected:
  // The instruction tables of both processors are filled once before the first test of a suite;
  // the tests then share them.
  static void SetUpTestSuite() {
    gsu::InitGsuTable();
    SNES_cpu::InitCpuTable();
  }
  // Hand entries are a global list too. Emptying it keeps one test's entries out of a later trace.
  void TearDown() override { trace::handEntries.clear(); }

  // Traces the loaded image with these --entry texts and makes the regions.
  void Trace(const std::vector<std::string>& entries = {}) {
    trace::handEntries.clear();
    for (const std::string& text : entries) {
      trace::Thand_entry e{};
      // ASSERT_TRUE leaves this helper but not the test that called it. After a bad entry text
      // nothing is traced, and the caller goes on with the regions of an earlier trace, so look at
      // this failure first.
      ASSERT_TRUE(trace_options::ReadEntry(text, e)) << text;
      trace::handEntries.push_back(e);
    }
    // The order counts: the trace marks the bytes it reaches, MakeRegions turns the marks into the
    // region table, and NoteOrigins comes when those regions exist.
    trace::TraceCode(image::romSize, false);
    regions::MakeRegions(image::romSize);
    trace::NoteOrigins();
  }

  // The code regions, the one at kStopAt left out.
  static std::vector<std::string> CodeRegions() {
    std::vector<std::string> out;
    for (const script::Tscript_data& r : script::scriptTable) {
      // The rows that keep their reset code at kStopAt would otherwise all have to list the same
      // one-byte region. Tests that walk the script table themselves do see it.
      if ((r.kind == 0 || r.kind == 5) && r.start != kStopAt) out.push_back(RegionText(r));
    }
    return out;
  }

  // Every region, checked to cover the image once, in order.
  static void ExpectCover() {
    // `next` is where the coming region has to start. A gap or an overlap fails on the start, an
    // empty region on the comparison of start and end, and a missing tail on the check against the
    // image's size.
    int32_t next = 0;
    for (const script::Tscript_data& r : script::scriptTable) {
      EXPECT_EQ(r.start, next);
      EXPECT_LT(r.start, r.end);
      next = r.end;
    }
    EXPECT_EQ(next, image::romSize);
    // The tests read regionNotes[i] as the note of scriptTable[i], so the two must have the same
    // length.
    EXPECT_EQ(regions::regionNotes.size(), script::scriptTable.size());
  }
};

// One rule: pieces of code at their file offsets, and the code regions expected from them in file
// order, written as RegionText does.
struct Tpath_case {
  const char* rule;
  std::vector<std::pair<int32_t, Bytes>> bytes;
  std::vector<std::string> regions;
};

// A failing row names its rule.
void PrintTo(const Tpath_case& c, std::ostream* os) { *os << c.rule; }

// 65816 paths from the reset vector ($00:8000 = offset 0, emulation mode).
const Tpath_case kCpuCases[] = {
    {"REP and SEP change the widths as the listing follows them: one region",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0xE2, 0x20, 0xA9, 0xFF, 0x60}}},
     {"SNES mx11 000000 00000C"}},
    {"in emulation mode REP leaves both widths 8-bit",
     {{0, {0xC2, 0x30, 0xA9, 0x00, 0x18, 0xFB, 0x60}}},
     {"SNES mx11 000000 000002", "SNES mx11 000002 000007"}},
    {"CLC XCE keeps the widths; SEC XCE makes both 8-bit",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x00, 0x00, 0x38, 0xFB, 0xA9, 0x00, 0x60}}},
     {"SNES mx11 000000 000009", "SNES mx11 000009 00000C"}},
    {"a carry set by SEP #$01 and cleared by REP #$01 counts as SEC and CLC",
     {{0, {0xC2, 0x01, 0xFB, 0xC2, 0x20, 0xE2, 0x01, 0xFB, 0xA9, 0x00, 0x60}}},
     {"SNES mx11 000000 000008", "SNES mx11 000008 00000B"}},
    {"a conditional branch goes both ways",
     {{0, {0xD0, 0x03, 0xEA, 0x60, 0x00, 0xEA, 0x60}}},
     {"SNES mx11 000000 000004", "SNES mx11 000005 000007"}},
    {"BRA goes on at its target only", {{0, {0x80, 0x01, 0x00, 0x60}}}, {"SNES mx11 000000 000002", "SNES mx11 000003 000004"}},
    {"BRL goes on at its target only",
     {{0, {0x82, 0x01, 0x00, 0x00, 0x60}}},
     {"SNES mx11 000000 000003", "SNES mx11 000004 000005"}},
    {"a backward branch past the bank's start leads to no ROM",
     {{0, {0x80, 0x80}}},
     {"SNES mx11 000000 000002"}},
    {"JMP absolute goes on at its target in the program bank",
     {{0, {0x4C, 0x05, 0x80, 0x00, 0x00, 0x60}}},
     {"SNES mx11 000000 000003", "SNES mx11 000005 000006"}},
    {"JML goes on at its target in its own bank",
     {{0, {0x5C, 0x05, 0x80, 0x00, 0x00, 0x60}}},
     {"SNES mx11 000000 000004", "SNES mx11 000005 000006"}},
    {"JML into the SuperFX board's 64 KiB banks",
     {{0, {0x5C, 0x05, 0x00, 0x40, 0x00, 0x60}}},
     {"SNES mx11 000000 000004", "SNES mx11 000005 000006"}},
    {"JSR goes on at its target with the caller's widths, and after the call with them too",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0x20, 0x10, 0x80, 0xA9, 0x00, 0x00, 0x60}}, {0x10, {0xE2, 0x30, 0x60}}},
     {"SNES mx11 000000 00000B", "SNES mx00 000010 000013"}},
    {"JSL goes on at its target and after the call",
     {{0, {0x22, 0x10, 0x80, 0x00, 0xEA, 0x60}}, {0x10, {0x6B}}},
     {"SNES mx11 000000 000006", "SNES mx11 000010 000011"}},
    {"JSR through a table returns: the path goes on after it",
     {{0, {0xFC, 0x34, 0x12, 0xEA, 0x60}}},
     {"SNES mx11 000000 000005"}},
    {"RTS ends the path", {{0, {0x60, 0xEA}}}, {"SNES mx11 000000 000001"}},
    {"RTL ends the path", {{0, {0x6B, 0xEA}}}, {"SNES mx11 000000 000001"}},
    {"RTI ends the path", {{0, {0x40, 0xEA}}}, {"SNES mx11 000000 000001"}},
    {"STP ends the path", {{0, {0xDB, 0xEA}}}, {"SNES mx11 000000 000001"}},
    {"BRK ends the path after its signature byte", {{0, {0x00, 0x00, 0xEA}}}, {"SNES mx11 000000 000002"}},
    {"COP ends the path", {{0, {0x02, 0x00, 0xEA}}}, {"SNES mx11 000000 000002"}},
    {"WDM ends the path", {{0, {0x42, 0x00, 0xEA}}}, {"SNES mx11 000000 000002"}},
    {"JMP indirect ends the path", {{0, {0x6C, 0x00, 0x10, 0xEA}}}, {"SNES mx11 000000 000003"}},
    {"JMP indexed indirect ends the path", {{0, {0x7C, 0x00, 0x90, 0xEA}}}, {"SNES mx11 000000 000003"}},
    {"JMP indirect long ends the path", {{0, {0xDC, 0x00, 0x10, 0xEA}}}, {"SNES mx11 000000 000003"}},
    {"PLP after PHP on the path brings the saved widths back",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0x08, 0xE2, 0x30, 0x28, 0xA9, 0x00, 0x00, 0x60}}},
     {"SNES mx11 000000 000008", "SNES mx00 000008 00000C"}},
    {"PLP with nothing saved on the path ends it", {{0, {0x28, 0xEA, 0x60}}}, {"SNES mx11 000000 000001"}},
    {"a branch to itself ends at once", {{0, {0x80, 0xFE}}}, {"SNES mx11 000000 000002"}},
    {"two branches to each other end at once", {{0, {0x80, 0x00, 0x80, 0xFC}}}, {"SNES mx11 000000 000004"}},
    {"MVN copies code to work RAM; a jump there goes on at its ROM offset, and so do its own jumps",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x05, 0x00, 0xA2, 0x20, 0x80, 0xA0, 0x00, 0x20, 0x54, 0x7E, 0x00, 0x5C,
           0x00, 0x20, 0x7E}},
      {0x20, {0x4C, 0x04, 0x20, 0x00, 0x60, 0x00}}},
     {"SNES mx11 000000 000014", "SNES mx00 000020 000023", "SNES mx00 000024 000025"}},
    {"MVP counts down to X and Y",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x05, 0x00, 0xA2, 0x25, 0x80, 0xA0, 0x05, 0x20, 0x44, 0x7E, 0x00, 0x5C,
           0x00, 0x20, 0x7E}},
      {0x20, {0xEA, 0x60}}},
     {"SNES mx11 000000 000014", "SNES mx00 000020 000022"}},
    {"a copy to the low RAM that banks $00-$3F see, and a JSR there",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x01, 0x00, 0xA2, 0x20, 0x80, 0xA0, 0x00, 0x01, 0x54, 0x00, 0x00, 0x20,
           0x00, 0x01, 0x60}},
      {0x20, {0x60, 0x00}}},
     {"SNES mx11 000000 000014", "SNES mx00 000020 000021"}},
    {"a block move whose Y no immediate load gave records no copy: the jump is not followed",
     {{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x05, 0x00, 0xA2, 0x20, 0x80, 0xAC, 0x00, 0x20, 0x54, 0x7E, 0x00, 0x5C,
           0x00, 0x20, 0x7E}},
      {0x20, {0xEA, 0x60}}},
     {"SNES mx11 000000 000014"}},
};

// TraceTest already derives from ::testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CpuPaths : public TraceTest, public ::testing::WithParamInterface<Tpath_case> {};

// The listing follows REP and SEP by itself, so a region has to be cut where the real widths
// differ from that. In the emulation mode row REP #$30 changes nothing, and a second region
// starting at 000002 states mx11 again. With SEC XCE the cut comes after the XCE, at 000009.
TEST_P(CpuPaths, GiveTheCodeRegions) {
  const Tpath_case& c = GetParam();
  // All vectors point at offset 0, so the interrupt entries meet code that reset has reached
  // already and add no regions of their own.
  Load(Cartridge(c.bytes));
  Trace();
  EXPECT_EQ(CodeRegions(), c.regions) << c.rule;
  ExpectCover();
}

// The MVN row traced: A = $0005 moves 6 bytes, from X = $8020 in bank $00 to Y = $2000 in bank
// $7E. The JML to $7E:2000 therefore goes on at offset 0x20. The JMP $2004 found there stays in
// bank $7E, 4 bytes into the copy, and goes on at 0x24. The MVP row moves the same range, but its
// X and Y name the last bytes, $8025 and $2005.
INSTANTIATE_TEST_SUITE_P(Rules, CpuPaths, ::testing::ValuesIn(kCpuCases));

// The jump into RAM before its copy needs the copy from the path of another
// entry: the NMI vector. Its cartridge is made here.
TEST_F(TraceTest, AJumpIntoRamWaitsForACopyThatALaterPathMakes) {
  // Reset jumps to $7E:2000 straight away. The code at 0x08, reached from the NMI vector, is what
  // moves 2 bytes from $00:8020 to that address, so the jump has to be kept until then and tried
  // again.
  Bytes rom = Cartridge({{0, {0x5C, 0x00, 0x20, 0x7E}},
                         {0x08, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x01, 0x00, 0xA2, 0x20, 0x80, 0xA0, 0x00, 0x20, 0x54,
                                 0x7E, 0x00, 0x60}},
                         {0x20, {0x60, 0x00}}});
  rom[0x7FEA] = 0x08;  // native NMI at $8008
  Load(rom);
  Trace();
  // The copied code is mx11, the widths at the waiting jump, and not the 16-bit widths of the path
  // that made the copy.
  EXPECT_EQ(CodeRegions(), (std::vector<std::string>{"SNES mx11 000000 000004", "SNES mx11 000008 000019",
                                                     "SNES mx11 000020 000021"}));
  // A jump that found its copy in the end must not stay counted as one into RAM that nothing
  // filled.
  EXPECT_EQ(trace::counts.uncopiedRam, 0u);
  EXPECT_EQ(trace::counts.copies, 1u);
}

TEST_F(TraceTest, AVectorIntoRamIsFollowedWhereACopyPutCode) {
  // The reset code copies 2 bytes from $00:8020 to $00:0100, where the NMI vector points.
  Bytes rom = Cartridge({{0, {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x01, 0x00, 0xA2, 0x20, 0x80, 0xA0, 0x00, 0x01, 0x54,
                              0x00, 0x00, 0xDB}},
                         {0x20, {0x40, 0x00}}});
  // Both bytes are set, since the cartridge's vectors hold $8000 and this one has to be $0100.
  rom[0x7FEA] = 0x00;  // native NMI at $0100
  rom[0x7FEB] = 0x01;
  Load(rom);
  Trace();
  std::vector<std::string> notes;
  for (size_t i = 0; i < script::scriptTable.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    if (r.kind == 0 || r.kind == 5) notes.push_back(RegionText(r) + " " + regions::regionNotes[i]);
  }
  // The copied RTI is credited to the NMI vector that leads to it. Reset made the copy but did not
  // run it.
  EXPECT_EQ(notes, (std::vector<std::string>{"SNES mx11 000000 000011 reached first from reset",
                                             "SNES mx11 000020 000021 reached first from nmi"}));
}

// Bytes keep the widths of the first visit. With 16-bit X the LDX takes three bytes and the RTS
// follows at 0x13; with 8-bit X it would take two, and the next byte would be read as BRK. The
// second visit shows up in the counts alone.
TEST_F(TraceTest, CodeReachedAgainWithOtherWidthsKeepsTheFirstAndIsCounted) {
  // JSR $8010 with 16-bit index registers, then again with 8-bit ones.
  Load(Cartridge({{0, {0x18, 0xFB, 0xC2, 0x10, 0x20, 0x10, 0x80, 0xE2, 0x10, 0x20, 0x10, 0x80, 0x60}},
                  {0x10, {0xA2, 0x00, 0x00, 0x60}}}));
  Trace();
  EXPECT_EQ(CodeRegions(), (std::vector<std::string>{"SNES mx11 000000 00000D", "SNES mx10 000010 000014"}));
  EXPECT_EQ(trace::counts.otherWidths, 1u);
  // The offset of the first such place: the routine called twice.
  EXPECT_EQ(trace::counts.firstOtherWidths, 0x10);
}

// SuperFX start points: the reset code at offset 0 stores to the SuperFX's
// registers; the SuperFX code at the start point is "nop; stop; nop".
struct Tstart_case {
  const char* rule;
  Bytes reset;
  // A negative value is for the rows that expect no start point; no SuperFX code is placed then.
  int32_t gsuAt;     // where the SuperFX code is placed
  // In the order in which they are found. The first one has to lead to gsuAt.
  std::vector<std::pair<uint8_t, uint16_t>> starts;  // PBR and R15 of the start points found
};

void PrintTo(const Tstart_case& c, std::ostream* os) { *os << c.rule; }

// Different addresses reach the same offset 0x100: $00:8100 by the LoROM rule, $00:0100 as its
// mirror in the lower half, and $40:0100 because bank $40 maps the file from its start. Rows that
// never store to $3034 expect bank $00. With byte stores the start point needs both, the low byte
// to $301E and then the high byte to $301F.
const Tstart_case kStartCases[] = {
    {"a 16-bit store of a constant to $301E",
     {0x18, 0xFB, 0xC2, 0x20, 0xA9, 0x00, 0x81, 0x8D, 0x1E, 0x30, 0x60}, 0x100, {{0x00, 0x8100}}},
    {"the low byte to $301E, then the high byte to $301F",
     {0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x81, 0x8D, 0x1F, 0x30, 0x60}, 0x100, {{0x00, 0x8100}}},
    {"the program bank from the last constant stored to $3034; banks $40-$5F are 64 KiB each",
     {0xA9, 0x40, 0x8D, 0x34, 0x30, 0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x01, 0x8D, 0x1F, 0x30, 0x60},
     0x100, {{0x40, 0x0100}}},
    {"STZ $3034 stores bank 0",
     {0xA9, 0x40, 0x8D, 0x34, 0x30, 0x9C, 0x34, 0x30, 0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x81, 0x8D, 0x1F, 0x30,
      0x60},
     0x100, {{0x00, 0x8100}}},
    {"banks $00-$3F: the lower half of the address mirrors the upper",
     {0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x01, 0x8D, 0x1F, 0x30, 0x60}, 0x100, {{0x00, 0x0100}}},
    {"a long store in bank $00 counts",
     {0x18, 0xFB, 0xC2, 0x20, 0xA9, 0x00, 0x81, 0x8F, 0x1E, 0x30, 0x00, 0x60}, 0x100, {{0x00, 0x8100}}},
    {"a long store in bank $7E does not",
     {0x18, 0xFB, 0xC2, 0x20, 0xA9, 0x00, 0x81, 0x8F, 0x1E, 0x30, 0x7E, 0x60}, -1, {}},
    {"STX and STY store their registers at the index width",
     {0x18, 0xFB, 0xC2, 0x10, 0xA2, 0x00, 0x81, 0x8E, 0x1E, 0x30, 0xA0, 0x00, 0x82, 0x8C, 0x1E, 0x30, 0x60},
     0x100, {{0x00, 0x8100}, {0x00, 0x8200}}},
    {"a value not loaded as a constant gives no start point",
     {0x18, 0xFB, 0xC2, 0x20, 0xAD, 0x00, 0x10, 0x8D, 0x1E, 0x30, 0x60}, -1, {}},
    {"a constant changed on the way gives no start point",
     {0x18, 0xFB, 0xC2, 0x20, 0xA9, 0x00, 0x81, 0x1A, 0x8D, 0x1E, 0x30, 0x60}, -1, {}},
    {"a program bank not known gives no start point",
     {0xAD, 0x00, 0x10, 0x8D, 0x34, 0x30, 0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x81, 0x8D, 0x1F, 0x30, 0x60}, -1, {}},
    {"a constant loaded before a JSR reaches the store in the routine",
     {0x18, 0xFB, 0xC2, 0x20, 0xA9, 0x00, 0x81, 0x20, 0x40, 0x80, 0x60}, 0x100, {{0x00, 0x8100}}},
};

class StartPoints : public TraceTest, public ::testing::WithParamInterface<Tstart_case> {};

TEST_P(StartPoints, AreFoundAndFollowed) {
  const Tstart_case& c = GetParam();
  // The four bytes at 0x40, STA $301E and RTS, are the routine of the last row, which calls $8040.
  // The other rows do not reach them.
  std::vector<std::pair<int32_t, Bytes>> pieces = {{0, c.reset}, {0x40, {0x8D, 0x1E, 0x30, 0x60}}};
  if (c.gsuAt >= 0) pieces.push_back({c.gsuAt, {0x01, 0x00, 0x01}});
  Load(Cartridge(pieces));
  Trace();
  std::vector<std::pair<uint8_t, uint16_t>> found;
  for (const trace::Tstart_point& s : trace::startPoints) found.emplace_back(s.bank, s.address);
  EXPECT_EQ(found, c.starts) << c.rule;
  if (c.gsuAt >= 0) {
    // Stops before startPoints[0] is read from an empty list.
    ASSERT_FALSE(trace::startPoints.empty());
    EXPECT_EQ(trace::startPoints[0].offset, c.gsuAt) << c.rule;
    const std::vector<std::string> regions = CodeRegions();
    // The three bytes nop, stop, nop give one region, for example CODE 000100 000103. Looking it
    // up among the others is enough, as the 65816 regions differ from row to row.
    EXPECT_NE(std::find(regions.begin(), regions.end(), "CODE " + Hex6(c.gsuAt) + " " + Hex6(c.gsuAt + 3)),
              regions.end())
        << c.rule;
  }
  ExpectCover();
}

INSTANTIATE_TEST_SUITE_P(Rules, StartPoints, ::testing::ValuesIn(kStartCases));

// The same bytes cannot be code of both processors. The start point is still listed, as the store
// is there, but no SuperFX path begins at it and the first claim stands.
TEST_F(TraceTest, AStartPointOnTheOtherProcessorsCodeIsNotFollowed) {
  // R15 = $8000: the reset code itself.
  Load(Cartridge({{0, {0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x80, 0x8D, 0x1F, 0x30, 0x60}}}));
  Trace();
  ASSERT_EQ(trace::startPoints.size(), 1u);
  EXPECT_EQ(CodeRegions(), std::vector<std::string>{"SNES mx11 000000 00000B"});
  // The region table could hide a stray mark, so the marks of the 11 bytes are looked at one by
  // one.
  for (int32_t at = 0; at < 0x0B; ++at) EXPECT_EQ(regions::byteMap[at] & regions::kGsuCode, 0) << at;
}

// SuperFX paths from a hand entry at offset 0x100 ($00:8100); the reset code
// is an STP at kStopAt.
const Tpath_case kGsuCases[] = {
    {"stop ends the path after its delay slot", {{0x100, {0x00, 0x01, 0x01}}}, {"CODE 000100 000102"}},
    {"bra goes on at its target after the delay slot",
     {{0x100, {0x05, 0x03, 0x01, 0x00, 0x00, 0x00, 0x01}}},
     {"CODE 000100 000103", "CODE 000105 000107"}},
    {"a conditional branch goes both ways, through the delay slot",
     {{0x100, {0x08, 0x04, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01}}},
     {"CODE 000100 000105", "CODE 000106 000108"}},
    {"iwt r15 jumps in the current bank after the delay slot",
     {{0x100, {0xFF, 0x20, 0x81, 0x01, 0x00, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000104", "CODE 000120 000122"}},
    {"link before the jump makes it a call: the path also goes on where r11 points",
     {{0x100, {0x94, 0xFF, 0x20, 0x81, 0x01, 0x00, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000107", "CODE 000120 000122"}},
    {"jmp r11 returns to the address link gave",
     {{0x100, {0x94, 0xFF, 0x20, 0x81, 0x01, 0x00, 0x01}}, {0x120, {0x9B, 0x01}}},
     {"CODE 000100 000107", "CODE 000120 000122"}},
    {"ibt r15 jumps to its byte, sign-extended",
     {{0x100, {0xAF, 0x10, 0x01}}, {0x10, {0x00, 0x01}}},
     {"CODE 000010 000012", "CODE 000100 000103"}},
    {"after alt1 the same byte is lm r15: a jump to no known address",
     {{0x100, {0x3D, 0xFF, 0x20, 0x81, 0x01, 0x01, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000105"}},
    {"move r15,r1 jumps when r1 was loaded by iwt",
     {{0x100, {0xF1, 0x20, 0x81, 0x21, 0x1F, 0x01, 0x00}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000106", "CODE 000120 000122"}},
    {"move r15,r1 with r1 not known ends the path after the delay slot",
     {{0x100, {0xD1, 0x21, 0x1F, 0x01, 0x01}}},
     {"CODE 000100 000104"}},
    {"a register loaded by iwt and changed since is no longer known",
     {{0x100, {0xF8, 0x20, 0x81, 0xD8, 0x98, 0x01, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000106"}},
    {"a register changed through to is no longer known",
     {{0x100, {0xF8, 0x20, 0x81, 0x18, 0x50, 0x98, 0x01, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000107"}},
    {"jmp r8 goes to r8 when iwt loaded it",
     {{0x100, {0xF8, 0x20, 0x81, 0x98, 0x01, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000105", "CODE 000120 000122"}},
    {"jmp r8 with r8 not known ends the path after the delay slot",
     {{0x100, {0x98, 0x01, 0x01}}},
     {"CODE 000100 000102"}},
    {"ljmp takes the bank from its register and the address from the source register",
     {{0x100, {0xF9, 0x40, 0x00, 0xF1, 0x20, 0x01, 0xB1, 0x3D, 0x99, 0x01, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 00010A", "CODE 000120 000122"}},
    {"to r15 before an instruction that writes its destination: a jump to no known address",
     {{0x100, {0x1F, 0x50, 0x01, 0x01}}},
     {"CODE 000100 000103"}},
    {"loop goes on after itself and at r13 when iwt loaded it",
     {{0x100, {0xFD, 0x20, 0x81, 0x3C, 0x01, 0x00, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000107", "CODE 000120 000122"}},
    {"loop with r13 not known goes on after itself only",
     {{0x100, {0x3C, 0x01, 0x00, 0x01}}, {0x120, {0x00, 0x01}}},
     {"CODE 000100 000104"}},
    {"a with byte and a to byte are one instruction, a move",
     {{0x100, {0x2F, 0x1D, 0x00, 0x01}}},
     {"CODE 000100 000104"}},
    {"a branch to itself ends at once", {{0x100, {0x05, 0xFE, 0x01}}}, {"CODE 000100 000103"}},
    // blt is followed first; its target is bra's delay slot, met on the way
    // on from blt before the blt's own target is taken off the work list.
    {"a branch into the delay slot of an earlier bra goes on after it",
     {{0x100, {0x07, 0x03, 0x01, 0x05, 0x04, 0xB4, 0x01, 0x00, 0x01, 0x00, 0x01}}},
     {"CODE 000100 00010B"}},
    {"a branch into the delay slot of stop goes on after it",
     {{0x100, {0x08, 0x02, 0x01, 0x00, 0xB4, 0x01, 0x00, 0x01}}},
     {"CODE 000100 000108"}},
};

// Two rows worked out. The bra at 0x100 with operand 3 goes to 0x102 + 3 = 0x105, and its delay
// slot at 0x102 still counts as code. With link #4 at 0x100, r11 is 0x101 + 4 = 0x105, just after
// the three bytes of iwt r15 and the delay slot, so the calling code goes on there.
class GsuPaths : public TraceTest, public ::testing::WithParamInterface<Tpath_case> {};

TEST_P(GsuPaths, GiveTheCodeRegions) {
  const Tpath_case& c = GetParam();
  std::vector<std::pair<int32_t, Bytes>> pieces = c.bytes;
  // The vectors are $FF00, which is offset 0x7F00. The STP there ends the 65816 path after one
  // byte, so the remaining code regions come from the SuperFX entry alone.
  pieces.push_back({kStopAt, {0xDB}});
  Load(Cartridge(pieces, 0xFF00));
  // Entries are file offsets, not bus addresses: 100 stands for $00:8100 here. That is why iwt
  // r15,#$8120 in the rows leads to offset 0x120.
  Trace({"gsu:100"});
  EXPECT_EQ(CodeRegions(), c.regions) << c.rule;
  ExpectCover();
}

INSTANTIATE_TEST_SUITE_P(Rules, GsuPaths, ::testing::ValuesIn(kGsuCases));

// Restarts after stop: the reset code starts the SuperFX at $00:8100 (offset
// 0x100) with a constant, then writes R15 back or not; the SuperFX code there
// is "nop; stop; nop; ibt r0,#5; stop; nop", then zeros.
const Bytes kStartAt8100 = {0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x81, 0x8D, 0x1F, 0x30};
// Placed at 0x100, the first stop is at 0x101 and its delay slot at 0x102. Without a restart the
// region ends at 000103; with one the path goes on through the second stop and its slot, up to
// 000107. The rows tell the two cases apart by that end.
const Bytes kStopTwice = {0x01, 0x00, 0x01, 0xA0, 0x05, 0x00, 0x01};

// The start sequence is 10 bytes long, so the tail begins at offset 0x0A, still in emulation mode.
// Tails that need a 16-bit register therefore begin with CLC, XCE and REP.
Bytes StartThen(const Bytes& tail) {
  Bytes code = kStartAt8100;
  code.insert(code.end(), tail.begin(), tail.end());
  return code;
}

// With a restart, the second stop's restart lands on a zero byte (stop) and
// is not followed: the zeros after the last stop stay data.
const Tpath_case kRestartCases[] = {
    {"LDX and STX $301E with 16-bit X write R15 back: each stop goes on after its delay slot",
     {{0, StartThen({0x18, 0xFB, 0xC2, 0x10, 0xAE, 0x1E, 0x30, 0x8E, 0x1E, 0x30, 0xDB})}, {0x100, kStopTwice}},
     {"SNES mx11 000000 000015", "CODE 000100 000107"}},
    {"LDA and STA of $301E, then of $301F, as bytes",
     {{0, StartThen({0xAD, 0x1E, 0x30, 0x8D, 0x1E, 0x30, 0xAD, 0x1F, 0x30, 0x8D, 0x1F, 0x30, 0xDB})},
      {0x100, kStopTwice}},
     {"SNES mx11 000000 000017", "CODE 000100 000107"}},
    {"a 16-bit A by long addressing",
     {{0, StartThen({0x18, 0xFB, 0xC2, 0x20, 0xAF, 0x1E, 0x30, 0x00, 0x8F, 0x1E, 0x30, 0x00, 0xDB})},
      {0x100, kStopTwice}},
     {"SNES mx11 000000 000017", "CODE 000100 000107"}},
    {"the high byte alone, read from $301F and written back",
     {{0, StartThen({0xAD, 0x1F, 0x30, 0x8D, 0x1F, 0x30, 0xDB})}, {0x100, kStopTwice}},
     {"SNES mx11 000000 000011", "CODE 000100 000107"}},
    {"a value changed between the read and the write is no write back",
     {{0, StartThen({0x18, 0xFB, 0xC2, 0x10, 0xAE, 0x1E, 0x30, 0xE8, 0x8E, 0x1E, 0x30, 0xDB})}, {0x100, kStopTwice}},
     {"SNES mx11 000000 000016", "CODE 000100 000103"}},
    {"R15's bytes written back crossed are no write back",
     {{0, StartThen({0xAD, 0x1E, 0x30, 0x8D, 0x1F, 0x30, 0xDB})}, {0x100, kStopTwice}},
     {"SNES mx11 000000 000011", "CODE 000100 000103"}},
    {"a value read into X and stored from Y is no write back",
     {{0, StartThen({0x18, 0xFB, 0xC2, 0x10, 0xAE, 0x1E, 0x30, 0x8C, 0x1E, 0x30, 0xDB})}, {0x100, kStopTwice}},
     {"SNES mx11 000000 000015", "CODE 000100 000103"}},
    {"after a call the register is the routine's: no write back",
     {{0, StartThen({0x18, 0xFB, 0xC2, 0x10, 0xAE, 0x1E, 0x30, 0x20, 0x30, 0x80, 0x8E, 0x1E, 0x30, 0xDB})},
      {0x30, {0x60}},
      {0x100, kStopTwice}},
     {"SNES mx11 000000 000018", "SNES mx10 000030 000031", "CODE 000100 000103"}},
};

// To count as a write back, a value must come from R15's register and return to the same byte or
// bytes, from the register that read it and with nothing changing it on the way. The last four
// rows each break one of these conditions.
class RestartsAfterStop : public TraceTest, public ::testing::WithParamInterface<Tpath_case> {};

TEST_P(RestartsAfterStop, GiveTheCodeRegions) {
  const Tpath_case& c = GetParam();
  Load(Cartridge(c.bytes));
  Trace();
  EXPECT_EQ(CodeRegions(), c.regions) << c.rule;
  ExpectCover();
}

INSTANTIATE_TEST_SUITE_P(Rules, RestartsAfterStop, ::testing::ValuesIn(kRestartCases));

// The bra at 0x103 goes to 0x105 + 0x20 = 0x125. The region at 0x100 was reached from the start
// point and extended by the restart, so its note names both; the one at 0x125 owes its start to
// the restart alone.
TEST_F(TraceTest, TheNotesSayWhichCodeARestartReached) {
  // After the first stop the SuperFX goes on at 0x103: a bra to 0x125, where
  // the code that only the restart reached stops again.
  Load(Cartridge({{0, StartThen({0x18, 0xFB, 0xC2, 0x10, 0xAE, 0x1E, 0x30, 0x8E, 0x1E, 0x30, 0xDB})},
                  {0x100, {0x01, 0x00, 0x01, 0x05, 0x20, 0x01}},
                  {0x125, {0x00, 0x01}}}));
  Trace();
  std::vector<std::string> notes;
  for (size_t i = 0; i < script::scriptTable.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    if (r.kind == 0) notes.push_back(RegionText(r) + " " + regions::regionNotes[i]);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "CODE 000100 000106 reached first from SuperFX start point found at offset 000007; also by a "
                       "restart after the stop at offset 000101",
                       "CODE 000125 000127 reached first from a restart after the stop at offset 000101",
                   }));
  EXPECT_EQ(trace::counts.writeBacks, 1u);
  // The STX: 10 bytes of start sequence plus the 7 bytes of CLC, XCE, REP and LDX.
  EXPECT_EQ(trace::counts.firstWriteBack, 0x11);
  // The STX stores a value that is no known constant, but as a write back it must not count as a
  // start at an unknown address.
  EXPECT_EQ(trace::counts.unknownStarts, 0u);
}

// The fuzz harness's random programs, from fixed seeds: the trace alone finds
// every SuperFX instruction (blocks reached by restarts, branches into delay
// slots), no other SuperFX code, and the unused vectors.
TEST_F(TraceTest, RandomProgramsAreFoundWholeWithoutHandEntries) {
  // The numbers of mt19937 are fixed by the C++ standard, and taking a remainder keeps them the
  // same on each platform, which a standard distribution would not promise. One generator serves
  // the whole loop, so program i depends on the draws of those before it.
  std::mt19937 random(17);
  for (int i = 0; i < 300; ++i) {
    const traceprograms::Tprogram program =
        traceprograms::MakeProgram([&random](uint32_t n) { return static_cast<uint32_t>(random() % n); });
    Load(program.rom);
    Trace();
    // Layout of the generated programs: SuperFX code from 0, 65816 code from 0x7000, and one byte
    // at 0x7100 for the interrupt vectors in use.
    std::vector<std::string> expected = {"CODE 000000 " + Hex6(program.gsuEnd),
                                         "SNES mx11 007000 " + Hex6(program.cpuEnd)};
    // Six vectors besides reset can be unused. When all six are, nothing leads to 0x7100 and its
    // region is missing.
    if (program.unusedVectors < 6) expected.push_back("SNES mx11 007100 007101");
    // ASSERT ends the test at the first program that fails, and the message gives its number.
    ASSERT_EQ(CodeRegions(), expected) << "program " << i;
    for (int32_t at : program.gsuInstructions) {
      // Regions show which bytes were reached but not how they were split into instructions. This
      // checks that an instruction was taken to start wherever the generator put one.
      ASSERT_NE(regions::byteMap[at] & regions::kGsuOpcode, 0) << "program " << i << " offset " << at;
    }
    ASSERT_EQ(trace::unusedVectors.size(), program.unusedVectors) << "program " << i;
    ASSERT_EQ(trace::counts.unknownStarts, 0u) << "program " << i;
    ExpectCover();
  }
}

TEST_F(TraceTest, HandEntriesTakeTheirWidthsAndNoteTheirOrigins) {
  Load(Cartridge({{kStopAt, {0xDB}}, {0x100, {0xA9, 0x00, 0x00, 0x60}}, {0x200, {0x00, 0x01}}}, 0xFF00));
  Trace({"cpu:100:mx01", "gsu:200"});
  // mx01 makes A 16-bit, so LDA takes three bytes and the RTS at 0x103 ends the region at 000104.
  // Read with 8-bit A, the third byte would be a BRK.
  EXPECT_EQ(CodeRegions(), (std::vector<std::string>{"SNES mx01 000100 000104", "CODE 000200 000202"}));
  std::vector<std::string> notes;
  for (size_t i = 0; i < script::scriptTable.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    if (r.kind == 0 || r.kind == 5) notes.push_back(regions::regionNotes[i]);
  }
  // In file order: the reset code (an STP) is at kStopAt.
  EXPECT_EQ(notes, (std::vector<std::string>{"reached first from hand entry cpu:100:mx01",
                                             "reached first from hand entry gsu:200", "reached first from reset"}));
}

// Both the reset code and the NMI code call the routine at 0x20. The reset path is followed first,
// so the note names reset and the later call changes nothing. The start point's offset, 00000A, is
// that of the store to $301F.
TEST_F(TraceTest, TheNoteNamesTheEntryThatReachedARegionFirst) {
  // Reset calls $8020; the NMI at $8010 calls it too; a start point at $8100.
  Bytes rom = Cartridge({{0, {0x20, 0x20, 0x80, 0xA9, 0x00, 0x8D, 0x1E, 0x30, 0xA9, 0x81, 0x8D, 0x1F, 0x30, 0x60}},
                         {0x10, {0x20, 0x20, 0x80, 0x40}},
                         {0x20, {0x60}},
                         {0x100, {0x00, 0x01}}});
  // The high byte is $80 already, from the default vectors.
  rom[0x7FEA] = 0x10;  // native NMI at $8010
  Load(rom);
  Trace();
  std::vector<std::string> notes;
  for (size_t i = 0; i < script::scriptTable.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    if (r.kind == 0 || r.kind == 5) notes.push_back(RegionText(r) + " " + regions::regionNotes[i]);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "SNES mx11 000000 00000E reached first from reset",
                       "SNES mx11 000010 000014 reached first from nmi",
                       "SNES mx11 000020 000021 reached first from reset",
                       "CODE 000100 000102 reached first from SuperFX start point found at offset 00000A",
                   }));
}

// --entry values.
TEST(TraceEntries, ReadAsScriptsWriteOffsetsAndWidths) {
  // In rows with ok false the remaining fields are fillers that are not compared. Without widths
  // an entry gets mx11. "cpu:80000000" fails because the offset, 2^31, does not fit in an int32_t,
  // and "gsu:8000:mx11" because widths belong to the 65816.
  struct {
    const char* text;
    bool ok;
    trace::Processor processor;
    int32_t offset;
    uint8_t m, x;
  } const cases[] = {
      {"cpu:8000", true, trace::Processor::kCpu, 0x8000, 1, 1},
      {"CPU:1a2B:mx01", true, trace::Processor::kCpu, 0x1A2B, 0, 1},
      {"cpu:0:MX10", true, trace::Processor::kCpu, 0, 1, 0},
      {"gsu:18000", true, trace::Processor::kGsu, 0x18000, 1, 1},
      {"gsu:8000:mx11", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:8000:mx2", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:8000:mx12", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:8000:", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:", false, trace::Processor::kCpu, 0, 0, 0},
      // Our options take the numbers users type.
      {"cpu:$8000", true, trace::Processor::kCpu, 0x8000, 1, 1},
      {"cpu:8000h", true, trace::Processor::kCpu, 0x8000, 1, 1},
      {"gsu:0x2AF:mx00", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:0X2af:mx00", true, trace::Processor::kCpu, 0x2AF, 0, 0},
      {"cpu:$", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:0x", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:$8000h", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:123456789", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu:80000000", false, trace::Processor::kCpu, 0, 0, 0},
      {"spc:8000", false, trace::Processor::kCpu, 0, 0, 0},
      {"cpu8000", false, trace::Processor::kCpu, 0, 0, 0},
      {"", false, trace::Processor::kCpu, 0, 0, 0},
  };
  for (const auto& c : cases) {
    trace::Thand_entry e{};
    EXPECT_EQ(trace_options::ReadEntry(c.text, e), c.ok) << c.text;
    // What a refused text leaves in the entry is left open, so its fields are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(e.processor, c.processor) << c.text;
    EXPECT_EQ(e.offset, c.offset) << c.text;
    EXPECT_EQ(e.mBit, c.m) << c.text;
    EXPECT_EQ(e.xBit, c.x) << c.text;
  }
}

// The internal header and the map.
class HeaderTest : public TraceTest {};

TEST_F(HeaderTest, TheCandidateThatPassesMostChecksIsTheHeader) {
  // `checks` is a bit mask, 7 when all three pass. The map mode is bit 2: a HiROM mode at the
  // LoROM place leaves 5, and the row whose mode alone is right gives 2. The pair $1234 and $EDCB
  // is valid because the sum is $FFFF.
  struct {
    const char* what;
    size_t size;
    int32_t at;              // where the header bytes are written
    uint8_t mode;
    uint16_t checksum, complement, reset;
    int64_t fileSize;        // -1: the image's size
    int32_t foundAt;
    header::Layout layout;
    uint8_t checks;
  } const cases[] = {
      {"LoROM, all three", 0x8000, 0x7FC0, 0x20, 0x1234, 0xEDCB, 0x8000, -1, 0x7FC0, header::Layout::kLoRom, 7},
      {"LoROM fast", 0x8000, 0x7FC0, 0x30, 0x1234, 0xEDCB, 0x8000, -1, 0x7FC0, header::Layout::kLoRom, 7},
      {"HiROM, all three", 0x10000, 0xFFC0, 0x21, 0x1234, 0xEDCB, 0x8000, -1, 0xFFC0, header::Layout::kHiRom, 7},
      {"HiROM mode at the LoROM place", 0x8000, 0x7FC0, 0x21, 0x1234, 0xEDCB, 0x8000, -1, 0x7FC0,
       header::Layout::kLoRom, 5},
      {"a reset vector below $8000 fails that check", 0x8000, 0x7FC0, 0x20, 0x1234, 0x1234, 0x1000, -1, 0x7FC0,
       header::Layout::kLoRom, 2},
      {"junk passes nothing: no header", 0x8000, 0x7FC0, 0x99, 0x1234, 0x1234, 0x1000, -1, -1,
       header::Layout::kNone, 0},
      {"after a copier header", 0x8200, 0x81C0, 0x20, 0x1234, 0xEDCB, 0x8000, 0x8200, 0x81C0,
       header::Layout::kLoRom, 7},
      {"a file too short for either place", 0x7FF0, 0x7F00, 0x20, 0x1234, 0xEDCB, 0x8000, -1, -1,
       header::Layout::kNone, 0},
  };
  for (const auto& c : cases) {
    Bytes rom(c.size, 0);
    // Writes just the fields that the checks read, low bytes first. +0x3C is the emulation reset
    // vector, $FFFC on the bus. In the row for the short file `at` is 0x7F00, so that these writes
    // stay inside its 0x7FF0 bytes.
    rom[c.at + 0x15] = c.mode;
    rom[c.at + 0x1C] = static_cast<uint8_t>(c.complement);
    rom[c.at + 0x1D] = static_cast<uint8_t>(c.complement >> 8);
    rom[c.at + 0x1E] = static_cast<uint8_t>(c.checksum);
    rom[c.at + 0x1F] = static_cast<uint8_t>(c.checksum >> 8);
    rom[c.at + 0x3C] = static_cast<uint8_t>(c.reset);
    rom[c.at + 0x3D] = static_cast<uint8_t>(c.reset >> 8);
    Load(rom, c.fileSize);
    const header::Tinternal_header h = header::FindInternalHeader();
    EXPECT_EQ(h.offset, c.foundAt) << c.what;
    EXPECT_EQ(h.layout, c.layout) << c.what;
    EXPECT_EQ(h.checks, c.checks) << c.what;
  }
}

TEST_F(HeaderTest, BusAddressesBecomeFileOffsetsByTheCartridgesMap) {
  Load(Cartridge({}, 0x8000, 0x100000));  // 1 MiB SuperFX cartridge
  // Called for what it leaves behind: the address functions below work by the header found last.
  // Load alone does not renew it.
  header::FindInternalHeader();
  // `limit` is the file offset just after the part that the bank maps. $45:8123 is 5 * 0x10000 +
  // 0x8123 = 0x58123 with limit 0x60000. $3F:8000 would be 0x1F8000, past the end of a 1 MiB file,
  // and so gives -1, as do addresses that are not ROM.
  struct {
    uint8_t bank;
    uint16_t address;
    int32_t offset, limit;
  } const cpu[] = {
      {0x00, 0x8000, 0x0000, 0x8000},  {0x01, 0x8000, 0x8000, 0x10000}, {0x81, 0xFFFF, 0xFFFF, 0x10000},
      {0x40, 0x0000, 0x0000, 0x10000}, {0x45, 0x8123, 0x58123, 0x60000}, {0xC1, 0x0000, 0x10000, 0x20000},
      {0x00, 0x7FFF, -1, -1},          {0x7E, 0x8000, -1, -1},           {0x3F, 0x8000, -1, -1},
  };
  for (const auto& c : cpu) {
    const header::Tplace p = header::CpuPlace(c.bank, c.address);
    // The cast prints the bank as a number; a uint8_t would go out as a character.
    EXPECT_EQ(p.offset, c.offset) << int(c.bank) << ":" << c.address;
    EXPECT_EQ(p.limit, c.limit) << int(c.bank) << ":" << c.address;
  }
  // In the lower half of bank $01 the SuperFX sees the same bytes as from $8000 on: 0x8000 +
  // 0x0123 = 0x8123.
  const header::Tplace low = header::GsuPlace(0x01, 0x0123);
  EXPECT_EQ(low.offset, 0x8123);
  EXPECT_EQ(low.limit, 0x10000);
  EXPECT_EQ(header::GsuPlace(0x41, 0x8000).offset, 0x18000);
  EXPECT_EQ(header::GsuPlace(0x70, 0x0000).offset, -1);  // the SuperFX's RAM
  // Set to the offset within the 128 KiB of work RAM: bank $7F is the second half, so $7F:0010 is
  // 0x10010. Bank $80 shows the first 8 KiB below $2000, and $2000 itself is just outside.
  uint32_t wram = 0;
  EXPECT_TRUE(header::IsWorkRam(0x7F, 0x0010, wram));
  EXPECT_EQ(wram, 0x10010u);
  EXPECT_TRUE(header::IsWorkRam(0x80, 0x1FFF, wram));
  EXPECT_EQ(wram, 0x1FFFu);
  EXPECT_FALSE(header::IsWorkRam(0x40, 0x1000, wram));
  EXPECT_FALSE(header::IsWorkRam(0x00, 0x2000, wram));
}

TEST_F(HeaderTest, PlainLoRomAndHiRomCartridgesMapTheirOwnWay) {
  // A LoROM cartridge without a SuperFX: banks $40-$7D and $C0-$FF map 32 KiB at $8000 too.
  Bytes lorom = Cartridge({}, 0x8000, 0x200000);
  // Replaces the SuperFX type that Cartridge writes. The map for banks from $40 up depends on it.
  lorom[kHeader + 0x16] = 0x02;  // ROM, RAM, battery
  Load(lorom);
  header::FindInternalHeader();
  EXPECT_FALSE(header::HasSuperFx());
  EXPECT_EQ(header::CpuPlace(0x3F, 0x8000).offset, 0x1F8000);
  EXPECT_EQ(header::Where(0x40, 0x8000), "outside the file");  // offset 200000, past this 2 MiB file
  EXPECT_EQ(header::Where(0x40, 0x0000), "not ROM");
  // 0x21 * 0x8000 = 0x108000, and bank $A1 is the same place with the top bit set.
  EXPECT_EQ(header::CpuPlace(0x21, 0x8000).offset, 0x108000);
  EXPECT_EQ(header::CpuPlace(0xA1, 0x8000).offset, 0x108000);
  EXPECT_EQ(header::CpuPlace(0x7E, 0x8000).offset, -1);

  // A HiROM cartridge: 64 KiB a bank, in banks $C0-$FF (and $FE, $FF) at every address.
  Bytes hirom(0x20000, 0);
  // The least that makes a HiROM header: map mode $21, a complement of $FFFF against the zero
  // checksum, and a reset vector of $8000.
  hirom[0xFFD5] = 0x21;
  hirom[0xFFDC] = hirom[0xFFDD] = 0xFF;
  hirom[0xFFFD] = 0x80;
  Load(hirom);
  EXPECT_EQ(header::FindInternalHeader().layout, header::Layout::kHiRom);
  EXPECT_EQ(header::CpuPlace(0xC1, 0x0123).offset, 0x10123);
  // Banks below $40 show the upper half of their 64 KiB alone: $01:8123 is 0x10000 + 0x8123, while
  // $01:0123 on the next line is no ROM.
  EXPECT_EQ(header::CpuPlace(0x01, 0x8123).offset, 0x18123);
  EXPECT_EQ(header::CpuPlace(0x01, 0x0123).offset, -1);
  EXPECT_EQ(header::CpuPlace(0xC0, 0x0000).limit, 0x10000);
  // Bank $FF would begin at 0x3F0000, far past this 128 KiB file. Where tells that apart from RAM
  // and from addresses that are no ROM at all, which CpuPlace reports alike as -1.
  EXPECT_EQ(header::Where(0xFF, 0x0000), "outside the file");
  EXPECT_EQ(header::Where(0x7F, 0x0000), "RAM");
  EXPECT_EQ(header::Where(0x00, 0x4000), "not ROM");
  uint8_t bank;
  uint16_t address;
  // The way back must give an address that shows the byte: 0x10123 lies in the lower half of its
  // 64 KiB, so the answer is bank $C1 and not $01.
  header::CpuAddressOf(0x10123, bank, address);
  EXPECT_EQ(bank, 0xC1);
  EXPECT_EQ(address, 0x0123);
}

// Bad input ends with a clear result.
TEST_F(TraceTest, AHeaderOfJunkGivesNoVectorsAndAllData) {
  Bytes rom(0x8000);
  std::mt19937 random(7);
  for (uint8_t& b : rom) b = static_cast<uint8_t>(random());
  // Random bytes could pass a check by chance, so the fields of all three are set to values that
  // fail. The file is too short to hold the HiROM candidate at 0xFFC0.
  rom[0x7FD5] = 0x99;                     // no map mode
  rom[0x7FDC] = rom[0x7FDE] = 0x00;       // no checksum pair
  rom[0x7FDD] = rom[0x7FDF] = 0x00;
  rom[0x7FFD] = 0x10;                     // reset below $8000
  Load(rom);
  Trace();
  // Trace() left this result; the test does not look for the header itself.
  EXPECT_EQ(header::found.offset, -1);
  EXPECT_TRUE(CodeRegions().empty());
  ExpectCover();
}

TEST_F(TraceTest, VectorsOfZeroOrAllOnesAreUnusedAndNotWarnedAbout) {
  // Every vector but reset ($8000: a BRK at offset 0) is set to `vector`.
  const struct {
    // $0000 and $FFFF are taken as empty slots and listed without a word on standard error. $1000
    // points into work RAM, where no copy puts code here, so it gets a warning and is not called
    // unused.
    uint16_t vector;
    std::vector<std::string> unused;
    std::string err;
  } cases[] = {
      {0x0000,
       {"native COP", "native BRK", "native NMI", "native IRQ", "emulation NMI", "emulation IRQ/BRK"},
       ""},
      {0xFFFF,
       {"native COP", "native BRK", "native NMI", "native IRQ", "emulation NMI", "emulation IRQ/BRK"},
       ""},
      {0x1000,
       {},
       "warning: vectors not followed: nmi $00:1000 (RAM), irq $00:1000 (RAM), brk $00:1000 (RAM), cop $00:1000 "
       "(RAM), emulation nmi $00:1000 (RAM), emulation irq/brk $00:1000 (RAM)\n"},
  };
  for (const auto& c : cases) {
    Bytes rom = Cartridge({}, c.vector);
    // Reset gets $8000 back after the fill, so each row has a path to follow and the header passes
    // its reset check.
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    Load(rom);
    ::testing::internal::CaptureStderr();
    Trace();
    // Compares all that the trace wrote to standard error, so an extra warning fails the row as
    // well.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.vector;
    EXPECT_EQ(trace::unusedVectors, c.unused) << c.vector;
    EXPECT_EQ(CodeRegions(), std::vector<std::string>{"SNES mx11 000000 000002"}) << c.vector;
    ExpectCover();
  }
}

// None of the three vectors is in ROM: $1000 is work RAM, and $2100 and $4000 lie below $8000
// among the registers. Reset alone leads to code, the two bytes of BRK and its signature.
TEST_F(TraceTest, VectorsIntoRamOrRegistersAreNotFollowed) {
  for (uint16_t vector : {0x1000, 0x2100, 0x4000}) {
    Bytes rom = Cartridge({}, vector);
    rom[0x7FFD] = 0x80;  // reset at $8000 + low byte: keeps the header's reset check, points at zeros
    rom[0x7FFC] = 0x00;
    Load(rom);
    Trace();
    // Only the reset code (a BRK at offset 0) is traced.
    EXPECT_EQ(CodeRegions(), std::vector<std::string>{"SNES mx11 000000 000002"}) << vector;
    ExpectCover();
  }
}

TEST_F(TraceTest, APathRunningOffTheEndOfTheFileStopsThere) {
  // A 64 KiB image, so that its last bytes are away from the header and the vectors at 0x7FC0.
  // Those last bytes are written into the loaded image directly, which has to come after Load, as
  // Load overwrites it.
  Load(Cartridge({{kStopAt, {0xDB}}, {0x7FF0, {0xEA, 0xEA}}}, 0xFF00, 0x10000));
  // NOPs to the end of the file: the last one ends the path.
  for (int32_t at = 0xFFF0; at < 0x10000; ++at) image::romImage[at] = 0xEA;
  image::romImage[0xFFFE] = 0xAD;  // LDA absolute, one byte short
  Trace({"cpu:FFF0"});
  // The LDA at 0xFFFE needs three bytes and has two. The incomplete instruction is left out of the
  // region, which ends at 00FFFE, and is counted once under its own offset.
  EXPECT_EQ(CodeRegions(), std::vector<std::string>{"SNES mx11 00FFF0 00FFFE"});
  EXPECT_EQ(trace::counts.offTheEnd, 1u);
  EXPECT_EQ(trace::counts.firstOffTheEnd, 0xFFFE);
  ExpectCover();
}

TEST_F(TraceTest, AHundredThousandEntryPointsInRandomBytesEnd) {
  // 2 MiB of noise from a fixed seed. Paths of both processors run into each other and into the
  // middle of instructions, yet the trace has to come to an end.
  Bytes rom(0x200000);
  std::mt19937 random(11);
  for (uint8_t& b : rom) b = static_cast<uint8_t>(random());
  Load(rom);
  std::vector<std::string> entries;
  for (int i = 0; i < 100000; ++i) {
    // The remainder keeps the offsets inside the file, so no entry is skipped for lying outside.
    // Even numbers are 65816 entries and odd ones SuperFX.
    const uint32_t offset = random() % 0x200000;
    entries.push_back((i % 2 == 0 ? "cpu:" : "gsu:") + header::Hex(offset, 1));
  }
  Trace(entries);
  // However the paths collide, the regions must still cover the file once and in order.
  ExpectCover();
  bool anyCode = false;
  // A single data region over the whole file would satisfy ExpectCover too, so this makes sure
  // that some code was found.
  for (const script::Tscript_data& r : script::scriptTable) anyCode = anyCode || r.kind == 0 || r.kind == 5;
  EXPECT_TRUE(anyCode);
}

}  // namespace
