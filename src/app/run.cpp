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
// With names on, the 65816 loop without lines also marks which lines are
// made the general way (markLines), so that the helpers make them without the
// test of every operand (makeMarkedLines): the run steps over the code anyway,
// and waits for the helpers most of the time. The SuperFX's have no marks.
struct Tdecoder {
  char* (*makeLines)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out);
  void (*stepLines)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state);
  uint8_t (*state)();
  void (*setState)(uint8_t state);
  void (*markLines)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state,
                    uint64_t* marks);
  char* (*makeMarkedLines)(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines,
                           const uint64_t* marks, char* out);
};

constexpr Tdecoder kGsu = {
    gsu::DecodeGsuLines,
    gsu::StepGsuLines,
    [] { return gsu::altState; },
    [](uint8_t state) { gsu::altState = state; },
    nullptr,
    nullptr,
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
    [](const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state, uint64_t* marks) {
      uint8_t m = state >> 1;
      uint8_t x = state & 1;
      SNES_cpu::StepCpuLinesMarking(image, pc, stop, lines, m, x, marks);
      state = static_cast<uint8_t>(m * 2 + x);
    },
    SNES_cpu::DecodeCpuLinesMarked,
};

// --- Lines made on the helpers ---------------------------------------------
// With helpers, the run gathers its regions' lines into parts of the listing
// and a helper makes each part while the run goes on to the next: the run
// knows where each part's lines begin, and in which state, by stepping over
// the code before it (the decoders' loops without lines) or by counting the
// rows of data; the listing writes the parts in order. The bytes are those the
// run would make itself. Only where the listing has room for a line per byte
// of every region gathered, so that it cannot fill up on the way.

// One stretch of one region's lines: `lines` lines from `start`, the region
// (code: its instructions stop at `end`; data: its last row ends there).
struct Tslice {
  int32_t start;
  int32_t end;
  uint32_t lines;
  uint8_t kind;
  uint8_t state;   // the ALT state, or the widths as mFlag * 2 + xFlag
  uint8_t perRow;
  uint32_t marks;  // code with marks: the word of the part's marks where its own begin
};

// A part's slices, as many as fit in its room: small regions share a part.
constexpr unsigned kMostSlices = 256;
// The words of marks a part holds: a bit for each of the most 65816 lines
// that fit in it, and a word more for each slice's last.
constexpr size_t kMostMarkWords =
    listing::kPartBytes / (SNES_cpu::kMaxLineLength + SNES_cpu::kLineSlack + 2) / 64 + kMostSlices;

struct Tslices {
  Tslice slice[kMostSlices];
  unsigned count = 0;
  uint32_t lines = 0;
  size_t bytes = 0;   // the room the slices' lines may take
  size_t weight = 0;  // what they count against the part's size (see LinesThatFit)
  uint64_t marks[kMostMarkWords];
  uint32_t markWords = 0;
};

// One per listing part: a part is taken again only once written, long after
// its maker is done.
struct Tshared_part {
  Tslices slices;
  unsigned part;
  char* room;
};
Tshared_part sharedParts[listing::kParts];

// The slices gathered for the next part.
Tslices gathered;

// Regions are shared once the script (or range) has this many bytes: for
// fewer, starting the helpers costs more than they save.
constexpr int64_t kLeastShared = 0x10000;
bool sharing = false;

using RowFormatter = char* (*)(int32_t& a, int32_t end, unsigned perRow, char* out);

char* TextRowOf(int32_t& a, int32_t end, unsigned, char* out) { return data::TextRow(a, end, out); }

RowFormatter RowOf(uint8_t kind) {
  return kind == kBytes ? data::ByteRow : kind == kWords ? data::WordRow : TextRowOf;
}

const Tdecoder& DecoderOf(uint8_t kind) { return kind == kGsuCode ? kGsu : kCpu; }

// True when a decoder's slices carry marks: those of 65816 code with names on.
bool Marked(const Tdecoder& decoder) { return decoder.markLines != nullptr && symbols::active; }

void MakeSharedPart(void* arg) {
  const Tshared_part& job = *static_cast<const Tshared_part*>(arg);
  char* p = job.room;
  for (unsigned i = 0; i < job.slices.count; ++i) {
    const Tslice& s = job.slices.slice[i];
    if (s.kind == kGsuCode || s.kind == kCpuCode) {
      const Tdecoder& decoder = DecoderOf(s.kind);
      decoder.setState(s.state);
      int32_t at = s.start;
      uint32_t lines = s.lines;
      p = Marked(decoder) ? decoder.makeMarkedLines(image::romImage, at, s.end, lines, job.slices.marks + s.marks, p)
                          : decoder.makeLines(image::romImage, at, s.end, lines, p);
      continue;
    }
    const RowFormatter row = RowOf(s.kind);
    int32_t a = s.start;
    for (uint32_t k = 0; k < s.lines; ++k) {
      p = row(a, s.end, s.perRow, p);
      p[0] = '\r';
      p[1] = '\n';
      p += 2;
    }
  }
  listing::EndPart(job.part, static_cast<size_t>(p - job.room));
}

// Hands the slices gathered to a helper as the listing's next part.
void ShareGathered() {
  if (gathered.count == 0) return;
  unsigned part;
  char* room = listing::BeginPart(gathered.bytes + std::max(gsu::kLineSlack, SNES_cpu::kLineSlack), gathered.lines, part);
  Tshared_part& job = sharedParts[part];
  job.slices.count = gathered.count;
  job.slices.lines = gathered.lines;
  job.slices.bytes = gathered.bytes;
  std::copy(gathered.slice, gathered.slice + gathered.count, job.slices.slice);
  std::copy(gathered.marks, gathered.marks + gathered.markWords, job.slices.marks);
  job.slices.markWords = gathered.markWords;
  job.part = part;
  job.room = room;
  gathered.count = 0;
  gathered.lines = 0;
  gathered.bytes = 0;
  gathered.weight = 0;
  gathered.markWords = 0;
  crew::Give(MakeSharedPart, &job);
}

// What a line of this kind counts against a part's size, by the most it may
// take. A part is the room for the lines' most, but what they take decides
// how much of it is touched, and every room touched is fresh pages: code
// lines take a third to a half of their most, data rows all of it, so rows
// count four times over, and their parts hold some 256 KiB as code's do.
size_t LineWeight(uint8_t kind, size_t lineBytes) {
  return kind == kGsuCode || kind == kCpuCode ? lineBytes : 4 * lineBytes;
}

// Adds a slice; its lines, at lineBytes each, must fit (LinesThatFit).
void Gather(const Tslice& slice, size_t lineBytes) {
  gathered.slice[gathered.count++] = slice;
  gathered.lines += slice.lines;
  gathered.bytes += slice.lines * lineBytes;
  gathered.weight += slice.lines * LineWeight(slice.kind, lineBytes);
  if (gathered.count == kMostSlices) ShareGathered();
}

// The lines of a kind, at lineBytes each, that fit in what is left of the
// part being gathered; a new part when few do.
uint32_t LinesThatFit(uint8_t kind, size_t lineBytes) {
  constexpr uint32_t kFewest = 64;
  const size_t weight = LineWeight(kind, lineBytes);
  if ((listing::kPartBytes - gathered.weight) / weight < kFewest) ShareGathered();
  return static_cast<uint32_t>((listing::kPartBytes - gathered.weight) / weight);
}

// The longest row of a data region, with its line end.
size_t RowBytes(uint8_t kind, unsigned perRow) {
  if (kind == kText) return data::kTextRowLength + 2;
  return (kind == kBytes ? data::ByteRowLength(perRow) : data::WordRowLength(perRow)) + 2;
}

// Gathers a region's lines into parts for the helpers, as ListRegion would
// list them, when that may be done; true when it did (and sets cut as
// ListRegion does). Anything else is left to ListRegion.
bool ShareRegion(const script::Tscript_data& r, bool& cut) {
  const bool code = r.kind == kGsuCode || r.kind == kCpuCode;
  if (!sharing || (!code && r.kind != kBytes && r.kind != kWords && r.kind != kText) || r.start < 0 ||
      r.start >= image::kImageSize || r.start >= r.end ||
      uint64_t{listing::lineCount} + gathered.lines + static_cast<uint64_t>(r.end - r.start) > listing::kMaxLines) {
    return false;
  }
  const int32_t stop = std::min(r.end, image::kImageSize);
  if (code) {
    const Tdecoder& decoder = DecoderOf(r.kind);
    const size_t lineBytes =
        (r.kind == kGsuCode ? gsu::MaxLineLength() + gsu::kLineSlack : SNES_cpu::MaxLineLength() + SNES_cpu::kLineSlack) + 2;
    uint8_t state = r.kind == kGsuCode ? gsu::altState : static_cast<uint8_t>((r.mBit & 1) * 2 + (r.xBit & 1));
    const bool marked = Marked(decoder);
    int32_t at = r.start;
    while (at < stop) {
      uint32_t lines = LinesThatFit(r.kind, lineBytes);
      if (marked && gathered.markWords + lines / 64 + 1 > kMostMarkWords) {
        ShareGathered();
        lines = LinesThatFit(r.kind, lineBytes);
      }
      int32_t next = at;
      uint8_t after = state;
      const uint32_t marks = gathered.markWords;
      if (marked) {
        decoder.markLines(image::romImage, next, stop, lines, after, gathered.marks + marks);
        gathered.markWords += (lines + 63) / 64;
      } else {
        decoder.stepLines(image::romImage, next, stop, lines, after);
      }
      Gather(Tslice{at, stop, lines, r.kind, state, 0, marks}, lineBytes);
      at = next;
      state = after;
    }
    decoder.setState(state);
    pc = at;
    cut = at < r.end;
    return true;
  }
  // Every row but the last holds perRow items (16 bytes of text).
  const unsigned perRow = r.perRow == 0 ? 16 : r.perRow;
  const int32_t step = r.kind == kText ? 16 : r.kind == kWords ? 2 * static_cast<int32_t>(perRow) : static_cast<int32_t>(perRow);
  const size_t lineBytes = RowBytes(r.kind, r.perRow);
  int32_t at = r.start;
  while (at < stop) {
    const uint32_t rows = static_cast<uint32_t>((static_cast<int64_t>(stop) - at + step - 1) / step);
    const uint32_t lines = std::min(rows, LinesThatFit(r.kind, lineBytes));
    Gather(Tslice{at, r.end, lines, r.kind, 0, r.perRow, 0}, lineBytes);
    at += static_cast<int32_t>(lines) * step;
  }
  cut = r.end > image::kImageSize;
  return true;
}

// Decodes instructions from pc while pc is below end, each line given `room`
// bytes of the listing's block; true when the image's bounds cut the loop short.
bool CodeLoop(int32_t end, const Tdecoder& decoder, size_t room) {
  const int32_t stop = end < image::kImageSize ? end : image::kImageSize;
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
  if (ShareRegion(r, cut)) {
    if (r.kind == kGsuCode || r.kind == kCpuCode) driver::endOffset = r.end;
    if (cut) WarnOutsideImage("region " + std::to_string(i + 1), r.start, r.end);
    return;
  }
  // The run's own lines come after those gathered for the helpers.
  ShareGathered();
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
  // The listing's helpers start anew, after its writer. Helpers left waiting
  // by the work before it (a large symbols file or usage map read in shares)
  // were seen to wake on the processors that the writer and the run then
  // take, and to share them by turns: a 2 MiB listing after a label file of
  // 100,000 lines took 35 ms so, against 25 ms with helpers started after the
  // writer, which the system gives processors of their own.
  crew::Stop();
  listing::Open(ListingFileName());
  pc = driver::startOffset;
  int64_t bytes = 0;
  if (script::scriptLoaded == 0) {
    bytes = std::max<int64_t>(0, int64_t{driver::endOffset} - driver::startOffset);
  } else {
    for (const script::Tscript_data& r : script::scriptTable) bytes += std::max<int64_t>(0, int64_t{r.end} - r.start);
  }
  sharing = listing::InBackground() && crew::Helpers() > 0 && bytes >= kLeastShared;
  // Names are looked up, never added, while the helpers list.
  if (sharing && symbols::active) symbols::Seal();
  if (script::scriptLoaded == 0) {
    WarnPastFile("range", driver::startOffset, driver::endOffset);
    const script::Tscript_data range{driver::startOffset, driver::endOffset, kGsuCode, 0, 0, 0};
    bool cut = false;
    if (!ShareRegion(range, cut)) cut = GsuLoop(driver::endOffset);
    if (cut) WarnOutsideImage("range", driver::startOffset, driver::endOffset);
  } else {
    for (uint32_t i = 0; i < script::scriptTable.size(); ++i) ListRegion(i);
  }
  ShareGathered();
  listing::WriteListingFile();
  crew::Stop();
}

}  // namespace run
