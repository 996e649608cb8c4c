// Fuzzes the log readers and the regions step: a small ROM and a log made
// from the input (raw bytes read as any format; a "CDLv2" log that matches the
// ROM's CRC-32; or flags scattered over a usage map of either size, at bus
// addresses that reach the ROM and at any others). Checks that a refused log
// leaves no map, and that the regions of a read one cover the ROM once, in
// order, with kinds the run lists, and read back from their script text as the
// same table.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "description/script.h"
#include "io/image.h"
#include "fuzz_support.h"
#include "regions/log.h"
#include "regions/map.h"
#include "regions/regions.h"

namespace {

constexpr size_t kMaxRom = 0x3000;

// One usage map for the process; the entries set by an input are cleared after it.
std::vector<uint8_t> usageMap;
std::vector<uint64_t> usageSet;

uint64_t UsageIndex(FuzzedDataProvider& in, uint32_t offset) {
  const uint64_t k = offset >> 15, low = offset & 0x7FFF;
  const uint64_t bank64 = offset >> 16, in64 = offset & 0xFFFF;
  constexpr uint64_t gsu = regions::kUsageMapPlain;
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return k << 16 | 0x8000 | low;
    case 1: return (k | 0x80) << 16 | 0x8000 | low;
    case 2: return (0x40 | bank64) << 16 | in64;
    case 3: return (0xC0 | bank64) << 16 | in64;
    case 4: return gsu + (k << 16 | low);
    case 5: return gsu + (k << 16 | 0x8000 | low);
    case 6: return gsu + ((0x40 | bank64) << 16 | in64);
    default: return in.ConsumeIntegralInRange<uint64_t>(0, regions::kUsageMapSuperFx - 1);
  }
}

void CheckRegions(int32_t size) {
  const std::vector<script::Tscript_data>& table = script::scriptTable;
  FUZZ_CHECK(regions::regionNotes.size() == table.size());
  int32_t next = 0;
  for (const script::Tscript_data& r : table) {
    FUZZ_CHECK(r.start == next && r.start < r.end);
    next = r.end;
    switch (r.kind) {
      case 0: FUZZ_CHECK(r.perRow == 0 && r.mBit == 0 && r.xBit == 0); break;
      case 1: FUZZ_CHECK(r.perRow == 16 && r.mBit == 0 && r.xBit == 0); break;
      case 5: FUZZ_CHECK(r.perRow == 0 && r.mBit <= 1 && r.xBit <= 1); break;
      default: FUZZ_CHECK(!"a kind the regions step does not make");
    }
  }
  FUZZ_CHECK(next == size);
  FUZZ_CHECK(regions::conflicts.first.size() <= regions::kConflictsNamed);
  FUZZ_CHECK(regions::conflicts.first.size() <= regions::conflicts.count);

  // The written script reads back as the same table.
  const std::vector<script::Tscript_data> made = table;
  const std::string text = regions::ScriptText({"fuzz \r\n header"});
  fuzzsupport::WriteScratchFile("regions.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  fuzzsupport::SetCommandLine({"image.rom", "-s", fuzzsupport::ScratchPath("regions.txt")});
  script::LoadScriptFile(3);
  FUZZ_CHECK(script::scriptTable.size() == made.size());
  for (size_t k = 0; k < made.size(); ++k) {
    const script::Tscript_data& a = made[k];
    const script::Tscript_data& b = script::scriptTable[k];
    FUZZ_CHECK(a.start == b.start && a.end == b.end && a.kind == b.kind && a.perRow == b.perRow &&
               a.mBit == b.mBit && a.xBit == b.xBit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  regions::warnConflicts = false;
  usageMap.assign(regions::kUsageMapSuperFx, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int form = in.ConsumeIntegralInRange<int>(0, 3);
  const bool skipped = in.ConsumeBool();
  const bool oddFile = in.ConsumeBool();  // a file size 512 over a multiple of 1024
  std::vector<uint8_t> rom = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxRom));
  const size_t skip = skipped ? image::kCopierHeaderSize : 0;
  // The file's size and the image's as the loader leaves them.
  if (oddFile) rom.resize((rom.size() + skip) / 1024 * 1024 + 1024 + 512 - skip, 0);
  std::memset(image::romImage, 0, kMaxRom + 2048);
  if (!rom.empty()) std::memcpy(image::romImage, rom.data(), rom.size());
  image::romSize = static_cast<int32_t>(rom.size());
  image::headerSkipped = skipped ? 1 : 0;
  image::romFileSize = static_cast<int64_t>(rom.size() + skip);

  std::vector<uint8_t> log;
  const uint8_t* logBytes = nullptr;
  size_t logSize = 0;
  switch (form) {
    case 0:
      log = in.ConsumeRemainingBytes<uint8_t>();
      logBytes = log.data();
      logSize = log.size();
      break;
    case 1: {
      const uint32_t crc = regions::Crc32(image::romImage, rom.size());
      log = {'C', 'D', 'L', 'v', '2', static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
             static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
      std::vector<uint8_t> flags = in.ConsumeBytes<uint8_t>(rom.size());
      flags.resize(rom.size() + in.ConsumeIntegralInRange<size_t>(0, 64), 0);
      log.insert(log.end(), flags.begin(), flags.end());
      logBytes = log.data();
      logSize = log.size();
      break;
    }
    default: {
      while (in.remaining_bytes() > 0 && !rom.empty()) {
        const uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(rom.size() - 1));
        const uint64_t index = UsageIndex(in, offset);
        usageMap[index] |= in.ConsumeIntegral<uint8_t>();
        usageSet.push_back(index);
      }
      logBytes = usageMap.data();
      logSize = form == 2 ? regions::kUsageMapSuperFx : regions::kUsageMapPlain;
      break;
    }
  }

  const regions::Tlog_read read = regions::ReadLogBytes(logBytes, logSize, "fuzz.log");
  for (uint64_t index : usageSet) usageMap[index] = 0;
  usageSet.clear();
  if (!read.error.empty()) {
    FUZZ_CHECK(regions::byteMap.empty());
    return 0;
  }
  FUZZ_CHECK(!read.format.empty());
  FUZZ_CHECK(regions::byteMap.size() == rom.size());
  regions::MakeRegions(image::romSize);
  CheckRegions(image::romSize);
  return 0;
}
