// Fuzzes the --asm writer: a random ROM, random regions of every kind (with
// gaps, widths and sizes that cross bank ends) and a random map. The source it
// writes, reassembled by the tests' asar, must be accepted whole and must
// write exactly the regions' bytes, each as in the ROM, and nothing else.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asar_assembler.h"
#include "asm/spelling.h"
#include "asm/writer.h"
#include "cpu/SNES_cpu.h"
#include "fuzz_support.h"
#include "gsu/gsu.h"
#include "io/cartmap.h"
#include "io/image.h"

namespace {

constexpr size_t kMaxRomBytes = 0x12000;
constexpr size_t kMaxRegions = 24;
size_t lastRomLength = 0;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  gsu::InitGsuTable();
  SNES_cpu::InitCpuTable();
  asar_source::InitSpellings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  cartmap::mapKind = in.ConsumeBool() ? cartmap::Tmap_kind::hirom : cartmap::Tmap_kind::lorom;
  cartmap::imageBase = 0;
  // Region lengths may reach a bank end: the ROM is at least that long when they ask.
  struct Tplan {
    uint8_t kind;
    uint8_t perRow;
    uint8_t widths;
    uint16_t length;
    bool gap;
  };
  std::vector<Tplan> plans(in.ConsumeIntegralInRange<size_t>(1, kMaxRegions));
  static constexpr uint8_t kKinds[] = {0, 1, 2, 3, 5};
  for (Tplan& p : plans) {
    p.kind = kKinds[in.ConsumeIntegralInRange<int>(0, 4)];
    p.perRow = in.ConsumeIntegral<uint8_t>();
    p.widths = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    p.length = in.ConsumeIntegral<uint16_t>();
    p.gap = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  }
  const size_t start = in.ConsumeIntegralInRange<size_t>(0, 0x8000);
  std::vector<uint8_t> rom = in.ConsumeRemainingBytes<uint8_t>();
  if (rom.size() > kMaxRomBytes) rom.resize(kMaxRomBytes);
  if (rom.empty()) return 0;
  // Spread short inputs: a ROM that repeats its bytes reaches bank ends.
  if (rom.size() < 0x8100 && start > 0) {
    const size_t original = rom.size();
    rom.resize(0x8100 + start % 0x100);
    for (size_t i = original; i < rom.size(); ++i) rom[i] = rom[i % original];
  }
  std::memset(image::romImage, 0, lastRomLength);
  std::memcpy(image::romImage, rom.data(), rom.size());
  lastRomLength = rom.size();
  image::romSize = static_cast<int32_t>(rom.size());

  asar_source::Tsource_request request;
  request.romName = "fuzz.sfc";
  request.found = "fuzzed";
  std::vector<uint8_t> inRegion(rom.size(), 0);
  int32_t at = static_cast<int32_t>(start % rom.size());
  for (const Tplan& p : plans) {
    const int32_t end = at + 1 + p.length % 0x9000;
    if (!p.gap) {
      request.regions.push_back({at, end, p.kind, p.perRow, static_cast<uint8_t>(p.widths >> 1),
                                 static_cast<uint8_t>(p.widths & 1)});
      for (int32_t a = at; a < end && a < image::romSize; ++a) inRegion[static_cast<size_t>(a)] = 1;
    }
    at = end;
    if (at >= image::romSize) break;
  }

  const std::string path = fuzzsupport::ScratchPath("out.asm");
  asar_source::WriteSource(path, request);
  const std::string source = ReadWhole(path);

  std::vector<uint8_t> base = rom;
  for (uint8_t& b : base) b = static_cast<uint8_t>(~b);
  const asar_test::Tassembled out = asar_test::Assemble(source, base);
  if (!out.errors.empty()) std::fprintf(stderr, "%s\n", out.errors.front().c_str());
  FUZZ_CHECK(out.errors.empty());
  FUZZ_CHECK(out.bytes.size() == rom.size());
  for (size_t a = 0; a < rom.size(); ++a) {
    const bool written = a < out.written.size() && out.written[a] != 0;
    FUZZ_CHECK(written == (inRegion[a] != 0));
    FUZZ_CHECK(out.bytes[a] == (inRegion[a] != 0 ? rom[a] : base[a]));
  }
  return 0;
}
