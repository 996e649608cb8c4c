// 65816 decoder and mnemonic table: listing lines byte for byte, width
// tracking through REP and SEP, and the table held against the mode table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/SNES_cpu.h"

namespace {

using SNES_cpu::cpuPrefix;
using SNES_cpu::cpuSuffix;

// The width flags mFlag and xFlag are globals that outlive a test, and this fixture does not reset
// them. A test whose result depends on a width must set both before it decodes.
class SnesCpuTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the tests share one table and must not
  // change it.
  static void SetUpTestSuite() { SNES_cpu::InitCpuTable(); }
};

// Decodes one instruction into a guarded buffer; fails the test if anything is
// written past the returned end.
std::string DecodeOne(const uint8_t* bytes, int32_t pc, int& length) {
  // The 16 bytes beyond the longest line are a guard zone, so a short overrun lands in this buffer
  // and is seen.
  char buf[SNES_cpu::kMaxLineLength + 16];
  std::memset(buf, '#', sizeof buf);
  // No instruction has this length, so a decoder that leaves the length unset shows up in the
  // callers' checks.
  length = -1;
  char* end = SNES_cpu::DecodeCpuInstruction(bytes, pc, buf, length);
  const size_t n = static_cast<size_t>(end - buf);
  EXPECT_LE(n, SNES_cpu::kMaxLineLength);
  for (size_t i = n; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << "written past the line end";
  return std::string(buf, n);
}

// Lists bytes placed at file offset pc the way the run does: one call per
// instruction while pc is below the end of the bytes.
std::vector<std::string> DecodeRegion(std::vector<uint8_t> bytes, int32_t start) {
  // Taken before the padding is added, so the padding bytes never start an instruction of their
  // own.
  const size_t end = bytes.size();
  // An instruction takes up to four bytes; with three more zeros, an opcode in the last place can
  // still have its operand read inside the vector.
  bytes.resize(end + 3, 0);
  std::vector<std::string> lines;
  // The test is on where an instruction starts, so one that begins before the end is listed whole
  // even if its operand runs past it.
  for (size_t i = 0; i < end;) {
    int length = 0;
    // Offsets past INT32_MAX do not occur in a region; they wrap here only so
    // that a one-instruction case at the largest offset stays defined.
    const int32_t pc = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(i));
    lines.push_back(DecodeOne(&bytes[i], pc, length));
    // Without a step of at least one byte the loop would never end.
    if (length < 1) break;
    i += static_cast<size_t>(length);
  }
  return lines;
}

// A region is decoded in one go from the starting widths, and the flags it leaves behind are part
// of the expected result.
struct TregionCase {
  const char* name;
  // 1 means 8 bits and 0 means 16 bits, for the accumulator (m) and the index registers (x).
  uint8_t mStart, xStart;
  // A file offset, not a bus address. The line shows bits 16 to 23 as the bank and the low 16 bits
  // with bit 15 set: 0x100 prints as $00:8100, and -2 as $FF:FFFE.
  int32_t pc;
  std::vector<uint8_t> bytes;
  std::vector<std::string> lines;
  // The widths after the last instruction, which a later region would start with if nobody set
  // them again.
  uint8_t mEnd, xEnd;
};

// A branch target is the offset of the next instruction plus the signed displacement, cut to 16
// bits. BNE F7 at 18019 gives 1801B - 9 = 18012, shown as $8012; BRA 10 at 1FFFE gives 20010,
// shown as $0010. Bit 15 is not forced on here, unlike in the address column.
const TregionCase kRegionCases[] = {
    {"worked region", 1, 1, 0x18000,
     {0xC2, 0x30, 0xA9, 0x34, 0x12, 0xA2, 0x00, 0x10, 0x8F, 0x00, 0x20, 0x7E, 0x9F, 0x00, 0x20, 0x7E,
      0xE2, 0x20, 0xA9, 0xFF, 0x54, 0x7E, 0x7F, 0xB7, 0x10, 0xD0, 0xF7, 0x82, 0xE2, 0xFF, 0x18, 0xA8, 0x6B},
     {"$01:8000 C2 30       REP #$30",
      "$01:8002 A9 34 12    LDA #$1234",
      "$01:8005 A2 00 10    LDX #$1000",
      "$01:8008 8F 00 20 7E STA $7E2000",
      "$01:800C 9F 00 20 7E STA $7E2000,x",
      "$01:8010 E2 20       SEP #$20",
      "$01:8012 A9 FF       LDA #$FF",
      "$01:8014 54 7E 7F    MVN7F 7E",
      "$01:8017 B7 10       LDA [$10],y",
      "$01:8019 D0 F7       BNE $F7    [$8012]",
      "$01:801B 82 E2 FF    BRL $FFE2    [$8000]",
      "$01:801E 18          CLC",
      "$01:801F A8          TAY",
      "$01:8020 6B          RTL"},
     1, 0},
    // Width tracking.
    {"SEP 20 leaves the index 16 bits wide", 0, 0, 0x18000,
     {0xE2, 0x20, 0xA2, 0x00, 0x10, 0xA9, 0xFF},
     {"$01:8000 E2 20       SEP #$20",
      "$01:8002 A2 00 10    LDX #$1000",
      "$01:8005 A9 FF       LDA #$FF"},
     1, 0},
    {"REP 00 changes nothing", 1, 1, 0x18000,
     {0xC2, 0x00, 0xA9, 0x12, 0xA0, 0x34},
     {"$01:8000 C2 00       REP #$00",
      "$01:8002 A9 12       LDA #$12",
      "$01:8004 A0 34       LDY #$34"},
     1, 1},
    {"REP CF: bits other than M and X change nothing", 1, 1, 0x18000,
     {0xC2, 0xCF, 0xC9, 0x12, 0xC0, 0x34},
     {"$01:8000 C2 CF       REP #$CF",
      "$01:8002 C9 12       CMP #$12",
      "$01:8004 C0 34       CPY #$34"},
     1, 1},
    {"REP 20 widens only the accumulator", 1, 1, 0x18000,
     {0xC2, 0x20, 0x09, 0x34, 0x12, 0xE0, 0x56},
     {"$01:8000 C2 20       REP #$20",
      "$01:8002 09 34 12    ORA #$1234",
      "$01:8005 E0 56       CPX #$56"},
     0, 1},
    {"REP 10 widens only the index registers", 1, 1, 0x18000,
     {0xC2, 0x10, 0x89, 0x12, 0xA0, 0x34, 0x12},
     {"$01:8000 C2 10       REP #$10",
      "$01:8002 89 12       BIT #$12",
      "$01:8004 A0 34 12    LDY #$1234"},
     1, 0},
    {"SEP 30 narrows both; its own line stays two bytes", 0, 0, 0x18000,
     {0xE2, 0x30, 0xE9, 0x12, 0xA2, 0x34},
     {"$01:8000 E2 30       SEP #$30",
      "$01:8002 E9 12       SBC #$12",
      "$01:8004 A2 34       LDX #$34"},
     1, 1},
    {"PLP, RTI and XCE leave the widths alone", 0, 0, 0x18000,
     {0x28, 0x40, 0xFB, 0xA9, 0x34, 0x12},
     {"$01:8000 28          PLP",
      "$01:8001 40          RTI",
      "$01:8002 FB          XCE",
      "$01:8003 A9 34 12    LDA #$1234"},
     0, 0},
    // Branch targets are the low 16 bits of the file offset.
    {"branch in the lower half of a 64 KiB block; WDM", 1, 1, 0x100,
     {0x80, 0x02, 0x42, 0x00},
     {"$00:8100 80 02       BRA $02    [$0104]",
      "$00:8102 42 00       WDM00"},
     1, 1},
    {"8-bit branch FE targets itself", 1, 1, 0x18010,
     {0xD0, 0xFE},
     {"$01:8010 D0 FE       BNE $FE    [$8010]"},
     1, 1},
    {"16-bit branch FFFD targets itself", 1, 1, 0x18020,
     {0x82, 0xFD, 0xFF},
     {"$01:8020 82 FD FF    BRL $FFFD    [$8020]"},
     1, 1},
    {"target wraps forward within 16 bits", 1, 1, 0x1FFFE,
     {0x80, 0x10},
     {"$01:FFFE 80 10       BRA $10    [$0010]"},
     1, 1},
    {"target wraps backward within 16 bits", 1, 1, 0x10000,
     {0x90, 0x80},
     {"$01:8000 90 80       BCC $80    [$FF82]"},
     1, 1},
    {"16-bit target wraps forward", 1, 1, 0x2FFF0,
     {0x82, 0x20, 0x00},
     {"$02:FFF0 82 20 00    BRL $0020    [$0013]"},
     1, 1},
    {"PER prints its displacement and no target", 1, 1, 0x18000,
     {0x62, 0xFD, 0xFF},
     {"$01:8000 62 FD FF    PER $FFFD"},
     1, 1},
    {"block moves print the banks in reverse", 1, 1, 0x0,
     {0x44, 0x01, 0x02, 0x54, 0x7E, 0x7F},
     {"$00:8000 44 01 02    MVP02 01",
      "$00:8003 54 7E 7F    MVN7F 7E"},
     1, 1},
    {"zero bytes list as BRK", 1, 1, 0x1FFFFC,
     {0x00, 0x00, 0x00, 0x00},
     {"$1F:FFFC 00 00       BRK #$00",
      "$1F:FFFE 00 00       BRK #$00"},
     1, 1},
    // Offsets outside the image still map without overflow.
    {"negative offset", 1, 1, -2,
     {0x80, 0x10},
     {"$FF:FFFE 80 10       BRA $10    [$0010]"},
     1, 1},
    {"largest offset", 1, 1, INT32_MAX,
     {0x80, 0x7F},
     {"$FF:FFFF 80 7F       BRA $7F    [$0080]"},
     1, 1},
};

TEST_F(SnesCpuTest, RegionsListByteForByte) {
  for (const TregionCase& c : kRegionCases) {
    SCOPED_TRACE(c.name);
    // Set for each case, because the case before may have ended with other widths.
    SNES_cpu::mFlag = c.mStart;
    SNES_cpu::xFlag = c.xStart;
    EXPECT_EQ(DecodeRegion(c.bytes, c.pc), c.lines);
    // Catches a width change that no later immediate operand in the region would reveal.
    EXPECT_EQ(SNES_cpu::mFlag, c.mEnd);
    EXPECT_EQ(SNES_cpu::xFlag, c.xEnd);
  }
}

// The operand class of an opcode, told from what the decoder does with it.
uint8_t ObservedClass(uint8_t op) {
  // The operand bytes are picked to tell classes apart. 0x30 holds both the M bit (20) and the X
  // bit (10), so REP and SEP move both flags at once; 30 and 22 differ, so a block move shows its
  // reversed order as "22 30".
  const uint8_t bytes[4] = {op, 0x30, 0x22, 0x33};
  // Lengths are kept for all four width pairs, since an immediate operand grows by one byte when
  // its register is 16 bits wide.
  int len[2][2];  // [mFlag][xFlag]
  std::string line11;
  bool narrowed = false, widened = false;
  for (uint8_t m = 0; m < 2; ++m) {
    for (uint8_t x = 0; x < 2; ++x) {
      // Set again before each decode, because REP and SEP overwrite the flags.
      SNES_cpu::mFlag = m;
      SNES_cpu::xFlag = x;
      std::string line = DecodeOne(bytes, 0x8000, len[m][x]);
      if (m == 1 && x == 1) {
        line11 = line;
        // Clearing the flags can be seen only when both start at 1, so REP is looked for in this
        // pair.
        widened = SNES_cpu::mFlag == 0 && SNES_cpu::xFlag == 0;
      }
      // Likewise, setting them can be seen only from 0, which is where SEP is looked for.
      if (m == 0 && x == 0) narrowed = SNES_cpu::mFlag == 1 && SNES_cpu::xFlag == 1;
    }
  }
  // REP and SEP must be told first: they are two bytes long at any width and would otherwise fall
  // through to the last line as class 1.
  if (widened) return 30;
  if (narrowed) return 40;
  // The index width is held at 8 bits while the accumulator width varies: LDA # takes three bytes
  // against two, which gives class 10.
  if (len[0][1] != len[1][1]) return 10;
  // The same comparison with the roles swapped finds LDX #, LDY #, CPX # and CPY #.
  if (len[1][0] != len[1][1]) return 20;
  // The four spaces matter: "JMP [$" also holds a bracket but has one space before it. Three bytes
  // mean BRL, two an 8-bit branch.
  if (line11.find("    [$") != std::string::npos) return len[1][1] == 3 ? 60 : 70;
  // An absolute operand has the same length but prints as 2230 without the space, so it does not
  // match.
  if (len[1][1] == 3 && line11.ends_with("22 30")) return 80;
  // What remains is classed by its number of operand bytes, from 0 for CLC to 3 for JML.
  return static_cast<uint8_t>(len[1][1] - 1);
}

// The members of each class as listed for the 65816; every other opcode has one operand byte.
const std::map<uint8_t, std::vector<uint8_t>> kClassMembers = {
    {0, {0x08, 0x0A, 0x0B, 0x18, 0x1A, 0x1B, 0x28, 0x2A, 0x2B, 0x38, 0x3A, 0x3B, 0x40, 0x48, 0x4A, 0x4B, 0x58,
         0x5A, 0x5B, 0x60, 0x68, 0x6A, 0x6B, 0x78, 0x7A, 0x7B, 0x88, 0x8A, 0x8B, 0x98, 0x9A, 0x9B, 0xA8, 0xAA,
         0xAB, 0xB8, 0xBA, 0xBB, 0xC8, 0xCA, 0xCB, 0xD8, 0xDA, 0xDB, 0xE8, 0xEA, 0xEB, 0xF8, 0xFA, 0xFB}},
    {2, {0x0C, 0x0D, 0x0E, 0x19, 0x1C, 0x1D, 0x1E, 0x20, 0x2C, 0x2D, 0x2E, 0x39, 0x3C, 0x3D, 0x3E, 0x4C, 0x4D,
         0x4E, 0x59, 0x5D, 0x5E, 0x62, 0x6C, 0x6D, 0x6E, 0x79, 0x7C, 0x7D, 0x7E, 0x8C, 0x8D, 0x8E, 0x99, 0x9C,
         0x9D, 0x9E, 0xAC, 0xAD, 0xAE, 0xB9, 0xBC, 0xBD, 0xBE, 0xCC, 0xCD, 0xCE, 0xD9, 0xDC, 0xDD, 0xDE, 0xEC,
         0xED, 0xEE, 0xF4, 0xF9, 0xFC, 0xFD, 0xFE}},
    {3, {0x0F, 0x1F, 0x22, 0x2F, 0x3F, 0x4F, 0x5C, 0x5F, 0x6F, 0x7F, 0x8F, 0x9F, 0xAF, 0xBF, 0xCF, 0xDF, 0xEF,
         0xFF}},
    {10, {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}},
    {20, {0xA0, 0xA2, 0xC0, 0xE0}},
    {30, {0xC2}},
    {40, {0xE2}},
    {60, {0x82}},
    {70, {0x10, 0x30, 0x50, 0x70, 0x80, 0x90, 0xB0, 0xD0, 0xF0}},
    {80, {0x44, 0x54}},
};

TEST_F(SnesCpuTest, EveryOpcodeHasItsOperandClass) {
  uint8_t expected[256];
  // Class 1 is the default and has no list of its own; the loop below overwrites the opcodes that
  // are listed.
  std::memset(expected, 1, sizeof expected);
  for (const auto& [cls, members] : kClassMembers)
    for (uint8_t op : members) expected[op] = cls;

  std::map<int, int> counts;
  for (int op = 0; op < 256; ++op) {
    const uint8_t cls = ObservedClass(static_cast<uint8_t>(op));
    EXPECT_EQ(cls, expected[op]) << "opcode " << std::hex << op;
    ++counts[cls];
  }
  // The counts add up to 256. They are a second check, for an opcode that is in the wrong class
  // both in the decoder and in the lists above.
  const std::map<int, int> kCounts = {{0, 50}, {1, 104}, {2, 58}, {3, 18}, {10, 8}, {20, 4},
                                      {30, 1}, {40, 1},  {60, 1}, {70, 9}, {80, 2}};
  EXPECT_EQ(counts, kCounts);
}

TEST_F(SnesCpuTest, OnlyRepAndSepChangeTheWidths) {
  for (int op = 0; op < 256; ++op) {
    if (op == 0xC2 || op == 0xE2) continue;
    // With every mask bit set, an opcode handled like REP would clear both flags and one handled
    // like SEP would set both.
    const uint8_t bytes[4] = {static_cast<uint8_t>(op), 0xFF, 0xFF, 0xFF};
    // All four starting pairs are needed: a flag that is set shows only from 0, and one that is
    // cleared only from 1.
    for (uint8_t m = 0; m < 2; ++m) {
      for (uint8_t x = 0; x < 2; ++x) {
        SNES_cpu::mFlag = m;
        SNES_cpu::xFlag = x;
        int length = 0;
        DecodeOne(bytes, 0, length);
        EXPECT_EQ(SNES_cpu::mFlag, m) << "opcode " << std::hex << op;
        EXPECT_EQ(SNES_cpu::xFlag, x) << "opcode " << std::hex << op;
      }
    }
  }
}

// One representative opcode per addressing mode, decoded at 0x8000 with both widths 8 bits.
struct TmodeCase {
  const char* mode;
  // May hold more bytes than the instruction uses: A9 34 12 has length 2 here, which shows that
  // the 12 is left alone with an 8-bit accumulator.
  std::vector<uint8_t> bytes;
  // The table's text before the operand digits; the suffix is the text after them.
  const char* prefix;
  const char* suffix;
  // In the codes that ObservedClass returns.
  uint8_t cls;
  int length;
  const char* text;  // the line from the mnemonic column on
};

// Operands are stored low byte first, so 5C 12 34 56 prints $563412. Targets count from the next
// instruction: BEQ 12 gives 8000 + 2 + 12 = 8014, and BRL 1234 gives 8000 + 3 + 1234 = 9237.
const TmodeCase kModeCases[] = {
    {"no operand", {0xCB}, "WAI", "", 0, 1, "WAI"},
    {"accumulator", {0x1A}, "INC", "", 0, 1, "INC"},
    {"immediate, accumulator width", {0xA9, 0x34, 0x12}, "LDA #$", "", 10, 2, "LDA #$34"},
    {"immediate, index width", {0xA2, 0x00, 0x10}, "LDX #$", "", 20, 2, "LDX #$00"},
    {"immediate status mask, REP", {0xC2, 0x30}, "REP #$", "", 30, 2, "REP #$30"},
    {"immediate status mask, SEP", {0xE2, 0x30}, "SEP #$", "", 40, 2, "SEP #$30"},
    {"signature byte", {0x02, 0x12}, "COP #$", "", 1, 2, "COP #$12"},
    {"direct page", {0x64, 0x12}, "STZ $", "", 1, 2, "STZ $12"},
    {"push effective indirect address", {0xD4, 0x20}, "PEI $", "", 1, 2, "PEI $20"},
    {"direct page indexed by X", {0x74, 0x12}, "STZ $", ",x", 1, 2, "STZ $12,x"},
    {"direct page indexed by Y", {0xB6, 0x12}, "LDX $", ",y", 1, 2, "LDX $12,y"},
    {"direct page indexed indirect", {0x01, 0x12}, "ORA ($", ",x)", 1, 2, "ORA ($12,x)"},
    {"direct page indirect indexed", {0x91, 0x12}, "STA ($", "),y", 1, 2, "STA ($12),y"},
    {"direct page indirect", {0xB2, 0x12}, "LDA ($", ")", 1, 2, "LDA ($12)"},
    {"direct page indirect long", {0x47, 0x10}, "EOR [$", "]", 1, 2, "EOR [$10]"},
    {"direct page indirect long indexed", {0xB7, 0x10}, "LDA [$", "],y", 1, 2, "LDA [$10],y"},
    {"stack relative", {0x63, 0x12}, "ADC $", ",s", 1, 2, "ADC $12,s"},
    {"stack relative indirect indexed", {0xB3, 0x12}, "LDA ($", ",s),y", 1, 2, "LDA ($12,s),y"},
    {"absolute", {0xF4, 0x34, 0x12}, "PEA $", "", 2, 3, "PEA $1234"},
    {"absolute indexed by X", {0x9E, 0x34, 0x12}, "STZ $", ",x", 2, 3, "STZ $1234,x"},
    {"absolute indexed by Y", {0x99, 0x34, 0x12}, "STA $", ",y", 2, 3, "STA $1234,y"},
    {"absolute indirect", {0x6C, 0x34, 0x12}, "JMP ($", ")", 2, 3, "JMP ($1234)"},
    {"absolute indexed indirect", {0xFC, 0x34, 0x12}, "JSR ($", ",x)", 2, 3, "JSR ($1234,x)"},
    {"absolute indirect long", {0xDC, 0x00, 0x02}, "JMP [$", "]", 2, 3, "JMP [$0200]"},
    {"long", {0x5C, 0x12, 0x34, 0x56}, "JML $", "", 3, 4, "JML $563412"},
    {"long indexed by X", {0x1F, 0x12, 0x34, 0x56}, "ORA $", ",x", 3, 4, "ORA $563412,x"},
    {"8-bit relative", {0xF0, 0x12}, "BEQ $", "", 70, 2, "BEQ $12    [$8014]"},
    {"16-bit relative, BRL", {0x82, 0x34, 0x12}, "BRL $", "", 60, 3, "BRL $1234    [$9237]"},
    {"16-bit relative, PER", {0x62, 0x34, 0x12}, "PER $", "", 2, 3, "PER $1234"},
    {"block move", {0x54, 0x12, 0x34}, "MVN", "", 80, 3, "MVN34 12"},
    {"reserved two-byte instruction", {0x42, 0x12}, "WDM", "", 1, 2, "WDM12"},
};

TEST_F(SnesCpuTest, OneOpcodePerAddressingMode) {
  for (const TmodeCase& c : kModeCases) {
    SCOPED_TRACE(c.mode);
    // Short cases are filled up with zeros. The copy below has no bound of its own, so a case may
    // hold at most four bytes.
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, c.bytes.data(), c.bytes.size());
    const uint8_t op = bytes[0];
    EXPECT_EQ(cpuPrefix[op], c.prefix);
    EXPECT_EQ(cpuSuffix[op], c.suffix);
    EXPECT_EQ(ObservedClass(op), c.cls);
    // ObservedClass has run the decoder with other widths, and for REP it leaves both flags at 0,
    // so they are set again.
    SNES_cpu::mFlag = 1;
    SNES_cpu::xFlag = 1;
    int length = 0;
    const std::string line = DecodeOne(bytes, 0x8000, length);
    EXPECT_EQ(length, c.length);
    // Must stop the test, since substr throws when the line is shorter than 21 characters. The
    // column comes from nine characters of address, up to eleven of bytes and one space.
    ASSERT_GE(line.size(), 21u);
    EXPECT_EQ(line.substr(21), c.text);
  }
}

// The eight instructions ORA AND EOR ADC STA LDA CMP SBC on each mode that has all of them.
TEST_F(SnesCpuTest, AluRowsDifferOnlyInMnemonic) {
  // In opcode order, because the index is multiplied by 0x20 to reach each instruction's opcode.
  static const char* const kAlu[8] = {"ORA", "AND", "EOR", "ADC", "STA", "LDA", "CMP", "SBC"};
  struct TaluRow {
    const char* mode;
    // For example, 0x01 with index 5 gives 0x01 + 0xA0 = 0xA1, which is LDA ($nn,x). The largest,
    // 0x1F + 0xE0, is 0xFF and still fits a byte.
    uint8_t first;  // opcode of ORA; the others follow every 0x20
    const char* after;
    const char* suffix;
  };
  static const TaluRow kRows[] = {
      {"direct page indexed indirect", 0x01, " ($", ",x)"},
      {"direct page indirect indexed", 0x11, " ($", "),y"},
      {"direct page indirect", 0x12, " ($", ")"},
      {"direct page indirect long", 0x07, " [$", "]"},
      {"direct page indirect long indexed", 0x17, " [$", "],y"},
      {"stack relative", 0x03, " $", ",s"},
      {"stack relative indirect indexed", 0x13, " ($", ",s),y"},
      {"long", 0x0F, " $", ""},
      {"long indexed by X", 0x1F, " $", ",x"},
  };
  for (const TaluRow& row : kRows) {
    SCOPED_TRACE(row.mode);
    // ORA is the reference for its row, so this shows that the eight agree; whether the class
    // itself is right is checked against kClassMembers.
    const uint8_t cls = ObservedClass(row.first);
    for (int i = 0; i < 8; ++i) {
      const uint8_t op = static_cast<uint8_t>(row.first + 0x20 * i);
      // The opcode is widened to int for the message, as a uint8_t would be streamed as a
      // character.
      EXPECT_EQ(cpuPrefix[op], std::string(kAlu[i]) + row.after) << "opcode " << std::hex << int{op};
      EXPECT_EQ(cpuSuffix[op], row.suffix) << "opcode " << std::hex << int{op};
      EXPECT_EQ(ObservedClass(op), cls) << "opcode " << std::hex << int{op};
    }
  }
}

TEST_F(SnesCpuTest, PrefixesAreMnemonicAndOpeningNotation) {
  std::map<uint8_t, uint8_t> classOf;
  for (const auto& [cls, members] : kClassMembers)
    for (uint8_t op : members) classOf[op] = cls;
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << op);
    const std::string& prefix = cpuPrefix[op];
    // Must stop the test here, because the loop below indexes the first three characters.
    ASSERT_GE(prefix.size(), 3u);
    // The cast keeps a negative char away from isupper, which is undefined for such values.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(prefix[i])));
    const auto it = classOf.find(static_cast<uint8_t>(op));
    // An opcode found in no list is of class 1, one operand byte.
    const uint8_t cls = it == classOf.end() ? 1 : it->second;
    // These print no "$": instructions without an operand, WDM (42) and the block moves (44 and
    // 54). WDM is named because its class, 1, is otherwise made of opcodes that do.
    if (cls == 0 || op == 0x42 || op == 0x44 || op == 0x54) {
      EXPECT_EQ(prefix.size(), 3u);
      EXPECT_EQ(cpuSuffix[op], "");
    } else {
      // Still defined for a prefix of three characters: the index then equals the size and reads a
      // null character, so the check fails cleanly.
      EXPECT_EQ(prefix[3], ' ');
      EXPECT_EQ(prefix.back(), '$');
    }
  }
}

TEST_F(SnesCpuTest, EveryLineHasItsColumnsInBothWidths) {
  // One value sets both flags: 0 for 16-bit registers, 1 for 8-bit ones.
  for (uint8_t width = 0; width < 2; ++width) {
    for (int op = 0; op < 256; ++op) {
      SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << op << " width " << int{width});
      const uint8_t bytes[4] = {static_cast<uint8_t>(op), 0xAB, 0xCD, 0xEF};
      SNES_cpu::mFlag = width;
      SNES_cpu::xFlag = width;
      int length = 0;
      // The low 16 bits, 2BCD, lie in the lower half of the block, so the ABCD in the expected
      // line also proves that bit 15 is set.
      const std::string line = DecodeOne(bytes, 0x32BCD, length);
      ASSERT_GE(length, 1);
      // Keeps the index into kBytes in range when the expected line is built.
      ASSERT_LE(length, 4);
      ASSERT_GT(line.size(), 21u);
      static const char* const kBytes[4] = {" AB", " CD", " EF", ""};
      std::string head = "$03:ABCD ";
      head += "0123456789ABCDEF"[op >> 4];
      head += "0123456789ABCDEF"[op & 15];
      for (int i = 1; i < length; ++i) head += kBytes[i - 1];
      // Fills up to the mnemonic column. Four bytes reach 20 characters, so at least one space
      // always stands before the mnemonic.
      head.resize(21, ' ');
      EXPECT_EQ(line.substr(0, 21), head);
      // Compares the prefix alone, as the operand digits that follow depend on the opcode and the
      // width.
      EXPECT_EQ(line.compare(21, cpuPrefix[op].size(), cpuPrefix[op]), 0);
    }
  }
}

}  // namespace
