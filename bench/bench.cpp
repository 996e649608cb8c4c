// Lines per second of each line maker over the 2 MiB benchmark image, and
// lookups per second of the label lookup with 8192 labels. The lines go into
// a reused buffer the size of a listing block, so only the decoding and the
// layout are measured, not the file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "data/data.h"
#include "description/equ.h"
#include "io/image.h"
#include "gsu/gsu.h"
#include "inputs.h"

namespace {

constexpr size_t kBlockBytes = 1 << 18;

// Puts the benchmark image into the ROM image once.
void LoadImage() {
  static bool loaded = false;
  if (loaded) return;
  benchinputs::FillImage(image::romImage, benchinputs::kImageBytes);
  std::memset(image::romImage + image::kImageSize, 0, image::kImagePad);
  image::romSize = image::kImageSize;
  gsu::InitGsuTable();
  SNES_cpu::InitCpuTable();
  loaded = true;
}

// Runs one line maker over the whole image per iteration. next(pc, out) writes
// the line at pc, moves pc past it and returns the end of the text.
template <typename NextLine>
void ListImage(benchmark::State& state, size_t room, NextLine next) {
  LoadImage();
  std::vector<char> block(kBlockBytes);
  int64_t lines = 0;
  for (auto _ : state) {
    size_t used = 0;
    int32_t pc = 0;
    while (pc < image::kImageSize) {
      if (block.size() - used < room + 2) used = 0;
      char* end = next(pc, block.data() + used);
      end[0] = '\r';
      end[1] = '\n';
      used = static_cast<size_t>(end + 2 - block.data());
      ++lines;
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(lines);
}

void BM_SuperFX(benchmark::State& state) {
  LoadImage();
  gsu::altState = 0;
  std::vector<char> block(kBlockBytes);
  const size_t room = gsu::MaxLineLength() + 2;
  int64_t lines = 0;
  for (auto _ : state) {
    int32_t pc = 0;
    while (pc < image::kImageSize) {
      uint32_t count = static_cast<uint32_t>((block.size() - gsu::kLineSlack) / room);
      gsu::DecodeGsuLines(image::romImage, pc, image::kImageSize, count, block.data());
      lines += count;
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_SuperFX)->Unit(benchmark::kMillisecond);

// Random bytes hold REP (C2) and SEP (E2) about once in 128 instructions, so
// the widths change all through the run.
void BM_65816(benchmark::State& state) {
  LoadImage();
  SNES_cpu::mFlag = 1;
  SNES_cpu::xFlag = 1;
  std::vector<char> block(kBlockBytes);
  const size_t room = SNES_cpu::kMaxLineLength + 2;
  int64_t lines = 0;
  for (auto _ : state) {
    int32_t pc = 0;
    while (pc < image::kImageSize) {
      uint32_t count = static_cast<uint32_t>((block.size() - SNES_cpu::kLineSlack) / room);
      SNES_cpu::DecodeCpuLines(image::romImage, pc, image::kImageSize, count, block.data());
      lines += count;
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_65816)->Unit(benchmark::kMillisecond);

void BM_ByteRow(benchmark::State& state) {
  ListImage(state, data::kMaxRowLength, [](int32_t& pc, char* out) {
    return data::ByteRow(pc, image::kImageSize, 0, out);
  });
}
BENCHMARK(BM_ByteRow)->Unit(benchmark::kMillisecond);

void BM_WordRow(benchmark::State& state) {
  ListImage(state, data::kMaxRowLength, [](int32_t& pc, char* out) {
    return data::WordRow(pc, image::kImageSize, 0, out);
  });
}
BENCHMARK(BM_WordRow)->Unit(benchmark::kMillisecond);

void BM_TextRow(benchmark::State& state) {
  ListImage(state, data::kMaxRowLength, [](int32_t& pc, char* out) {
    return data::TextRow(pc, image::kImageSize, out);
  });
}
BENCHMARK(BM_TextRow)->Unit(benchmark::kMillisecond);

// Lookups of pseudo-random values against 8192 labels; about one value in
// nine has a label, the rest print as "$VVVV".
void BM_EquLabel(benchmark::State& state) {
  equ::ClearLabels();
  for (unsigned i = 0; i < benchinputs::kLabelCount; ++i) {
    benchinputs::Tlabel label = benchinputs::MakeLabel(i);
    equ::AddLabel(label.value, label.name);
  }
  equ::equLoaded = 1;
  std::vector<uint16_t> values(1 << 16);
  benchinputs::Tsplitmix rng{42};
  for (uint16_t& v : values) v = static_cast<uint16_t>(rng.Next());
  std::vector<char> block(kBlockBytes);
  const size_t room = equ::LongestLabelText();
  int64_t lookups = 0;
  for (auto _ : state) {
    char* p = block.data();
    char* const last = block.data() + block.size() - room;
    for (uint16_t v : values) {
      if (p > last) p = block.data();
      p = equ::EquLabel(p, v);
    }
    lookups += static_cast<int64_t>(values.size());
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(lookups);
  equ::equLoaded = 0;
}
BENCHMARK(BM_EquLabel);

}  // namespace

BENCHMARK_MAIN();
