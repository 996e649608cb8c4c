// Fuzzes a whole trace: ROM bytes (their own internal header, or one written
// over them with vectors from the input), a copier header or none, hand
// entries at any offset (negative and past the file too) with any widths, and
// sometimes a log's flags. Then the regions and their notes. Checks that the
// regions cover the file once, in order; that without a log the map the
// tracer filled holds no conflicting reading; that every start point lies
// where the SuperFX's map puts it; and that the notes match the regions.
//
// An input that begins with "PROG" makes a random SuperFX program instead
// (trace_programs.h), whose maker knows where every instruction is: a trace
// with no hand entry must find each of them, and no other SuperFX code, and
// name the unused vectors.
//
// The tracer's warnings go to standard error; it is pointed at /dev/null
// while the trace runs (the sanitizers report to the real one), so that a
// long run's log holds the fuzzer's own lines.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "description/script.h"
#include "io/image.h"
#include "fuzz_support.h"
#include "trace_programs.h"
#include "gsu/gsu.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/regions.h"
#include "regions/trace.h"

namespace {

constexpr size_t kMaxRomBytes = 0x40000;
constexpr size_t kMaxEntries = 8;

int realStderr = -1;
int devNull = -1;
size_t lastRomLength = 0;

void WriteWord(std::vector<uint8_t>& rom, size_t at, uint16_t value) {
  if (at + 1 < rom.size()) {
    rom[at] = static_cast<uint8_t>(value);
    rom[at + 1] = static_cast<uint8_t>(value >> 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  gsu::InitGsuTable();
  SNES_cpu::InitCpuTable();
  realStderr = ::dup(STDERR_FILENO);
  devNull = ::open("/dev/null", O_WRONLY);
  FUZZ_CHECK(realStderr >= 0 && devNull >= 0);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(realStderr)));
  return 0;
}

namespace {

void CheckCover() {
  int32_t next = 0;
  for (const script::Tscript_data& r : script::scriptTable) {
    FUZZ_CHECK(r.start == next && r.end > r.start);
    next = r.end;
  }
  FUZZ_CHECK(next == image::romSize);
  FUZZ_CHECK(regions::regionNotes.size() == script::scriptTable.size());
}

void TraceProgram(FuzzedDataProvider& in) {
  const traceprograms::Tprogram program =
      traceprograms::MakeProgram([&in](uint32_t n) { return in.ConsumeIntegralInRange<uint32_t>(0, n - 1); });
  std::memset(image::romImage, 0, lastRomLength);
  std::memcpy(image::romImage, program.rom.data(), program.rom.size());
  lastRomLength = program.rom.size();
  image::romSize = static_cast<int32_t>(program.rom.size());
  image::romFileSize = image::romSize;
  image::headerSkipped = 0;
  trace::handEntries.clear();
  ::dup2(devNull, STDERR_FILENO);
  trace::TraceCode(image::romSize, false);
  const regions::Tbyte_map map = regions::byteMap;
  regions::MakeRegions(image::romSize);
  trace::NoteOrigins();
  ::dup2(realStderr, STDERR_FILENO);
  CheckCover();
  FUZZ_CHECK(regions::conflicts.count == 0);
  for (int32_t at : program.gsuInstructions) FUZZ_CHECK((map[at] & regions::kGsuOpcode) != 0);
  for (int32_t at = program.gsuEnd; at < image::romSize; ++at) FUZZ_CHECK((map[at] & regions::kGsuCode) == 0);
  FUZZ_CHECK(trace::unusedVectors.size() == program.unusedVectors);
  FUZZ_CHECK(trace::counts.writeBacks == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "PROG", 4) == 0) {
    FuzzedDataProvider program(data + 4, size - 4);
    TraceProgram(program);
    return 0;
  }
  FuzzedDataProvider in(data, size);
  const bool withLog = in.ConsumeBool();
  const int headerKind = in.ConsumeIntegralInRange<int>(0, 3);  // 0 as is, 1 LoROM, 2 HiROM, 3 after a copier header
  const int copier = in.ConsumeIntegralInRange<int>(0, 2);      // 0 none, 1 in the image, 2 left out
  uint16_t vectors[7];
  for (uint16_t& v : vectors) v = in.ConsumeIntegral<uint16_t>();
  trace::handEntries.clear();
  const size_t entries = in.ConsumeIntegralInRange<size_t>(0, kMaxEntries);
  for (size_t i = 0; i < entries; ++i) {
    trace::Thand_entry e{};
    e.processor = in.ConsumeBool() ? trace::Processor::kGsu : trace::Processor::kCpu;
    e.offset = in.ConsumeIntegralInRange<int32_t>(-4, static_cast<int32_t>(kMaxRomBytes + 4));
    e.mBit = in.ConsumeIntegralInRange<uint8_t>(0, 1);
    e.xBit = in.ConsumeIntegralInRange<uint8_t>(0, 1);
    trace::handEntries.push_back(e);
  }
  const std::vector<uint8_t> log = withLog ? in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096))
                                           : std::vector<uint8_t>();
  std::vector<uint8_t> rom = in.ConsumeBytes<uint8_t>(kMaxRomBytes);

  // A header written over the bytes: title left as it is, the checks passed.
  if (headerKind == 1 || headerKind == 2 || headerKind == 3) {
    const size_t at = (headerKind == 2 ? 0xFFC0 : 0x7FC0) + (headerKind == 3 ? image::kCopierHeaderSize : 0);
    if (rom.size() < at + 0x40) rom.resize(at + 0x40, 0);
    rom[at + 0x15] = headerKind == 2 ? 0x21 : 0x20;
    rom[at + 0x16] = 0x15;
    WriteWord(rom, at + 0x1C, 0xFFFF);
    WriteWord(rom, at + 0x1E, 0x0000);
    static constexpr uint16_t kVectorAt[7] = {0x24, 0x26, 0x2A, 0x2E, 0x3A, 0x3C, 0x3E};
    for (int i = 0; i < 7; ++i) WriteWord(rom, at + kVectorAt[i], vectors[i]);
  }

  // A copier header in the image: the file is 512 bytes longer than a multiple of 1 KiB.
  if (copier == 1) rom.resize((rom.size() + 1023) / 1024 * 1024 + image::kCopierHeaderSize, 0);
  std::memset(image::romImage, 0, lastRomLength);
  if (!rom.empty()) std::memcpy(image::romImage, rom.data(), rom.size());
  lastRomLength = rom.size();
  image::romSize = static_cast<int32_t>(rom.size());
  image::headerSkipped = copier == 2 ? 1 : 0;
  image::romFileSize = static_cast<int64_t>(rom.size()) + (copier == 2 ? image::kCopierHeaderSize : 0);

  if (withLog) {
    regions::byteMap.assign(rom.size(), 0);
    if (!log.empty() && !rom.empty()) {
      std::memcpy(regions::byteMap.data(), log.data(), std::min(log.size(), rom.size()));
    }
  }

  ::dup2(devNull, STDERR_FILENO);
  trace::TraceCode(image::romSize, withLog);
  regions::MakeRegions(image::romSize);
  trace::NoteOrigins();
  ::dup2(realStderr, STDERR_FILENO);

  // The regions cover the file once, in file order.
  CheckCover();
  // The tracer claims every byte once: its map holds one reading.
  if (!withLog) FUZZ_CHECK(regions::conflicts.count == 0);
  for (const trace::Tstart_point& s : trace::startPoints) {
    FUZZ_CHECK(s.offset == header::GsuPlace(s.bank, s.address).offset);
    FUZZ_CHECK(s.foundAt >= 0 && s.foundAt < image::romSize);
  }
  return 0;
}
