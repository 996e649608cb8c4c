#include "app/run.h"

#include <algorithm>
#include <cstdlib>

#include "cpu/SNES_cpu.h"
#include "data/data.h"
#include "description/equ.h"
#include "description/script.h"
#include "app/cmdline.h"
#include "io/console.h"
#include "io/crew.h"
#include "app/driver.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/listing.h"
#include "gsu/gsu.h"
#include "symbols/symbols.h"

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

// A decoder as the run's loops use it: its loop over many instructions at a
// time (gsu::DecodeGsuLines, SNES_cpu::DecodeCpuLines), the same loop without
// lines, and the state it carries from one instruction to the next (the ALT
// state, or the widths as mFlag * 2 + xFlag), which is each thread's own.
struct Tdecoder {
  char* (*makeLines)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out);
  void (*stepLines)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state);
  uint8_t (*state)();
  void (*setState)(uint8_t state);
};

constexpr Tdecoder kGsu = {
    gsu::DecodeGsuLines,
    gsu::StepGsuLines,
    [] { return gsu::altState; },
    [](uint8_t state) { gsu::altState = state; },
};

constexpr Tdecoder kCpu = {
    SNES_cpu::DecodeCpuLines,
    [](const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state) {
      uint8_t m = state >> 1;
      uint8_t x = state & 1;
      SNES_cpu::StepCpuLines(image, pc, stop, lines, m, x);
      state = static_cast<uint8_t>(m * 2 + x);
    },
    [] { return static_cast<uint8_t>((SNES_cpu::mFlag & 1) * 2 + (SNES_cpu::xFlag & 1)); },
    [](uint8_t state) {
      SNES_cpu::mFlag = state >> 1;
      SNES_cpu::xFlag = state & 1;
    },
};

// A part of a region's lines, made on a helper thread into a part of the
// listing. One per listing part: a part is taken again only once written,
// long after its maker is done.
struct Tcode_part {
  const Tdecoder* decoder;
  int32_t pc;
  int32_t stop;
  uint32_t lines;
  uint8_t state;
  unsigned part;
  char* room;
};
Tcode_part codeParts[listing::kParts];

void MakeCodePart(void* arg) {
  const Tcode_part& job = *static_cast<const Tcode_part*>(arg);
  job.decoder->setState(job.state);
  int32_t at = job.pc;
  uint32_t lines = job.lines;
  const char* end = job.decoder->makeLines(image::romImage, at, job.stop, lines, job.room);
  listing::EndPart(job.part, static_cast<size_t>(end - job.room));
}

// Regions smaller than this are listed by the run's own thread.
constexpr int32_t kLeastShared = 0x8000;

// Lists the instructions from pc while pc is below stop in parts made on the
// helpers, where that pays and cannot change a byte of the listing: the run
// steps from part to part, so that each part starts where the lines before it
// end, in their state; the listing writes the parts in order. The listing
// must have room for a line per byte, so that it cannot fill up on the way.
void SharedCodeLoop(int32_t stop, const Tdecoder& decoder, size_t room) {
  if (!listing::InBackground() || crew::Helpers() == 0 || pc < 0 || stop - pc < kLeastShared ||
      listing::lineCount + static_cast<uint32_t>(stop - pc) > listing::kMaxLines) {
    return;
  }
  // Names are looked up, never added, while the helpers list.
  if (symbols::active) symbols::Seal();
  const size_t lineBytes = room + 2;
  const uint32_t perPart = static_cast<uint32_t>(std::max<size_t>(listing::kPartBytes / lineBytes, 256));
  while (pc < stop) {
    const uint8_t state = decoder.state();
    int32_t next = pc;
    uint32_t lines = perPart;
    uint8_t after = state;
    decoder.stepLines(image::romImage, next, stop, lines, after);
    unsigned part;
    char* text = listing::BeginPart(lines * lineBytes, lines, part);
    codeParts[part] = Tcode_part{&decoder, pc, stop, lines, state, part, text};
    crew::Give(MakeCodePart, &codeParts[part]);
    pc = next;
    decoder.setState(after);
  }
}

// Decodes instructions from pc while pc is below end, each line given `room`
// bytes of the listing's block; true when the image's bounds cut the loop short.
bool CodeLoop(int32_t end, const Tdecoder& decoder, size_t room) {
  const int32_t stop = end < image::kImageSize ? end : image::kImageSize;
  SharedCodeLoop(stop, decoder, room);
  const auto makeLines = decoder.makeLines;
  while (pc < end) {
    if (!image::InImage(pc)) return true;
    uint32_t lines = 0;
    char* p = listing::BeginLines(room, lines);
    p = makeLines(image::romImage, pc, stop, lines, p);
    listing::EndLines(p, lines);
  }
  return false;
}

bool GsuLoop(int32_t end) { return CodeLoop(end, kGsu, gsu::MaxLineLength() + gsu::kLineSlack); }

bool CpuLoop(int32_t end) { return CodeLoop(end, kCpu, SNES_cpu::MaxLineLength() + SNES_cpu::kLineSlack); }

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
  crew::Stop();
}

}  // namespace run
