#include "app/run.h"

#include <algorithm>

#include "cpu/SNES_cpu.h"
#include "data/data.h"
#include "description/equ.h"
#include "description/script.h"
#include "app/cmdline.h"
#include "io/console.h"
#include "app/driver.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/listing.h"
#include "gsu/gsu.h"

namespace run {
namespace {

enum : uint8_t { kGsuCode = 0, kBytes = 1, kWords = 2, kText = 3, kCpuCode = 5 };

using hexfmt::OffsetText;

// Said right after the lines of a range or region that the image's bounds cut short.
void WarnOutsideImage(const std::string& what, int32_t start, int32_t end) {
  console::Warning(what + " " + OffsetText(start) + "-" + OffsetText(end) +
                   " reaches outside the 2 MiB image; only offsets 000000-1FFFFF are listed");
}

// Said before the lines of a range or region that lists bytes past the ROM
// file's end, within the image: they read as 00, which looks like code or data.
void WarnPastFile(const std::string& what, int32_t start, int32_t end) {
  const int64_t last = std::min<int64_t>(end, image::kImageSize);
  // An empty ROM file was said to be empty once, instead; a range wholly
  // outside the image lists nothing, as its own warning says.
  if (start >= end || last <= image::romSize || start >= image::kImageSize || image::romFileSize == 0) return;
  console::Warning(what + " " + OffsetText(start) + "-" + OffsetText(end) +
                   " reaches past the end of the ROM file: the bytes past offset " +
                   OffsetText(image::romSize) + " (its size) read as 00");
}

// A decoder's loop over many instructions at a time (gsu::DecodeGsuLines,
// SNES_cpu::DecodeCpuLines).
using LineMaker = char* (*)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out);

// Decodes instructions from pc while pc is below end, each line given `room`
// bytes of the listing's block; true when the image's bounds cut the loop short.
bool CodeLoop(int32_t end, LineMaker makeLines, size_t room) {
  const int32_t stop = end < image::kImageSize ? end : image::kImageSize;
  while (pc < end) {
    if (!image::InImage(pc)) return true;
    uint32_t lines = 0;
    char* p = listing::BeginLines(room, lines);
    p = makeLines(image::romImage, pc, stop, lines, p);
    listing::EndLines(p, lines);
  }
  return false;
}

bool GsuLoop(int32_t end) {
  return CodeLoop(end, gsu::DecodeGsuLines, gsu::MaxLineLength() + gsu::kLineSlack);
}

bool CpuLoop(int32_t end) {
  return CodeLoop(end, SNES_cpu::DecodeCpuLines, SNES_cpu::MaxLineLength() + SNES_cpu::kLineSlack);
}

void ListRegion(uint32_t i) {
  const script::Tscript_data& r = script::scriptTable[i];
  bool cut = false;
  if (r.kind == kGsuCode || r.kind == kBytes || r.kind == kWords || r.kind == kText || r.kind == kCpuCode) {
    WarnPastFile("region " + std::to_string(i + 1), r.start, r.end);
  }
  switch (r.kind) {
    case kGsuCode:
      pc = r.start;
      driver::endOffset = r.end;
      cut = GsuLoop(driver::endOffset);
      break;
    case kBytes:
      cut = data::ListBytes(i);
      break;
    case kWords:
      cut = data::ListWords(i);
      break;
    case kText:
      cut = data::ListText(i);
      break;
    case kCpuCode:
      pc = r.start;
      driver::endOffset = r.end;
      SNES_cpu::mFlag = r.mBit;
      SNES_cpu::xFlag = r.xBit;
      cut = CpuLoop(driver::endOffset);
      break;
    default:
      break;
  }
  if (cut) WarnOutsideImage("region " + std::to_string(i + 1), r.start, r.end);
}

}  // namespace

std::string ListingFileName() {
  if (!cmdline::outputName.empty()) return cmdline::outputName;
  std::string name = "dis_";
  name += script::scriptLoaded == 1 ? std::string("wscript") : OffsetText(driver::startOffset);
  name += equ::equLoaded == 1 ? "_equ.asm" : ".asm";
  return name;
}

void RunDisassembly() {
  listing::Open(ListingFileName());
  pc = driver::startOffset;
  if (script::scriptLoaded == 0) {
    WarnPastFile("range", driver::startOffset, driver::endOffset);
    if (GsuLoop(driver::endOffset)) {
      WarnOutsideImage("range", driver::startOffset, driver::endOffset);
    }
  } else {
    for (uint32_t i = 0; i < script::scriptTable.size(); ++i) ListRegion(i);
  }
  listing::WriteListingFile();
}

}  // namespace run
