// Fuzzes a whole run: ROM bytes, a start and an end (as numbers, or as the
// command-line texts that SetEndOffset reads), labels, and a region table with
// every kind (kinds that do not exist included), perRow, M and X bits, and
// offsets near 0, near the end of the image and past it, negative ones too.
// RunDisassembly then lists into the scratch directory. Checks that the
// listing file is there and alone (no temporary file left), holds lineCount
// well-formed lines, and that no range or region made more lines than bytes.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "description/script.h"
#include "app/driver.h"
#include "io/hex.h"
#include "io/image.h"
#include "io/listing.h"
#include "app/run.h"
#include "fuzz_support.h"
#include "gsu/gsu.h"

namespace {

// A range or region is cut to this many bytes inside the image, so that one
// input stays quick and the listing stays far below its limit.
constexpr int64_t kMaxSpan = 0x2000;
constexpr size_t kMaxRegions = 8;
constexpr size_t kMaxRomBytes = 0x10000;

constexpr int64_t kNearOffsets[] = {
    0,        1,        2,        0x7FFF,     0x8000,     0xFFFF,    0x10000,   0x18000,
    0x1FFF00, 0x1FFFF0, 0x1FFFFC, 0x1FFFFD,   0x1FFFFE,   0x1FFFFF,  0x200000,  0x200001,
    0x200003, 0x200010, -1,       -2,         -16,        INT32_MIN, INT32_MAX, INT32_MAX - 1,
    INT32_MIN + 1};

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int32_t PickOffset(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return Wrap32(in.PickValueInArray(kNearOffsets));
    case 1:
      return Wrap32(in.PickValueInArray(kNearOffsets) + in.ConsumeIntegralInRange<int64_t>(-8, 8));
    case 2:
      return in.ConsumeIntegral<int32_t>();
    default:
      return in.ConsumeIntegralInRange<int32_t>(0, 0x400);
  }
}

// Cuts [start, end) to kMaxSpan bytes inside the image; returns the most lines it can make.
int64_t LimitSpan(int32_t start, int32_t& end) {
  if (!image::InImage(start)) return 0;  // nothing is started outside the image
  int64_t stop = std::min<int64_t>(end, image::kImageSize);
  if (stop - start > kMaxSpan) end = static_cast<int32_t>(start + kMaxSpan);
  return std::max<int64_t>(0, std::min<int64_t>(end, image::kImageSize) - start);
}

size_t romBase = 0;
size_t romLength = 0;

void PlaceRom(FuzzedDataProvider& in, int placement) {
  std::memset(image::romImage + romBase, 0, romLength);
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(kMaxRomBytes);
  romLength = bytes.size();
  switch (placement) {
    case 0: romBase = 0; break;
    case 1: romBase = 0x8000; break;
    case 2: romBase = 0x18000; break;
    default: romBase = image::kImageSize - romLength; break;  // the image's last bytes
  }
  if (!bytes.empty()) std::memcpy(image::romImage + romBase, bytes.data(), romLength);
  image::romSize = static_cast<int32_t>(romBase + romLength);
}

std::string ReadAll(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0);
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  gsu::InitGsuTable();
  SNES_cpu::InitCpuTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool echo = in.ConsumeBool();
  const bool withScript = in.ConsumeBool();
  const bool endFromText = in.ConsumeBool();
  const int placement = in.ConsumeIntegralInRange<int>(0, 3);

  // The state that RunDriver sets before a run.
  listing::lineCount = 0;
  listing::echoToConsole = echo ? 1 : 0;
  gsu::altState = 0;
  SNES_cpu::mFlag = 1;
  SNES_cpu::xFlag = 1;
  run::pc = 0;

  // Labels, as an EQU file could give them: no spaces, no "/", no line end.
  equ::ClearLabels();
  equ::equLoaded = in.ConsumeBool() ? 1 : 0;
  for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
    uint16_t value = in.ConsumeIntegral<uint16_t>();
    std::string label = in.ConsumeRandomLengthString(80);
    std::erase_if(label, [](char c) { return c == ' ' || c == '/' || c == '\n'; });
    equ::AddLabel(value, label);
  }

  // The range: numbers, or the texts of arguments 2 and 3.
  std::string startText, endText;
  if (endFromText) {
    startText = in.ConsumeRandomLengthString(24);
    endText = in.ConsumeRandomLengthString(24);
  } else {
    driver::startOffset = PickOffset(in);
    driver::endOffset = PickOffset(in);
  }

  // The regions, as the script reader leaves them for the run.
  script::scriptTable.clear();
  script::scriptLoaded = 0;
  if (withScript) {
    static constexpr uint8_t kKinds[] = {0, 1, 2, 3, 5, 4, 6, 0xFF};
    size_t count = in.ConsumeIntegralInRange<size_t>(0, kMaxRegions);
    for (size_t i = 0; i < count; ++i) {
      script::Tscript_data r{};
      r.kind = in.PickValueInArray(kKinds);
      r.perRow = in.ConsumeIntegralInRange<uint8_t>(0, 99);
      r.mBit = in.ConsumeIntegralInRange<uint8_t>(0, 1);
      r.xBit = in.ConsumeIntegralInRange<uint8_t>(0, 1);
      r.start = PickOffset(in);
      r.end = PickOffset(in);
      script::scriptTable.push_back(r);
    }
    script::scriptLoaded = script::scriptTable.empty() ? 0 : 1;
  }

  PlaceRom(in, placement);
  if (endFromText) {
    fuzzsupport::SetCommandLine({"image.rom", startText, endText});
    driver::startOffset = Wrap32(HexToInt(startText));
    driver::SetEndOffset();
  }

  // The most lines the run may make, with every span cut to size.
  int64_t mostLines = 0;
  bool textRows = false;
  if (script::scriptLoaded == 1) {
    for (script::Tscript_data& r : script::scriptTable) {
      int64_t lines = LimitSpan(r.start, r.end);
      switch (r.kind) {
        case 3: textRows = true; [[fallthrough]];
        case 0: case 1: case 2: case 5: mostLines += lines; break;
        default: break;
      }
    }
  } else {
    mostLines = LimitSpan(driver::startOffset, driver::endOffset);
  }

  // The listing is made in the working directory: the scratch directory, for the run alone.
  int home = ::open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(home >= 0 && ::chdir(fuzzsupport::ScratchDir().c_str()) == 0);
  run::RunDisassembly();
  FUZZ_CHECK(::fchdir(home) == 0);
  ::close(home);

  const std::string name = run::ListingFileName();
  FUZZ_CHECK(fuzzsupport::DirectoryEntries(fuzzsupport::ScratchDir()) == std::vector<std::string>{name});
  FUZZ_CHECK(listing::lineCount <= mostLines);
  const std::string path = fuzzsupport::ScratchPath(name);
  if (!textRows) {
    // Without raw text bytes every line end in the file is one of the listing's.
    std::string text = ReadAll(path);
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
      size_t lf = text.find('\n', at);
      FUZZ_CHECK(lf != std::string::npos && lf > at && text[lf - 1] == '\r');
      // Every line begins with the address column "$BB:AAAA".
      FUZZ_CHECK(lf - at >= 9 && text[at] == '$' && text[at + 3] == ':');
      ++lines;
      at = lf + 1;
    }
    FUZZ_CHECK(lines == listing::lineCount);
  }
  ::unlink(path.c_str());
  return 0;
}
