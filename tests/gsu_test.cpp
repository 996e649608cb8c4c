// SuperFX decoder: listing lines byte for byte, the ALT prefix state, the
// address column and the mnemonic table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "description/equ.h"
#include "gsu/gsu.h"

namespace {

// Pairs a 16-bit operand value with the name printed in its place. UseLabels adds entries in list
// order, so when two share a value the later one is the name expected in the listing.
struct Tlabel {
  uint16_t value;
  std::string label;
};

// pc is the offset just after the last decoded instruction. It can lie past the requested end,
// because an instruction that starts before the end is decoded whole.
struct Tdecoded {
  std::vector<std::string> lines;
  int32_t pc;
};

// Room past the longest line; a decoder that writes past its returned end shows up here.
constexpr size_t kSlack = 32;
// The DEL character is not part of any expected listing text, so a cell that still holds it counts
// as not written.
constexpr char kUntouched = '\x7f';

// Decodes one instruction at pc into a sentinel-filled buffer and checks that
// nothing beyond the returned end, nor beyond MaxLineLength, was written.
std::string DecodeOne(const uint8_t* bytes, int32_t pc, int& length) {
  // The slack keeps an overrun of up to 32 bytes inside memory the vector owns, so it becomes a
  // failed check instead of a stray write.
  std::vector<char> buffer(gsu::MaxLineLength() + kSlack, kUntouched);
  char* end = gsu::DecodeGsuInstruction(bytes, pc, buffer.data(), length);
  const size_t used = static_cast<size_t>(end - buffer.data());
  EXPECT_LE(used, gsu::MaxLineLength());
  // The cell at the returned end must be untouched too, so a decoder that ended its line with a
  // NUL would fail here. That is why the text is built from its length and not as a C string.
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(),
                          [](char c) { return c == kUntouched; }))
      << "wrote past the end of the line";
  return std::string(buffer.data(), used);
}

// Decodes the bytes laid at file offset start while pc is below endOffset,
// the way a run does; the bytes past the given ones read as 0.
Tdecoded DecodeRange(int32_t start, const std::vector<uint8_t>& bytes, int32_t endOffset) {
  std::vector<uint8_t> image(bytes);
  // An instruction takes at most three bytes, so one that starts on the last given byte reads two
  // past it. With F1 alone, the decoder sees F1 00 00 and prints iwt r1,#$0000.
  image.resize(bytes.size() + 3, 0);
  Tdecoded result{{}, start};
  // Just the start of an instruction is compared with the end. For 2A 13 at 0x200 with end 0x201,
  // the pair is decoded as one move and pc finishes at 0x202. The loop relies on the decoder
  // setting a positive length.
  while (result.pc < endOffset) {
    int length = 0;
    // pc is a file offset and drives the address column, while the image holds just the case's own
    // bytes, hence the subtraction of start.
    result.lines.push_back(DecodeOne(&image[static_cast<size_t>(result.pc - start)], result.pc, length));
    result.pc += length;
  }
  return result;
}

// The decoder keeps its prefix state and labels in namespace-level variables, so one test could
// change the next one's listing. The fixture puts them back to a known state around each test.
class GsuTest : public ::testing::Test {
 protected:
  // The mnemonic table is filled once for the whole suite; the tests here just read it.
  static void SetUpTestSuite() { gsu::InitGsuTable(); }

  void SetUp() override {
    // A prefix outlives the call that decoded it: a range that ends on alt1 leaves 1 here, and the
    // next instruction decoded would be read as its alt1 form.
    gsu::altState = 0;
    equ::equLoaded = 0;
    equ::ClearLabels();
  }
  void TearDown() override {
    equ::equLoaded = 0;
    equ::ClearLabels();
  }

  // Replaces the whole label set and then raises equLoaded, without which the decoder prints
  // addresses in hex even when a label matches. A test that wants the flag down must clear it
  // after this call.
  static void UseLabels(const std::vector<Tlabel>& labels) {
    equ::ClearLabels();
    for (const Tlabel& entry : labels) equ::AddLabel(entry.value, entry.label);
    equ::equLoaded = 1;
  }
};

// ---------------------------------------------------------------------------
// Listing lines
// ---------------------------------------------------------------------------

const std::vector<Tlabel> kGameLabels = {{0x0020, "PLAYER_X"}, {0x1000, "BUFFER"}};

// These 28 bytes are laid at 0x17FF8, so they run to 0x18014 and cross 0x18000, where the bank
// column goes from $01 to $02. The move at 0x17FFF has its two bytes on either side of that
// boundary.
const std::vector<uint8_t> kWorkedBytes = {0x3D, 0xA5, 0x10, 0x3E, 0xF3, 0x34, 0x12, 0x21, 0x13, 0x22,
                                           0xB4, 0x05, 0xFE, 0xA1, 0x80, 0x3F, 0x55, 0x20, 0x00, 0x0F,
                                           0xF0, 0xF1, 0xCD, 0xAB, 0x3D, 0xF0, 0x00, 0x10};

// One run over a range: the prefix state and labels it starts with, the exact lines, and the
// offset and prefix state it must leave for whatever is decoded next.
struct Tlisting_case {
  const char* name;
  int32_t start;
  uint8_t stateBefore;
  std::vector<Tlabel> labels;  // empty: no EQU file
  std::vector<uint8_t> bytes;
  int32_t endOffset;  // 0: just past the given bytes
  std::vector<std::string> lines;
  int32_t pcAfter;
  uint8_t stateAfter;
};

// The mnemonic starts at column 18, after eight characters of address and a padded field for up to
// three bytes. Short memory forms print twice their operand byte, so A5 10 after alt1 gives $0020.
// Branch targets count from the next instruction and stay in the 32 KiB window: 05 80 at 0x8000
// gives 0x8002 - 0x80 = 0x7F82, shown as $FF82.
const Tlisting_case kListingCases[] = {
    {"worked example",
     0x17FF8,
     0,
     {},
     kWorkedBytes,
     0,
     {
         "$01:FFF8 3D       alt1",
         "$01:FFF9 A5 10    lms r5,($0020)",
         "$01:FFFB 3E       alt2",
         "$01:FFFC F3 34 12 sm ($1234),r3",
         "$01:FFFF 21 13    move r3,r1",
         "$02:8001 22 B4    moves r2,r4",
         "$02:8003 05 FE    bra $FE [$8003]",
         "$02:8005 A1 80    ibt r1,#$80",
         "$02:8007 3F       alt3",
         "$02:8008 55       adc #$05",
         "$02:8009 20       with r0",
         "$02:800A 00       stop",
         "$02:800B 0F F0    bvs $F0 [$FFFD]",
         "$02:800D F1 CD AB iwt r1,#$ABCD",
         "$02:8010 3D       alt1",
         "$02:8011 F0 00 10 lm r0,($1000)",
     },
     0x18014,
     0},
    {"worked example with labels",
     0x17FF8,
     0,
     kGameLabels,
     kWorkedBytes,
     0,
     {
         "$01:FFF8 3D       alt1",
         "$01:FFF9 A5 10    lms r5,(PLAYER_X)",
         "$01:FFFB 3E       alt2",
         "$01:FFFC F3 34 12 sm ($1234),r3",
         "$01:FFFF 21 13    move r3,r1",
         "$02:8001 22 B4    moves r2,r4",
         "$02:8003 05 FE    bra $FE [$8003]",
         "$02:8005 A1 80    ibt r1,#$80",
         "$02:8007 3F       alt3",
         "$02:8008 55       adc #$05",
         "$02:8009 20       with r0",
         "$02:800A 00       stop",
         "$02:800B 0F F0    bvs $F0 [$FFFD]",
         "$02:800D F1 CD AB iwt r1,#$ABCD",
         "$02:8010 3D       alt1",
         "$02:8011 F0 00 10 lm r0,(BUFFER)",
     },
     0x18014,
     0},
    {"backward branch wraps in its window", 0x8000, 0, {}, {0x05, 0x80}, 0,
     {"$01:8000 05 80    bra $80 [$FF82]"}, 0x8002, 0},
    {"forward branch", 0x0, 0, {}, {0x05, 0x7F}, 0, {"$00:8000 05 7F    bra $7F [$8081]"}, 0x2, 0},
    {"branch after an alt prefix still uses row 0", 0x0, 3, {}, {0x08, 0x00}, 0,
     {"$00:8000 08 00    bne $00 [$8002]"}, 0x2, 0},
    {"alt prefixes do not combine; to, with and from drop them",
     0x100,
     0,
     {},
     {0x3D, 0x3E, 0x51, 0x3D, 0x13, 0xA5, 0x10, 0x3E, 0x21, 0x13, 0x2F, 0x1E, 0x2F, 0xBE, 0x2A, 0x3C},
     0,
     {
         "$00:8100 3D       alt1",
         "$00:8101 3E       alt2",
         "$00:8102 51       add #$01",
         "$00:8103 3D       alt1",
         "$00:8104 13       to r3",
         "$00:8105 A5 10    ibt r5,#$10",
         "$00:8107 3E       alt2",
         "$00:8108 21 13    move r3,r1",
         "$00:810A 2F 1E    move r14,r15",
         "$00:810C 2F BE    moves r15,r14",
         "$00:810E 2A       with r10",
         "$00:810F 3C       loop",
     },
     0x110,
     0},
    {"from drops a pending prefix", 0x0, 0, {}, {0x3F, 0xB1, 0x60}, 0,
     {"$00:8000 3F       alt3", "$00:8001 B1       from r1", "$00:8002 60       sub r0"}, 0x3, 0},
    {"alt3 memory forms read like alt1",
     0x100,
     0,
     {},
     {0x3F, 0xA5, 0x10, 0x3F, 0xF0, 0x00, 0x10},
     0,
     {
         "$00:8100 3F       alt3",
         "$00:8101 A5 10    lms r5,($0020)",
         "$00:8103 3F       alt3",
         "$00:8104 F0 00 10 lm r0,($1000)",
     },
     0x107,
     0},
    {"alt2 short store doubles the byte", 0x0, 2, {}, {0xAF, 0xFF}, 0, {"$00:8000 AF FF    sms ($01FE),r15"}, 0x2, 0},
    {"table immediates stay lower case", 0x0, 0, {}, {0x3E, 0x5A}, 0,
     {"$00:8000 3E       alt2", "$00:8001 5A       add #$0a"}, 0x2, 0},
    {"ibt shows the raw byte", 0x0, 0, {}, {0xAF, 0xFF}, 0, {"$00:8000 AF FF    ibt r15,#$FF"}, 0x2, 0},
    {"operand bytes in file order", 0x0, 0, {}, {0xFF, 0x00, 0x80}, 0, {"$00:8000 FF 00 80 iwt r15,#$8000"}, 0x3, 0},
    {"a region ending after alt1 keeps the prefix", 0x0, 0, {}, {0x01, 0x3D}, 0,
     {"$00:8000 01       nop", "$00:8001 3D       alt1"}, 0x2, 1},
    {"a prefix carried in names the first instruction", 0x0, 1, {}, {0x50, 0x4C}, 0,
     {"$00:8000 50       adc r0", "$00:8001 4C       plot"}, 0x2, 0},
    {"move pairs with the to byte at endOffset", 0x200, 0, {}, {0x2A, 0x13}, 0x201,
     {"$00:8200 2A 13    move r3,r10"}, 0x202, 0},
    {"moves pairs with the from byte at endOffset", 0x200, 0, {}, {0x2A, 0xB3}, 0x201,
     {"$00:8200 2A B3    moves r10,r3"}, 0x202, 0},
    {"with before another byte at endOffset stands alone", 0x200, 0, {}, {0x2A, 0x21}, 0x201,
     {"$00:8200 2A       with r10"}, 0x201, 0},
    {"operands past the given bytes read as zero", 0x0, 0, {}, {0xF1}, 0, {"$00:8000 F1 00 00 iwt r1,#$0000"}, 0x3, 0},
};

TEST_F(GsuTest, ListingLines) {
  for (const Tlisting_case& c : kListingCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test and not per case, so labels left by the previous case have to be
    // dropped here.
    if (c.labels.empty()) {
      equ::equLoaded = 0;
      equ::ClearLabels();
    } else {
      UseLabels(c.labels);
    }
    gsu::altState = c.stateBefore;
    // Zero stands for "no explicit end", so a case cannot ask for a range that ends at offset 0.
    // For the worked example the end is 0x17FF8 + 28 = 0x18014.
    const int32_t end = c.endOffset != 0 ? c.endOffset : c.start + static_cast<int32_t>(c.bytes.size());
    const Tdecoded result = DecodeRange(c.start, c.bytes, end);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.pc, c.pcAfter);
    EXPECT_EQ(gsu::altState, c.stateAfter);
  }
}

// The state is the prefix in force before the opcode: 0 for none, 1 to 3 for alt1 to alt3.
struct Trow_case {
  uint8_t state;
  uint8_t opcode;
  const char* text;
};

// The row of gsuTable follows the low bit of the state for some opcodes and the whole state for others.
TEST_F(GsuTest, RowChoiceByState) {
  // With state 3, opcode 0x30 follows the low bit and reads row 1 (stb), while 0x60 follows the
  // whole state and reads row 3 (cmp). With state 2 the low bit is 0, so 0x30 falls back to row 0
  // (stw).
  const Trow_case cases[] = {
      // state opcode text
      {3, 0x30, "stb (r0)"},    // low bit: alt3 reads row 1
      {3, 0x4C, "rpix"},
      {3, 0x96, "div2"},
      {3, 0x9F, "lmult"},
      {1, 0x9D, "ljmp (r13)"},
      {2, 0x30, "stw (r0)"},    // low bit: alt2 reads row 0
      {2, 0x98, "jmp (r8)"},
      {2, 0x4E, "color"},
      {3, 0x60, "cmp r0"},      // whole state
      {2, 0xDF, "ramb"},
      {1, 0xEF, "getbh"},
      {3, 0xEF, "getbs"},
      {3, 0x8A, "umult #$0a"},
      {2, 0xC1, "or #$01"},
      {1, 0x70, "merge"},       // row 0 whatever the state
      {3, 0xC0, "hib"},
      {2, 0x4D, "swap"},
      {3, 0xDE, "inc r14"},
      {1, 0x91, "link #1"},
      {3, 0x1F, "to r15"},
  };
  for (const Trow_case& c : cases) {
    SCOPED_TRACE(std::string("opcode ") + std::to_string(c.opcode) + " state " + std::to_string(c.state));
    const uint8_t bytes[3] = {c.opcode, 0, 0};
    // Decoding a non-prefix opcode resets the state to 0, so it must be set again before each
    // call.
    gsu::altState = c.state;
    int length = 0;
    const std::string line = DecodeOne(bytes, 0, length);
    // Dropping the first 18 characters removes the address and byte columns and leaves the
    // instruction text.
    EXPECT_EQ(line.substr(18), c.text);
  }
}

// line is the last line of the decoded bytes; a leading alt prefix gives a line of its own that is
// not compared here.
struct Tlabel_case {
  const char* name;
  uint8_t equLoaded;
  std::vector<uint8_t> bytes;
  std::string line;
};

TEST_F(GsuTest, MemoryOperandLabels) {
  // The short form A1 80 addresses 0x80 * 2 = 0x0100, which has two labels. The long form FF 40 00
  // is low byte first, so it addresses 0x0040, whose label is empty: an empty label still counts
  // as a match and prints ().
  const Tlabel_case cases[] = {
      {"the last label of a value wins", 1, {0x3D, 0xA1, 0x80}, "$00:8001 A1 80    lms r1,(second_name)"},
      {"an empty label gives an empty operand", 1, {0x3E, 0xFF, 0x40, 0x00}, "$00:8001 FF 40 00 sm (),r15"},
      {"a value with no label prints in hex", 1, {0x3D, 0xF2, 0xBC, 0x0A}, "$00:8001 F2 BC 0A lm r2,($0ABC)"},
      {"labels are not used before an EQU file is found", 0, {0x3D, 0xA1, 0x80},
       "$00:8001 A1 80    lms r1,($0100)"},
      {"immediates never become labels", 1, {0xF3, 0x00, 0x01}, "$00:8000 F3 00 01 iwt r3,#$0100"},
  };
  for (const Tlabel_case& c : cases) {
    SCOPED_TRACE(c.name);
    UseLabels({{0x0100, "first_name"}, {0x0040, ""}, {0x0100, "second_name"}});
    // This must follow UseLabels, which sets the flag to 1; the case with 0 needs labels present
    // but not in use.
    equ::equLoaded = c.equLoaded;
    gsu::altState = 0;
    const Tdecoded result = DecodeRange(0, c.bytes, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(result.lines.back(), c.line);
  }
}

// The longest lines: a memory operand around the longest label, in every form.
TEST_F(GsuTest, LongLabelsFitTheLine) {
  const std::string longLabel(40, 'L');
  // Both operands are the highest their form can reach: the short byte FF doubles to 0x01FE, and
  // the long form reads FF FF as 0xFFFF.
  UseLabels({{0x01FE, longLabel}, {0xFFFF, longLabel}});
  const std::string tail = "(" + longLabel + ")";
  const uint8_t shortForm[3] = {0xAF, 0xFF, 0x00};
  const uint8_t longForm[3] = {0xFF, 0xFF, 0xFF};
  int length = 0;
  for (int state = 1; state <= 3; ++state) {
    SCOPED_TRACE(state);
    gsu::altState = static_cast<uint8_t>(state);
    EXPECT_NE(DecodeOne(shortForm, 0, length).find(tail), std::string::npos);
    // The short form has just used up the prefix. Without setting it again, FF would decode as
    // iwt, whose immediate never becomes a label.
    gsu::altState = static_cast<uint8_t>(state);
    EXPECT_NE(DecodeOne(longForm, 0, length).find(tail), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Address column and prefix
// ---------------------------------------------------------------------------

struct Taddress_case {
  int32_t pc;
  const char* column;
};

TEST_F(GsuTest, AddressColumn) {
  // The expected columns follow bank = ((pc + 0x8000) >> 16) & 0xFF and address = 0x8000 | (pc &
  // 0x7FFF). For 0xF8000 the sum is 0x100000, giving bank $10 and address $8000. Offsets 0x8000
  // and 0x10000 therefore print the same column.
  const Taddress_case cases[] = {
      {0x0, "$00:8000"},      {0x7FFF, "$00:FFFF"},   {0x8000, "$01:8000"},   {0xFFFF, "$01:FFFF"},
      {0x10000, "$01:8000"},  {0x17FFF, "$01:FFFF"},  {0x18000, "$02:8000"},  {0xF8000, "$10:8000"},
      {0x1FFFFF, "$20:FFFF"}, {0xFF7FFF, "$FF:FFFF"}, {0xFF8000, "$00:8000"},  // bank wraps at 256
      {-1, "$00:FFFF"},       {INT32_MIN, "$00:8000"}, {INT32_MAX, "$00:FFFF"},
  };
  const uint8_t nop[3] = {0x01, 0, 0};
  for (const Taddress_case& c : cases) {
    SCOPED_TRACE(c.pc);
    int length = 0;
    EXPECT_EQ(DecodeOne(nop, c.pc, length).substr(0, 8), c.column);
  }
}

// Branch targets keep to the low 15 bits, also for offsets at the ends of the int32 range.
TEST_F(GsuTest, BranchTargetsAtExtremeOffsets) {
  // The next instruction after INT32_MAX is not representable in int32_t, yet the target must
  // still come out: 0x7FFF + 2 + 0x7F = 0x8080, whose low 15 bits are 0x0080, shown as $8080.
  const uint8_t forward[3] = {0x05, 0x7F, 0};
  const uint8_t backward[3] = {0x05, 0x80, 0};
  int length = 0;
  EXPECT_EQ(DecodeOne(forward, INT32_MAX, length), "$00:FFFF 05 7F    bra $7F [$8080]");
  EXPECT_EQ(DecodeOne(backward, INT32_MIN, length), "$00:8000 05 80    bra $80 [$FF82]");
}

// ---------------------------------------------------------------------------
// Every opcode in every state
// ---------------------------------------------------------------------------

int ExpectedLength(uint8_t opcode) {
  // Length depends on the opcode alone, whatever the prefix: ibt, lms and sms all take two bytes.
  // The two-byte move and moves pairs are not modelled, so this holds just when the byte after a
  // with opcode is neither a to nor a from.
  if (opcode >= 0x05 && opcode <= 0x0F) return 2;
  if (opcode >= 0xA0 && opcode <= 0xAF) return 2;
  if (opcode >= 0xF0) return 3;
  return 1;
}

// A prefix replaces the pending one instead of being merged with it: alt2 after alt1 leaves 2, not
// 3.
uint8_t ExpectedStateAfter(uint8_t opcode) {
  if (opcode == 0x3D) return 1;
  if (opcode == 0x3E) return 2;
  if (opcode == 0x3F) return 3;
  return 0;
}

TEST_F(GsuTest, EveryOpcodeInEveryStateHasText) {
  // With zero operand bytes, every memory operand in the loop addresses 0x0000 and so prints this
  // 40-character label, which also puts DecodeOne's length check to work on long lines.
  UseLabels({{0x0000, std::string(40, 'Z')}});
  for (unsigned state = 0; state < 4; ++state) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      SCOPED_TRACE("opcode " + std::to_string(opcode) + " state " + std::to_string(state));
      const uint8_t bytes[3] = {static_cast<uint8_t>(opcode), 0x00, 0x00};
      gsu::altState = static_cast<uint8_t>(state);
      int length = 0;
      const std::string line = DecodeOne(bytes, 0x1234, length);
      // The checks below index up to character 18, so a shorter line has to end the test here.
      ASSERT_GT(line.size(), 18u);
      EXPECT_EQ(line.substr(0, 9), "$00:9234 ");
      EXPECT_EQ(line[17], ' ');
      EXPECT_NE(line[18], ' ');
      EXPECT_EQ(length, ExpectedLength(static_cast<uint8_t>(opcode)));
      EXPECT_EQ(gsu::altState, ExpectedStateAfter(static_cast<uint8_t>(opcode)));
    }
  }
}

// ---------------------------------------------------------------------------
// Mnemonic table
// ---------------------------------------------------------------------------

TEST_F(GsuTest, TableCountsPerRow) {
  // Row 0 has 256 slots less the 30 that stay empty at A1-AF and F1-FF, which gives 226. Empty
  // slots elsewhere belong to opcodes whose text does not come from that row.
  const size_t expected[4] = {226, 116, 82, 82};
  for (int row = 0; row < 4; ++row) {
    size_t filled = 0;
    for (const std::string& text : gsu::gsuTable[row]) filled += text.empty() ? 0 : 1;
    EXPECT_EQ(filled, expected[row]) << "row " << row;
  }
}

// rows is indexed by table row, and "" means the slot must be empty. The decoder takes such an
// opcode from another row: 0x4C with state 2 reads plot from row 0.
struct Tslot_case {
  uint8_t opcode;
  const char* rows[4];
};

TEST_F(GsuTest, TableSlots) {
  const Tslot_case cases[] = {
      {0x5A, {"add r10", "adc r10", "add #$0a", "adc #$0a"}},
      {0x60, {"sub r0", "sbc r0", "sub #$00", "cmp r0"}},
      {0x6F, {"sub r15", "sbc r15", "sub #$0f", "cmp r15"}},
      {0x70, {"merge", "", "", ""}},
      {0x71, {"and r1", "bic r1", "and #$01", "bic #$01"}},
      {0x8A, {"mult r10", "umult r10", "mult #$0a", "umult #$0a"}},
      {0xC0, {"hib", "", "", ""}},
      {0xCF, {"or r15", "xor r15", "or #$0f", "xor #$0f"}},
      {0xDE, {"inc r14", "", "", ""}},
      {0xDF, {"getc", "getc", "ramb", "romb"}},
      {0xEE, {"dec r14", "", "", ""}},
      {0xEF, {"getb", "getbh", "getbl", "getbs"}},
      {0xA0, {"ibt", "lms", "sms", "lms"}},
      {0xF0, {"iwt", "lm", "sm", "lm"}},
      {0x3B, {"stw (r11)", "stb (r11)", "", ""}},
      {0x4B, {"ldw (r11)", "ldb (r11)", "", ""}},
      {0x3C, {"loop", "", "", ""}},
      {0x4C, {"plot", "rpix", "", ""}},
      {0x4E, {"color", "cmode", "", ""}},
      {0x97, {"ror", "", "", ""}},
      {0x98, {"jmp (r8)", "ljmp (r8)", "", ""}},
      {0x9D, {"jmp (r13)", "ljmp (r13)", "", ""}},
      {0x91, {"link #1", "", "", ""}},
      {0x94, {"link #4", "", "", ""}},
      {0x0F, {"bvs", "", "", ""}},
      {0x2F, {"with r15", "", "", ""}},
      {0xBF, {"from r15", "", "", ""}},
  };
  for (const Tslot_case& c : cases) {
    for (int row = 0; row < 4; ++row) {
      // The braces turn the opcode into an int, since a uint8_t would be streamed as a character.
      EXPECT_EQ(gsu::gsuTable[row][c.opcode], c.rows[row]) << "opcode " << int{c.opcode} << " row " << row;
    }
  }
  for (int row = 0; row < 4; ++row) {
    // Column 0 holds the bare mnemonic for all sixteen registers; the decoder adds the register
    // from the opcode's low four bits, as in AF for r15. Filling the other columns would also
    // break the counts in TableCountsPerRow.
    for (int column = 1; column < 16; ++column) {
      EXPECT_EQ(gsu::gsuTable[row][0xA0 + column], "") << "row " << row << " column " << column;
      EXPECT_EQ(gsu::gsuTable[row][0xF0 + column], "") << "row " << row << " column " << column;
    }
  }
}

TEST_F(GsuTest, TableTextLengthsAndCase) {
  size_t longest = 0;
  size_t shortest = SIZE_MAX;
  std::set<std::string> longestTexts;
  std::set<std::string> shortestTexts;
  for (const auto& row : gsu::gsuTable) {
    for (const std::string& text : row) {
      // Empty slots would otherwise bring the shortest length down to 0.
      if (text.empty()) continue;
      longest = std::max(longest, text.size());
      shortest = std::min(shortest, text.size());
      // The texts are gathered by fixed lengths 10 and 2; the two length checks after the loop
      // prove that these really are the extremes.
      if (text.size() == 10) longestTexts.insert(text);
      if (text.size() == 2) shortestTexts.insert(text);
      // This covers hex digits too: table immediates print as #$0a, while values formatted from
      // operand bytes print in upper case, as in #$FF.
      EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) { return std::isupper(ch) != 0; }))
          << text;
    }
  }
  EXPECT_EQ(longest, 10u);
  EXPECT_EQ(shortest, 2u);
  EXPECT_TRUE(longestTexts.count("umult #$0a"));
  EXPECT_TRUE(longestTexts.count("ljmp (r13)"));
  // The shortest texts are compared as a complete set, unlike the longest, where two members are
  // merely required to be present.
  EXPECT_EQ(shortestTexts, (std::set<std::string>{"lm", "sm"}));
}

}  // namespace
