// The run's line loops (DecodeGsuLines, DecodeCpuLines) against the decoders
// of one instruction: the same lines, lengths and carried state for every
// opcode in every state, over long streams in batches of any size, within the
// limits of lines and offsets, and with their scratch kept to the slack. And
// the loops without lines (StepGsuLines, StepCpuLines), which tell where a
// part of a region's lines made on another thread begins: they end where the
// line loops end, in the same state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "gsu/gsu.h"

namespace {

constexpr char kUntouched = '\x7f';

// A fixed stream of pseudo-random bytes.
std::vector<uint8_t> Stream(size_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(seed >> 56);
  }
  return bytes;
}

// What a loop made: the text, the offset it stopped at, the lines counted.
struct Tmade {
  std::string text;
  int32_t pc;
  uint32_t lines;
};

// The decoders' shared form of a loop: image, pc, stop, lines, out.
using LineLoop = char* (*)(const uint8_t*, int32_t&, int32_t, uint32_t&, char*);

// Runs a loop from pc up to stop in batches of at most `batch` lines, each
// into a sentinel-filled buffer of exactly the room the loop asks for;
// checks that no batch writes past that room.
Tmade RunLoop(LineLoop loop, size_t maxLine, size_t slack, const std::vector<uint8_t>& image, int32_t pc,
              int32_t stop, uint32_t batch) {
  constexpr size_t kGuard = 64;
  Tmade made{"", pc, 0};
  while (made.pc < stop) {
    const size_t asked = batch * (maxLine + 2) + slack;
    std::vector<char> room(asked + kGuard, kUntouched);
    uint32_t lines = batch;
    char* end = loop(image.data(), made.pc, stop, lines, room.data());
    size_t past = 0;
    for (size_t i = asked; i < room.size(); ++i) past += room[i] != kUntouched ? 1 : 0;
    EXPECT_EQ(past, 0u) << "written past the room";
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, batch);
    made.text.append(room.data(), end);
    made.lines += lines;
    if (lines == 0) break;
  }
  return made;
}

// The same range line by line through a decoder of one instruction.
template <typename Decode>
Tmade OneByOne(Decode decode, size_t maxLine, const std::vector<uint8_t>& image, int32_t pc, int32_t stop) {
  Tmade made{"", pc, 0};
  std::vector<char> line(maxLine + 16);
  while (made.pc < stop) {
    int length = 0;
    char* end = decode(image.data() + made.pc, made.pc, line.data(), length);
    made.text.append(line.data(), end);
    made.text += "\r\n";
    made.pc += length;
    ++made.lines;
  }
  return made;
}

class GsuLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gsu::InitGsuTable(); }
  void SetUp() override {
    equ::ClearLabels();
    equ::AddLabel(0x0020, "PLAYER_X");
    equ::AddLabel(0x1234, "a_rather_long_label_for_the_frame");
    equ::AddLabel(0x00FE, "");
    equ::equLoaded = 1;
    gsu::altState = 0;
  }
  void TearDown() override {
    equ::equLoaded = 0;
    equ::ClearLabels();
    gsu::altState = 0;
  }

  static Tmade Loop(const std::vector<uint8_t>& image, int32_t pc, int32_t stop, uint32_t batch) {
    return RunLoop(gsu::DecodeGsuLines, gsu::MaxLineLength(), gsu::kLineSlack, image, pc, stop, batch);
  }
  static Tmade Single(const std::vector<uint8_t>& image, int32_t pc, int32_t stop) {
    return OneByOne(gsu::DecodeGsuInstruction, gsu::MaxLineLength(), image, pc, stop);
  }
};

// Every opcode in every ALT state, with operand bytes that make branches go
// both ways, labels be found or not, and with bytes pair with to and from.
TEST_F(GsuLoop, EveryOpcodeInEveryStateMakesTheSameLine) {
  const uint8_t operands[][2] = {{0x00, 0x00}, {0x10, 0x00}, {0x7F, 0x12}, {0x80, 0xFF},
                                 {0x1A, 0x34}, {0xB5, 0x00}, {0xFE, 0x00}, {0x09, 0x10}};
  for (uint8_t state = 0; state < 4; ++state) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      for (const auto& operand : operands) {
        const int32_t at = 0x17FF0;  // near a bank step of the address column
        std::vector<uint8_t> image(at + 16, 0);
        image[at] = static_cast<uint8_t>(opcode);
        image[at + 1] = operand[0];
        image[at + 2] = operand[1];
        gsu::altState = state;
        const Tmade single = Single(image, at, at + 1);
        const uint8_t stateAfter = gsu::altState;
        gsu::altState = state;
        const Tmade loop = Loop(image, at, at + 1, 1);
        EXPECT_EQ(loop.text, single.text) << "state " << int{state} << " opcode " << opcode;
        EXPECT_EQ(loop.pc, single.pc) << "state " << int{state} << " opcode " << opcode;
        EXPECT_EQ(gsu::altState, stateAfter) << "state " << int{state} << " opcode " << opcode;
      }
    }
  }
}

// A long stream across banks, in batches of several sizes: the ALT state is
// carried from batch to batch, and pc, stop and the line limit are kept.
TEST_F(GsuLoop, LongStreamsInBatchesOfAnySize) {
  const std::vector<uint8_t> image = Stream(0x30000 + 16, 1);
  const int32_t stop = 0x30000;
  const Tmade single = Single(image, 0x7F00, stop);
  for (uint32_t batch : {1u, 2u, 7u, 1000u, 100000u}) {
    gsu::altState = 0;
    const Tmade loop = Loop(image, 0x7F00, stop, batch);
    EXPECT_EQ(loop.text, single.text) << "batch " << batch;
    EXPECT_EQ(loop.pc, single.pc) << "batch " << batch;
    EXPECT_EQ(loop.lines, single.lines) << "batch " << batch;
  }
}

// Where the steps land against where the lines end: every opcode in every
// state (with bytes that pair and labels that send lines down the general
// path), and long streams in batches of any size up to a stop.
TEST_F(GsuLoop, StepsEndWhereTheLinesEndInTheSameState) {
  const std::vector<uint8_t> image = Stream(0x30000 + 16, 3);
  std::vector<uint8_t> single(16, 0);
  for (uint8_t state = 0; state < 4; ++state) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      for (const uint8_t next : {0x00, 0x10, 0xB5, 0x20}) {
        single[0] = static_cast<uint8_t>(opcode);
        single[1] = next;
        single[2] = 0x00;
        gsu::altState = state;
        const Tmade loop = Loop(single, 0, 1, 1);
        const uint8_t stateAfter = gsu::altState;
        int32_t pc = 0;
        uint32_t lines = 1;
        uint8_t stepped = state;
        gsu::StepGsuLines(single.data(), pc, 1, lines, stepped);
        EXPECT_EQ(pc, loop.pc) << "state " << int{state} << " opcode " << opcode;
        EXPECT_EQ(stepped, stateAfter) << "state " << int{state} << " opcode " << opcode;
      }
    }
  }
  for (uint32_t batch : {1u, 5u, 4096u, 100000u}) {
    for (const int32_t stop : {0x7F01, 0x20000, 0x30000}) {
      gsu::altState = 2;
      int32_t pc = 0x7F00;
      uint32_t lines = batch;
      std::vector<char> room(batch * (gsu::MaxLineLength() + 2) + gsu::kLineSlack);
      gsu::DecodeGsuLines(image.data(), pc, stop, lines, room.data());
      int32_t steppedPc = 0x7F00;
      uint32_t steppedLines = batch;
      uint8_t state = 2;
      gsu::StepGsuLines(image.data(), steppedPc, stop, steppedLines, state);
      EXPECT_EQ(steppedPc, pc) << "batch " << batch << " stop " << stop;
      EXPECT_EQ(steppedLines, lines) << "batch " << batch << " stop " << stop;
      EXPECT_EQ(state, gsu::altState) << "batch " << batch << " stop " << stop;
    }
  }
}

TEST_F(GsuLoop, StopsAtTheLineLimitAndAtStop) {
  std::vector<uint8_t> image(64, 0x01);  // nop
  image[10] = 0xF0;                      // iwt r0 from offset 10 takes 10, 11 and 12
  int32_t pc = 0;
  uint32_t lines = 4;
  std::vector<char> room(4 * (gsu::MaxLineLength() + 2) + gsu::kLineSlack);
  gsu::DecodeGsuLines(image.data(), pc, 40, lines, room.data());
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(pc, 4);
  pc = 10;
  lines = 4;
  gsu::DecodeGsuLines(image.data(), pc, 12, lines, room.data());
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(pc, 13);  // an instruction begun before stop is made whole
}

class CpuLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SNES_cpu::InitCpuTable(); }
  void SetUp() override {
    SNES_cpu::mFlag = 1;
    SNES_cpu::xFlag = 1;
  }

  static Tmade Loop(const std::vector<uint8_t>& image, int32_t pc, int32_t stop, uint32_t batch) {
    return RunLoop(SNES_cpu::DecodeCpuLines, SNES_cpu::kMaxLineLength, SNES_cpu::kLineSlack, image, pc, stop,
                   batch);
  }
  static Tmade Single(const std::vector<uint8_t>& image, int32_t pc, int32_t stop) {
    return OneByOne(SNES_cpu::DecodeCpuInstruction, SNES_cpu::kMaxLineLength, image, pc, stop);
  }
};

// Every opcode at every pair of widths, with operand bytes that set and clear
// the width bits and send branches both ways.
TEST_F(CpuLoop, EveryOpcodeAtEveryWidthMakesTheSameLine) {
  const uint8_t operands[][3] = {{0x00, 0x00, 0x00}, {0x30, 0x12, 0x7E}, {0x20, 0xFF, 0x80},
                                 {0x10, 0x80, 0xFF}, {0xFF, 0x7F, 0x01}};
  for (unsigned widths = 0; widths < 4; ++widths) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      for (const auto& operand : operands) {
        const int32_t at = 0x1FFFE;
        std::vector<uint8_t> image(at + 16, 0);
        image[at] = static_cast<uint8_t>(opcode);
        for (int i = 0; i < 3; ++i) image[at + 1 + i] = operand[i];
        SNES_cpu::mFlag = static_cast<uint8_t>(widths >> 1);
        SNES_cpu::xFlag = static_cast<uint8_t>(widths & 1);
        const Tmade single = Single(image, at, at + 1);
        const uint8_t m = SNES_cpu::mFlag;
        const uint8_t x = SNES_cpu::xFlag;
        SNES_cpu::mFlag = static_cast<uint8_t>(widths >> 1);
        SNES_cpu::xFlag = static_cast<uint8_t>(widths & 1);
        const Tmade loop = Loop(image, at, at + 1, 1);
        EXPECT_EQ(loop.text, single.text) << "widths " << widths << " opcode " << opcode;
        EXPECT_EQ(loop.pc, single.pc) << "widths " << widths << " opcode " << opcode;
        EXPECT_EQ(SNES_cpu::mFlag, m) << "widths " << widths << " opcode " << opcode;
        EXPECT_EQ(SNES_cpu::xFlag, x) << "widths " << widths << " opcode " << opcode;
      }
    }
  }
}

// Random bytes hold REP and SEP about once in 128 instructions, so the widths
// change all through the stream and are carried from batch to batch.
TEST_F(CpuLoop, LongStreamsInBatchesOfAnySize) {
  const std::vector<uint8_t> image = Stream(0x30000 + 16, 2);
  const int32_t stop = 0x30000;
  const Tmade single = Single(image, 0x7F00, stop);
  for (uint32_t batch : {1u, 3u, 1000u, 100000u}) {
    SNES_cpu::mFlag = 1;
    SNES_cpu::xFlag = 1;
    const Tmade loop = Loop(image, 0x7F00, stop, batch);
    EXPECT_EQ(loop.text, single.text) << "batch " << batch;
    EXPECT_EQ(loop.pc, single.pc) << "batch " << batch;
    EXPECT_EQ(loop.lines, single.lines) << "batch " << batch;
  }
}

// Where the steps land against where the lines end: every opcode at every
// pair of widths (REP and SEP with every mask bit), and long streams in
// batches of any size up to a stop.
TEST_F(CpuLoop, StepsEndWhereTheLinesEndAtTheSameWidths) {
  std::vector<uint8_t> single(16, 0);
  for (unsigned widths = 0; widths < 4; ++widths) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      for (const uint8_t operand : {0x00, 0x10, 0x20, 0x30, 0xFF}) {
        single[0] = static_cast<uint8_t>(opcode);
        single[1] = operand;
        SNES_cpu::mFlag = static_cast<uint8_t>(widths >> 1);
        SNES_cpu::xFlag = static_cast<uint8_t>(widths & 1);
        const Tmade loop = Loop(single, 0, 1, 1);
        int32_t pc = 0;
        uint32_t lines = 1;
        uint8_t m = static_cast<uint8_t>(widths >> 1);
        uint8_t x = static_cast<uint8_t>(widths & 1);
        SNES_cpu::StepCpuLines(single.data(), pc, 1, lines, m, x);
        EXPECT_EQ(pc, loop.pc) << "widths " << widths << " opcode " << opcode;
        EXPECT_EQ(m, SNES_cpu::mFlag) << "widths " << widths << " opcode " << opcode;
        EXPECT_EQ(x, SNES_cpu::xFlag) << "widths " << widths << " opcode " << opcode;
      }
    }
  }
  const std::vector<uint8_t> image = Stream(0x30000 + 16, 4);
  for (uint32_t batch : {1u, 5u, 4096u, 100000u}) {
    for (const int32_t stop : {0x7F01, 0x20000, 0x30000}) {
      SNES_cpu::mFlag = 0;
      SNES_cpu::xFlag = 1;
      int32_t pc = 0x7F00;
      uint32_t lines = batch;
      std::vector<char> room(batch * (SNES_cpu::kMaxLineLength + 2) + SNES_cpu::kLineSlack);
      SNES_cpu::DecodeCpuLines(image.data(), pc, stop, lines, room.data());
      int32_t steppedPc = 0x7F00;
      uint32_t steppedLines = batch;
      uint8_t m = 0;
      uint8_t x = 1;
      SNES_cpu::StepCpuLines(image.data(), steppedPc, stop, steppedLines, m, x);
      EXPECT_EQ(steppedPc, pc) << "batch " << batch << " stop " << stop;
      EXPECT_EQ(steppedLines, lines) << "batch " << batch << " stop " << stop;
      EXPECT_EQ(m, SNES_cpu::mFlag) << "batch " << batch << " stop " << stop;
      EXPECT_EQ(x, SNES_cpu::xFlag) << "batch " << batch << " stop " << stop;
    }
  }
}

TEST_F(CpuLoop, StopsAtTheLineLimitAndAtStop) {
  std::vector<uint8_t> image(64, 0xEA);  // NOP
  image[10] = 0x22;                      // JSL from offset 10 takes 10 to 13
  int32_t pc = 0;
  uint32_t lines = 3;
  std::vector<char> room(3 * (SNES_cpu::kMaxLineLength + 2) + SNES_cpu::kLineSlack);
  SNES_cpu::DecodeCpuLines(image.data(), pc, 40, lines, room.data());
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(pc, 3);
  pc = 10;
  lines = 3;
  SNES_cpu::DecodeCpuLines(image.data(), pc, 11, lines, room.data());
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(pc, 14);
}

}  // namespace
