#include "asm/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include "asm/equ_names.h"
#include "asm/labels.h"
#include "asm/spelling.h"
#include "asm/symbol_names.h"
#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "gsu/gsu.h"
#include "io/cartmap.h"
#include "io/console.h"
#include "io/crew.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/listing.h"
#include "regions/log.h"
#include "symbols/symbols.h"

namespace asar_source {
namespace {

using hexfmt::Hex2;
using script::Tscript_data;

enum : uint8_t { kGsuCode = 0, kBytes = 1, kWords = 2, kText = 3, kCpuCode = 5 };

// Runs of this many equal bytes or more in data are written as fill.
constexpr int32_t kFillRun = 32;
// Items of a data row when the region does not say.
constexpr unsigned kDefaultPerRow = 16;
constexpr unsigned kTextPerRow = 16;
// The column where a statement's comment starts.
constexpr size_t kCommentColumn = 30;
// Room for any line: a statement with a name in it, or a data row of up to
// 255 words.
constexpr size_t kLineRoom = 2048;

const uint8_t* Image() { return image::romImage; }

template <size_t N>
char* Literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + (N - 1);
}

// The lines are made in batches, as the decoders' loops make theirs: room for
// many lines of up to kLineRoom bytes in the listing's block at once, and the
// lines counted when the batch ends, instead of a call to the listing per line.
// On a helper thread the batch is a part of the listing instead, made whole
// (see WriteInParts), whose room holds all of its lines.
struct Tbatch {
  char* end = nullptr;  // where the next line goes
  uint32_t room = 0;    // lines the batch still has room for
  uint32_t made = 0;    // lines made in it
  bool open = false;
  bool inPart = false;  // a part's room: never full, never handed to the listing here
};

// Each thread writes lines of its own.
thread_local Tbatch batch;

// Ends the batch: its lines are counted in the listing.
void EndBatch() {
  if (!batch.open || batch.inPart) return;
  listing::EndLines(batch.end, batch.made);
  batch = Tbatch{};
}

// Makes the batch the room of a part, for lines made away from the listing's block.
void BeginPartBatch(char* room) {
  batch = Tbatch{};
  batch.end = room;
  batch.room = UINT32_MAX;
  batch.open = true;
  batch.inPart = true;
}

[[gnu::noinline]] void NewBatch() {
  EndBatch();
  batch.end = listing::BeginLines(kLineRoom, batch.room);
  batch.open = true;
}

// Room for a line of up to kLineRoom bytes and its line end.
inline char* BeginLine() {
  if (batch.room == 0) [[unlikely]] NewBatch();
  return batch.end;
}

// Ends the line begun at the last BeginLine at `textEnd`.
void EndLine(char* textEnd) {
  textEnd[0] = '\r';
  textEnd[1] = '\n';
  batch.end = textEnd + 2;
  --batch.room;
  ++batch.made;
}

void Line(std::string_view text) {
  // Long texts (an EQU name, a ROM's path) are cut to what a line holds.
  char* p = BeginLine();
  const size_t n = std::min(text.size(), kLineRoom);
  std::memcpy(p, text.data(), n);
  EndLine(p + n);
}

// At least six hexadecimal digits, as HexDigits(p, value, 6) writes them: a
// bus address or an offset, three byte copies.
char* Hex6(char* p, uint32_t value) {
  if (value > 0xFFFFFF) return hexfmt::HexDigits(p, value, 6);
  p = Hex2(p, static_cast<uint8_t>(value >> 16));
  p = Hex2(p, static_cast<uint8_t>(value >> 8));
  return Hex2(p, static_cast<uint8_t>(value));
}

int32_t BankSize() { return cartmap::mapKind == cartmap::Tmap_kind::hirom ? 0x10000 : 0x8000; }

// The first offset of the next bank after `at` (banks counted from the ROM's
// first byte).
int32_t BankEnd(int32_t at) {
  const int32_t size = BankSize();
  const int32_t from = at - cartmap::imageBase;
  return cartmap::imageBase + (from / size + 1) * size;
}

// What the writing of every region reads, made before the first is written.
struct Tsource {
  const Tsource_request* request = nullptr;
  std::vector<Tentry> entries;        // by offset
  std::vector<Tscript_data> regions;  // cut to the ROM file, in the order written
  std::vector<size_t> numbers;        // each one's number in the request, from 0
  std::vector<size_t> firstSteps;     // where each one's steps begin
  std::vector<size_t> stepCounts;     // and how many it has
  std::vector<uint8_t> states;        // the ALT state each one begins in
};

Tsource source;

// ---------------------------------------------------------------------------
// The pass over the code: instruction starts and the places they reach
// ---------------------------------------------------------------------------

// Both passes step the same way: the decoders' steps, an instruction cut by
// the region's end or a bank end is no statement, and the next starts after it.
// So the first pass keeps its steps, each share's in order in a place of its
// own (see MakeShares), for the second to take instead of stepping again (a
// step's cost is mostly a mispredicted branch on the opcode): four bits a
// step, two to a byte (fresh memory costs more than the packing), a SuperFX
// step as its length (1 to 3) and the ALT state after it, a 65816 step as its
// length (1 to 4).
// The 65816 decoder's step as a table, made from the decoder itself: the
// length by opcode and widths where no operand byte changes the widths or the
// length; the others (REP and SEP where they change a width) are stepped by
// the decoder. A call per instruction costs a mispredicted jump on the opcode.
struct Tcpu_steps {
  uint8_t length[4][256];  // by (m != 0) * 2 + (x != 0); 0: the decoder steps it
};

Tcpu_steps cpuSteps;

void MakeCpuSteps() {
  for (unsigned widths = 0; widths < 4; ++widths) {
    for (unsigned op = 0; op < 256; ++op) {
      int length = 0;
      bool plain = true;
      // No operand byte changes more than all bits set.
      for (const uint8_t operand : {uint8_t{0x00}, uint8_t{0xFF}}) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(op), operand, operand, operand};
        uint8_t m = static_cast<uint8_t>(widths >> 1);
        uint8_t x = static_cast<uint8_t>(widths & 1);
        const int n = SNES_cpu::StepCpuInstruction(bytes, m, x);
        if (m != (widths >> 1) || x != (widths & 1) || (length != 0 && n != length)) plain = false;
        length = n;
      }
      cpuSteps.length[widths][op] = plain ? static_cast<uint8_t>(length) : 0;
    }
  }
}

// The SuperFX decoder's step as tables for the first pass, as the 65816's
// is, made from the decoder itself: an instruction's length and the ALT
// state it leaves by opcode, and the with bytes that a to or from byte after
// them makes two bytes long (move and moves).
struct Tgsu_steps {
  uint8_t length[256];  // followed by a byte that pairs with nothing
  uint8_t after[256];
  bool with[256];   // a with byte
  bool pairs[256];  // a to or from byte
};

Tgsu_steps gsuSteps;

void MakeGsuSteps() {
  // A with byte ($20) and a to byte ($10) find the others; nop ($01) pairs with nothing.
  constexpr uint8_t kWith = 0x20;
  constexpr uint8_t kTo = 0x10;
  constexpr uint8_t kNop = 0x01;
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t bytes[3] = {kWith, static_cast<uint8_t>(b), kNop};
    uint8_t after = 0;
    gsuSteps.pairs[b] = gsu::StepGsuInstruction(bytes, after) == 2;
  }
  for (unsigned op = 0; op < 256; ++op) {
    uint8_t after = 0;
    const uint8_t plain[3] = {static_cast<uint8_t>(op), kNop, kNop};
    gsuSteps.length[op] = static_cast<uint8_t>(gsu::StepGsuInstruction(plain, after));
    gsuSteps.after[op] = after;
    const uint8_t paired[3] = {static_cast<uint8_t>(op), kTo, kNop};
    gsuSteps.with[op] = gsu::StepGsuInstruction(paired, after) == 2 && gsuSteps.length[op] == 1;
  }
}

// As gsu::StepGsuInstruction, without a branch: a with byte is one byte
// long, two with a to or from byte after it.
inline int TableGsuStep(const uint8_t* bytes, uint8_t& after) {
  after = gsuSteps.after[bytes[0]];
  return gsuSteps.length[bytes[0]] + (gsuSteps.with[bytes[0]] & gsuSteps.pairs[bytes[1]]);
}

// The opcodes the first pass looks at further (see MarkGsuRegion and
// MarkCpuRegion): most instructions reach nothing and name nothing.
struct Tlooks {
  bool gsu[256];       // may reach a place, or set r13 for a loop, or is a loop
  bool cpu[256];       // may reach a place
  bool cpuNamed[256];  // has an operand that a name may stand for
};

Tlooks looks;

void MakeLooks() {
  for (unsigned op = 0; op < 256; ++op) {
    const uint8_t opcode = static_cast<uint8_t>(op);
    looks.gsu[op] = GsuMayReach(opcode) || opcode == 0x2F || opcode == 0xFD || opcode == 0x3C;
    looks.cpu[op] = CpuMayReach(opcode);
    const uint8_t bytes[4] = {opcode, 0, 0, 0};
    uint32_t key = 0;
    looks.cpuNamed[op] = SNES_cpu::OperandNameKey(bytes, 0, key);
  }
}

inline int CpuStep(const uint8_t* bytes, uint8_t& m, uint8_t& x) {
  const int length = cpuSteps.length[(m != 0 ? 2 : 0) + (x != 0 ? 1 : 0)][bytes[0]];
  return length != 0 ? length : SNES_cpu::StepCpuInstruction(bytes, m, x);
}

// Regions that write more code than this (they overlap many times over) are
// stepped again rather than kept: half a byte of memory per step.
constexpr size_t kMostKeptSteps = size_t{8} << 20;

// Room for a step per byte of code (no step is shorter), not cleared: only
// the bytes written are touched. Empty when the steps are not kept.
std::unique_ptr<uint8_t[]> steps;

// Keeps the steps of a share of the first pass (see MarkShare), and counts
// them also where they are not kept. The loops keep them through a copy of
// their own: the bytes the steps are written to could be any variable to the
// compiler, which would read every global again after each step.
struct Tkeeper {
  uint8_t* steps;
  size_t kept;
  void Keep(unsigned step) {
    if (steps != nullptr) {
      uint8_t& pair = steps[kept >> 1];
      pair = (kept & 1) == 0 ? static_cast<uint8_t>(step) : static_cast<uint8_t>(pair | step << 4);
    }
    ++kept;
  }
};

inline unsigned Step(size_t k) { return steps[k >> 1] >> ((k & 1) * 4) & 15u; }

unsigned GsuStep(int length, uint8_t after) { return static_cast<unsigned>(length) | after << 2; }
int GsuStepLength(unsigned step) { return static_cast<int>(step & 3); }
uint8_t GsuStepState(unsigned step) { return static_cast<uint8_t>(step >> 2); }

// The k-th step of the first pass, at bytes, for the pass that writes: the kept one, or the decoders' again.
inline unsigned GsuStepAt(const uint8_t* bytes, size_t k) {
  if (steps) return Step(k);
  uint8_t after = 0;
  const int length = TableGsuStep(bytes, after);
  return GsuStep(length, after);
}

inline int CpuStepAt(const uint8_t* bytes, size_t k, uint8_t& m, uint8_t& x) {
  if (steps) return static_cast<int>(Step(k));
  return CpuStep(bytes, m, x);
}

// The statements' starts of the first pass: a bit per byte of the code
// regions, one after another (the k-th region's from firstBits[k], see
// MakeShares); a wanted place looks its bit up in the regions around it (see
// MarkStarts).
std::vector<uint64_t> startBits;

// Sets the bit where `start` (without a branch: the loops' starts are the rule).
inline void MarkStartIf(uint64_t* bits, size_t bit, bool start) {
  bits[bit >> 6] |= uint64_t{start} << (bit & 63);
}
inline bool IsStart(size_t bit) { return (startBits[bit >> 6] >> (bit & 63) & 1u) != 0; }

using References = std::vector<labels::Treference>;

// The instructions a region's loop looks at further (see below): each
// region's steps are taken in a loop that does no more than step and note
// them, its branches on the opcode gone; the few noted are looked at after,
// in order, some hundreds at a time.
struct Tlooked {
  int32_t at;
  uint8_t state;  // the ALT state it runs under
  uint8_t length;
  bool gsu;
};
using Looked = std::vector<Tlooked>;
constexpr unsigned kLookedRoom = 256;

// A SuperFX instruction that may reach a place, set r13 for a loop or be one,
// or that a prefix comes before.
// `toName`: the instructions whose statements may use a name (see NameOperands).
void LookAtGsu(const Tlooked& i, int32_t end, int32_t& loopStart, References& found, Looked& toName) {
  const uint8_t* image = Image();
  const int32_t at = i.at;
  const int length = i.length;
  const uint8_t state = i.state;
  // A memory operand's name is used where the prefix folds into it.
  if (symbols::active && state != 0 && Folds(state, image[at])) toName.push_back(i);
  const int32_t target = GsuMayReach(image[at]) ? GsuReach(image + at, length, state, at) : -1;
  if (target >= 0) found.push_back({target, at, true});
  const uint8_t opcode = image[at];
  // The loop's start: r13 set from r15 (move r13,r15: the address after
  // it) or by iwt r13 on the way down to the loop.
  if (length == 2 && opcode == 0x2F && image[at + 1] == 0x1D) {
    loopStart = at + 2 < end ? at + 2 : -1;
  } else if (length == 3 && opcode == 0xFD && state == 0) {
    loopStart = GsuAddressInBank(at, static_cast<uint16_t>(image[at + 1] | image[at + 2] << 8));
  } else if (opcode == 0x3C && loopStart >= 0) {
    found.push_back({loopStart, at, true});
  }
}

void MarkGsuRegion(const Tscript_data& r, uint8_t& stateIn, size_t firstBit, Tkeeper& keeper, References& found,
                   Looked& toName) {
  const uint8_t* image = Image();
  const int32_t end = r.end;
  int32_t loopStart = -1;
  int32_t bankEnd = BankEnd(r.start);
  uint8_t state = stateIn;
  Tkeeper keep = keeper;
  uint64_t* const bits = startBits.data();
  Tlooked looked[kLookedRoom];
  unsigned noted = 0;
  const auto lookAtNoted = [&] {
    for (unsigned i = 0; i < noted; ++i) LookAtGsu(looked[i], end, loopStart, found, toName);
    noted = 0;
  };
  for (int32_t at = r.start; at < end;) {
    if (at >= bankEnd) bankEnd = BankEnd(at);
    const int32_t limit = std::min(end, bankEnd);
    const uint8_t opcode = image[at];
    uint8_t after = 0;
    const int length = TableGsuStep(image + at, after);
    keep.Keep(GsuStep(length, after));
    const bool whole = at + length <= limit;
    MarkStartIf(bits, firstBit + static_cast<size_t>(at - r.start), whole);
    // Only a prefix before it, a reach or a loop's start asks for more.
    looked[noted] = Tlooked{at, state, static_cast<uint8_t>(length), true};
    noted += whole & (state != 0 || looks.gsu[opcode]);
    if (noted == kLookedRoom) lookAtNoted();
    state = after;
    at += length;
  }
  lookAtNoted();
  stateIn = state;
  keeper = keep;
}

// A 65816 instruction that may reach a place or name an operand.
void LookAtCpu(const Tlooked& i, bool named, References& found, Looked& toName) {
  const uint8_t* image = Image();
  const int32_t at = i.at;
  const int length = i.length;
  // The names its operand uses, before the header defines them.
  uint32_t key = 0;
  if (named && SNES_cpu::OperandNameKey(image + at, at, key) && symbols::MayBeNamed(key)) toName.push_back(i);
  const int32_t target = CpuMayReach(image[at]) ? CpuReach(image + at, length, at) : -1;
  if (target >= 0) found.push_back({target, at, false});
}

void MarkCpuRegion(const Tscript_data& r, size_t firstBit, Tkeeper& keeper, References& found, Looked& toName) {
  const uint8_t* image = Image();
  const int32_t end = r.end;
  uint8_t m = r.mBit;
  uint8_t x = r.xBit;
  int32_t bankEnd = BankEnd(r.start);
  const bool named = symbols::active;
  Tkeeper keep = keeper;
  uint64_t* const bits = startBits.data();
  Tlooked looked[kLookedRoom];
  unsigned noted = 0;
  const auto lookAtNoted = [&] {
    for (unsigned i = 0; i < noted; ++i) LookAtCpu(looked[i], named, found, toName);
    noted = 0;
  };
  for (int32_t at = r.start; at < end;) {
    if (at >= bankEnd) bankEnd = BankEnd(at);
    const int32_t limit = std::min(end, bankEnd);
    const int length = CpuStep(image + at, m, x);
    keep.Keep(static_cast<unsigned>(length));
    const bool whole = at + length <= limit;
    MarkStartIf(bits, firstBit + static_cast<size_t>(at - r.start), whole);
    // Only a reach or an operand that a name may stand for asks for more.
    const uint8_t opcode = image[at];
    looked[noted] = Tlooked{at, 0, static_cast<uint8_t>(length), false};
    noted += whole & (looks.cpu[opcode] || (named && looks.cpuNamed[opcode]));
    if (noted == kLookedRoom) lookAtNoted();
    at += length;
  }
  lookAtNoted();
  keeper = keep;
}

// Once the wanted places are known: flags those where a statement of the code
// region r (the k-th written, its starts' bits from firstBit) starts, and
// makes it the definer of those it is the first to flag.
// `hint` is where the region before stopped looking (see labels::FirstFrom).
void MarkStarts(const Tscript_data& r, size_t k, size_t firstBit, labels::Twanted*& hint) {
  const uint8_t flags = r.kind == kGsuCode ? labels::kStart | labels::kGsu : labels::kStart;
  labels::Twanted* const none = labels::WantedEnd();
  labels::Twanted* place = labels::FirstFrom(r.start, hint);
  for (; place != none && place->offset < r.end; ++place) {
    if (!IsStart(firstBit + static_cast<size_t>(place->offset - r.start))) continue;
    if ((place->flags & labels::kStart) == 0) place->definer = static_cast<uint32_t>(k);
    place->flags |= flags;
  }
  hint = place;
}

// The first pass in shares: the regions cut into runs of about as much code
// each, marked at once on the helpers and here, each into references of its
// own, which are put together in the regions' order afterwards: the same
// references in the same order as one pass would find. The steps of a share
// go to a place of their own in `steps`, and its starts' bits to words of
// their own. The ALT state a share begins in is the one that the SuperFX
// regions before it leave, known only once they are stepped: a share starts
// from none, and where that was wrong its first SuperFX region, the only one
// whose references the state changes, is marked again (see PutSharesTogether).
struct Tmark_share {
  size_t first = 0;  // the regions first..last - 1
  size_t last = 0;
  size_t firstStep = 0;
  References found;
  Looked toName;
  bool hasGsu = false;
  size_t firstGsu = 0;  // its first SuperFX region, whose references are found[gsuFrom..gsuTo - 1]
  size_t gsuFrom = 0;
  size_t gsuTo = 0;
  uint8_t exitState = 0;  // the ALT state its last SuperFX region leaves
};

std::vector<Tmark_share> shares;
// The first bit of each region in startBits.
std::vector<size_t> firstBits;
// The next share to mark: the helpers and this thread take them in turn, so
// that a helper slow to wake leaves its shares to the others.
std::atomic<size_t> nextShare{0};

void MarkShare(Tmark_share& share) {
  Tkeeper keep{steps.get(), share.firstStep};
  uint8_t state = 0;
  for (size_t k = share.first; k < share.last; ++k) {
    const Tscript_data& r = source.regions[k];
    source.firstSteps[k] = keep.kept;
    source.states[k] = state;
    if (r.kind == kGsuCode) {
      const bool first = !share.hasGsu;
      if (first) {
        share.hasGsu = true;
        share.firstGsu = k;
        share.gsuFrom = share.found.size();
      }
      MarkGsuRegion(r, state, firstBits[k], keep, share.found, share.toName);
      if (first) share.gsuTo = share.found.size();
    }
    if (r.kind == kCpuCode) MarkCpuRegion(r, firstBits[k], keep, share.found, share.toName);
    source.stepCounts[k] = keep.kept - source.firstSteps[k];
  }
  share.exitState = state;
}

void MarkShares(void*) {
  for (size_t c; (c = nextShare.fetch_add(1, std::memory_order_relaxed)) < shares.size();) MarkShare(shares[c]);
}

// After the shares: their references in order, each share's first SuperFX
// region marked again where the ALT state it begins in is not the one it was
// marked from, and the regions' first states made right.
void PutSharesTogether() {
  References& all = labels::references;
  uint8_t entry = 0;
  for (Tmark_share& share : shares) {
    const size_t settled = share.hasGsu ? share.firstGsu + 1 : share.last;
    for (size_t k = share.first; k < settled; ++k) source.states[k] = entry;
    if (share.hasGsu && entry != 0) {
      References again;
      // Counted, not kept again: the steps do not depend on the state.
      Tkeeper counter{nullptr, source.firstSteps[share.firstGsu]};
      uint8_t state = entry;
      MarkGsuRegion(source.regions[share.firstGsu], state, firstBits[share.firstGsu], counter, again, share.toName);
      all.insert(all.end(), share.found.begin(), share.found.begin() + static_cast<ptrdiff_t>(share.gsuFrom));
      all.insert(all.end(), again.begin(), again.end());
      all.insert(all.end(), share.found.begin() + static_cast<ptrdiff_t>(share.gsuTo), share.found.end());
    } else {
      all.insert(all.end(), share.found.begin(), share.found.end());
    }
    if (share.hasGsu) entry = share.exitState;
  }
}

// The names the operands use, before the header defines them: the noted
// statements are made, and dropped. After the shares, once the names are
// spelled (PrepareSymbolNames), so that the shares can be marked meanwhile. A
// share marked again from another ALT state notes its first region's twice,
// the first time without the prefix's (a name is noted as used once).
void NameOperands() {
  const uint8_t* image = Image();
  char scratch[kLineRoom];
  for (const Tmark_share& share : shares) {
    for (const Tlooked& i : share.toName) {
      if (i.gsu) {
        GsuStatement(image + i.at, i.length, i.state, true, i.at, scratch);
      } else {
        CpuStatement(image + i.at, i.length, i.at, scratch);
      }
    }
  }
}

// Code below this is marked in one share: handing it out costs more.
constexpr size_t kLeastSharedCode = size_t{16} << 10;
// Shares for each thread that marks.
constexpr size_t kSharesEach = 4;

// Cuts the regions into shares of about as much code each, for the helpers
// and this thread, and places their steps and starts' bits.
void MakeShares(size_t codeBytes) {
  const size_t count = codeBytes < kLeastSharedCode || crew::Helpers() == 0 ? 1 : (crew::Helpers() + 1) * kSharesEach;
  const std::vector<Tscript_data>& regions = source.regions;
  shares.assign(1, Tmark_share{});
  size_t code = 0;
  for (size_t k = 0; k < regions.size(); ++k) {
    const Tscript_data& r = regions[k];
    if (r.kind == kGsuCode || r.kind == kCpuCode) code += static_cast<size_t>(r.end - r.start);
    if (shares.size() < count && code * count >= shares.size() * codeBytes && k + 1 < regions.size()) {
      shares.back().last = k + 1;
      shares.emplace_back();
      shares.back().first = k + 1;
    }
  }
  shares.back().last = regions.size();
  // A step per byte at most, from an even step (two steps a byte); the bits
  // from a whole word.
  size_t step = 0;
  size_t bit = 0;
  firstBits.resize(regions.size());
  for (Tmark_share& share : shares) {
    share.firstStep = step;
    // Room for a reference every 8 bytes of code, made here: a helper's
    // first allocation would make a heap of its own, on fresh pages.
    share.found.reserve(std::min(codeBytes, kLeastSharedCode * 64) / shares.size() / 8);
    bit = (bit + 63) & ~size_t{63};
    for (size_t k = share.first; k < share.last; ++k) {
      const Tscript_data& r = regions[k];
      firstBits[k] = bit;
      if (r.kind == kGsuCode || r.kind == kCpuCode) {
        step += static_cast<size_t>(r.end - r.start);
        bit += static_cast<size_t>(r.end - r.start);
      }
    }
    step = (step + 1) & ~size_t{1};
  }
  startBits.assign(bit / 64 + 1, 0);
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

// A thread's place in the writing: each region begins in a state that the
// regions before it leave (the fillbyte in force), or that the first pass
// knows (its first step, its ALT state), so that groups of regions can be
// written on several threads at once.
struct Twriter {
  labels::Twanted* place = nullptr;  // the wanted places from the statement written last on
  size_t region = 0;                 // the region being written
  size_t nextStep = 0;               // its next step
  int32_t bankEnd = 0;               // the current org's bank ends before here
  int fillByte = -1;                 // fillbyte in force, -1 before the first
};

thread_local Twriter w;

// "$XX," for every byte value: a data item in one four-byte copy.
struct Titems {
  char text[256][4];
};

constexpr Titems MakeItems() {
  Titems items{};
  for (unsigned v = 0; v < 256; ++v) {
    items.text[v][0] = '$';
    items.text[v][1] = hexfmt::kDigits[v >> 4];
    items.text[v][2] = hexfmt::kDigits[v & 15];
    items.text[v][3] = ',';
  }
  return items;
}

constexpr Titems kItems = MakeItems();

// " XX" for every byte value: a statement's byte in one four-byte copy.
constexpr Titems MakeSpacedBytes() {
  Titems items{};
  for (unsigned v = 0; v < 256; ++v) {
    items.text[v][0] = ' ';
    items.text[v][1] = hexfmt::kDigits[v >> 4];
    items.text[v][2] = hexfmt::kDigits[v & 15];
    items.text[v][3] = ' ';
  }
  return items;
}

constexpr Titems kSpacedBytes = MakeSpacedBytes();

#if defined(__SSE2__)
// "$HH," for 16 bytes at once: the rows of data are most of a source's text.
// Digits by arithmetic ('0' + n, 7 more past 9), then the bytes interleaved
// with the "$" and "," around them; 64 bytes written.
inline char* ByteItems16(char* p, const uint8_t* bytes) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const auto digits = [](__m128i n) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
  };
  const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(in, 4), low4));
  const __m128i low = digits(_mm_and_si128(in, low4));
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i a0 = _mm_unpacklo_epi8(dollar, high);  // "$H" words, items 0-7
  const __m128i b0 = _mm_unpacklo_epi8(low, comma);    // "L," words
  const __m128i a1 = _mm_unpackhi_epi8(dollar, high);  // items 8-15
  const __m128i b1 = _mm_unpackhi_epi8(low, comma);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(a0, b0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi16(a0, b0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_unpacklo_epi16(a1, b1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), _mm_unpackhi_epi16(a1, b1));
  return p + 64;
}
#endif

// Writes the byte items of from..to, comma-separated.
char* ByteItems(char* p, int32_t from, int32_t to) {
  const uint8_t* image = Image();
  int32_t a = from;
#if defined(__SSE2__)
  for (; a + 16 <= to; a += 16) p = ByteItems16(p, image + a);
#endif
  for (; a < to; ++a, p += 4) std::memcpy(p, kItems.text[image[a]], 4);
  return p - 1;  // no comma after the last
}

char* AddressComment(char* start, char* p, int32_t at) {
  const size_t used = static_cast<size_t>(p - start);
  if (used < kCommentColumn) {
    // Blanks up to the column in one copy; the line's room holds them.
    static constexpr char kBlanks[kCommentColumn + 1] = "                              ";
    std::memcpy(p, kBlanks, kCommentColumn);
    p = start + kCommentColumn;
  } else {
    *p++ = ' ';
  }
  // "; $BB:AAAA": the fixed characters in one copy, the digits over them.
  const uint32_t bus = cartmap::BusOf(at);
  std::memcpy(p, "; $00:0000", 10);
  Hex2(p + 3, static_cast<uint8_t>(bus >> 16));
  Hex2(p + 6, static_cast<uint8_t>(bus >> 8));
  Hex2(p + 8, static_cast<uint8_t>(bus));
  return p + 10;
}

void Org(int32_t at) {
  char* start = BeginLine();
  char* p = Literal(start, "org $");
  p = Hex6(p, cartmap::BusOf(at));
  EndLine(p);
  w.bankEnd = BankEnd(at);
}

// A label line, with the places that reach it and the entry it is above it.
void LabelLines(const labels::Twanted& place) {
  const int32_t at = place.offset;
  using labels::Treference;
  const auto range = std::equal_range(labels::references.begin(), labels::references.end(), Treference{at, 0, false},
                                      [](const Treference& a, const Treference& b) { return a.target < b.target; });
  // Regions need not come in file order: each label looks its entries up.
  const std::vector<Tentry>& entries = source.entries;
  auto e = std::lower_bound(entries.begin(), entries.end(), at,
                            [](const Tentry& entry, int32_t offset) { return entry.offset < offset; });
  for (; e != entries.end() && e->offset == at; ++e) {
    // Cut to what a line holds, as Line cuts.
    char* p = Literal(BeginLine(), "; entry: ");
    const size_t n = std::min(e->note.size(), kLineRoom - 9);
    std::memcpy(p, e->note.data(), n);
    EndLine(p + n);
  }
  if (range.first != range.second) {
    char* start = BeginLine();
    char* p = Literal(start, "; from ");
    size_t shown = 0;
    const size_t count = static_cast<size_t>(range.second - range.first);
    for (auto r = range.first; r != range.second && shown < 4; ++r, ++shown) {
      if (shown > 0) p = Literal(p, ", ");
      p = labels::PlaceText(p, r->from, r->fromGsu);
    }
    if (count > shown) {
      p = Literal(p, " (+");
      p = hexfmt::Dec(p, count - shown);
      *p++ = ')';
    }
    EndLine(p);
  }
  char* start = BeginLine();
  char* p = start;
  // An EQU name is defined at the top already, as the same address.
  if (labels::NamedByEqu(at)) p = Literal(p, "; ");
  p = labels::LabelText(p, place);
  *p++ = ':';
  if (labels::NamedByEqu(at)) p = Literal(p, " (the EQU file's name, defined above)");
  EndLine(p);
}

// The wanted places from the statement at `at` on: the writing of a region
// goes up through its offsets, and so does this, from the region's start.
labels::Twanted* PlaceFrom(int32_t at) {
  labels::Twanted* const none = labels::WantedEnd();
  while (w.place != none && w.place->offset < at) ++w.place;
  return w.place;
}

// The label of the statement at `at`, where one stands and this region defines it.
void MaybeLabel(int32_t at) {
  const labels::Twanted* place = PlaceFrom(at);
  if (place != labels::WantedEnd() && place->offset == at && labels::IsLabelFlags(place->flags) &&
      place->definer == w.region) {
    LabelLines(*place);
  }
}

// Whether a label stands at `at`, past the statement that MaybeLabel looked at last.
bool LabelAhead(int32_t at) {
  labels::Twanted* place = PlaceFrom(at);
  return place != labels::WantedEnd() && place->offset == at && labels::IsLabelFlags(place->flags);
}

// A statement line: the statement, then the address and the bytes from..to.
template <class Make>
void StatementLine(int32_t from, int32_t to, Make make) {
  char* start = BeginLine();
  char* p = Literal(start, "  ");
  p = make(p);
  p = AddressComment(start, p, from);
  *p++ = ' ';
  for (int32_t a = from; a < to; ++a) {
    // " XX" and a byte that the next item or the line end writes over.
    std::memcpy(p, kSpacedBytes.text[Image()[a]], 4);
    p += 3;
  }
  EndLine(p);
}

// Bytes as db rows, a new org at each bank end: code cut by a bank end or
// the region's end.
void CutBytes(int32_t from, int32_t to) {
  while (from < to) {
    if (from >= w.bankEnd) Org(from);
    const int32_t stop = std::min(to, w.bankEnd);
    StatementLine(from, stop, [&](char* p) { return ByteItems(Literal(p, "db "), from, stop); });
    from = stop;
  }
}

void WriteGsuRegion(const Tscript_data& r, int32_t end, uint8_t& state) {
  const uint8_t* image = Image();
  w.place = labels::FirstFrom(r.start, w.place);
  for (int32_t at = r.start; at < end;) {
    if (at >= w.bankEnd) Org(at);
    const int32_t limit = std::min(end, w.bankEnd);
    const unsigned step = GsuStepAt(image + at, w.nextStep++);
    const uint8_t after = GsuStepState(step);
    const int length = GsuStepLength(step);
    if (at + length > limit) {
      CutBytes(at, std::min(at + length, end));
      state = after;
      at += length;
      continue;
    }
    MaybeLabel(at);
    // An ALT prefix folds into the opcode right after it where asar spells the pair.
    if (length == 1 && after != 0 && at + 1 < limit && !LabelAhead(at + 1)) {
      const int32_t next = at + 1;
      // The next step is taken only when the pair folds.
      const unsigned nextStepTaken = GsuStepAt(image + next, w.nextStep);
      const uint8_t afterNext = GsuStepState(nextStepTaken);
      const int nextLength = GsuStepLength(nextStepTaken);
      if (next + nextLength <= limit && Folds(after, image[next])) {
        ++w.nextStep;
        StatementLine(at, next + nextLength, [&](char* p) {
          return GsuStatement(image + next, nextLength, after, true, next, p);
        });
        state = afterNext;
        at = next + nextLength;
        continue;
      }
    }
    StatementLine(at, at + length, [&](char* p) { return GsuStatement(image + at, length, state, false, at, p); });
    state = after;
    at += length;
  }
}

void WriteCpuRegion(const Tscript_data& r, int32_t end) {
  const uint8_t* image = Image();
  w.place = labels::FirstFrom(r.start, w.place);
  uint8_t m = r.mBit;
  uint8_t x = r.xBit;
  for (int32_t at = r.start; at < end;) {
    if (at >= w.bankEnd) Org(at);
    const int32_t limit = std::min(end, w.bankEnd);
    const int length = CpuStepAt(image + at, w.nextStep++, m, x);
    if (at + length > limit) {
      CutBytes(at, std::min(at + length, end));
      at += length;
      continue;
    }
    MaybeLabel(at);
    StatementLine(at, at + length, [&](char* p) { return CpuStatement(image + at, length, at, p); });
    at += length;
  }
}

// ---------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------

void Fill(int32_t from, int32_t to) {
  const uint8_t value = Image()[from];
  if (w.fillByte != value) {
    char* start = BeginLine();
    char* p = Literal(start, "  fillbyte $");
    p = Hex2(p, value);
    EndLine(p);
    w.fillByte = value;
  }
  char* start = BeginLine();
  char* p = Literal(start, "  fill ");
  p = hexfmt::Dec(p, static_cast<uint64_t>(to - from));
  p = AddressComment(start, p, from);
  EndLine(p);
}

void DataLine(int32_t from, char* start, char* p) {
  p = AddressComment(start, p, from);
  EndLine(p);
}

#if defined(__SSE2__)
// Full rows of 16 bytes. Their text is past the comment column, so the last
// item's comma becomes the blank before the comment. The rows lie in one bank
// (data is cut at bank ends), so the address steps by 16 from row to row.

// What follows a full row's items: "; $BB:AAAA" and the line end. head holds
// "; $BB:" and two bytes that the address's digits write over.
inline char* FullRowEnd(char* p, const char (&head)[8], uint32_t address) {
  std::memcpy(p, head, 8);
  p = Hex2(p + 6, static_cast<uint8_t>(address >> 8));
  p = Hex2(p, static_cast<uint8_t>(address));
  p[0] = '\r';
  p[1] = '\n';
  return p + 2;
}

void FullRowHead(int32_t from, char (&head)[8], uint32_t& address) {
  const uint32_t bus = cartmap::BusOf(from);
  std::memcpy(head, "; $00:00", 8);
  Hex2(head + 3, static_cast<uint8_t>(bus >> 16));
  address = bus & 0xFFFF;
}

char* FullByteRowsSse2(char* p, int32_t from, uint32_t rows) {
  const uint8_t* bytes = Image() + from;
  char head[8];
  uint32_t address;
  FullRowHead(from, head, address);
  for (uint32_t k = 0; k < rows; ++k, bytes += 16, address += 16) {
    p = ByteItems16(Literal(p, "  db "), bytes);
    p[-1] = ' ';
    p = FullRowEnd(p, head, address);
  }
  return p;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define GSUDIS_ROWS_SSSE3 1
// The same rows with byte shuffles (SSSE3, where the processor has them): a
// digit is a table look-up, and each 16 bytes of items are the pairs of
// digits moved into place around their "$" and ",": some ten fewer
// instructions a row, on the rows that are most of a source.
__attribute__((target("ssse3"))) char* FullByteRowsSsse3(char* p, int32_t from, uint32_t rows) {
  const uint8_t* bytes = Image() + from;
  char head[8];
  uint32_t address;
  FullRowHead(from, head, address);
  const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i low4 = _mm_set1_epi8(0x0F);
  // Four items "$HL," from the digit pairs of four bytes (-1: a zero byte
  // that the frame's "$" or "," fills).
  const __m128i frame = _mm_setr_epi8('$', 0, 0, ',', '$', 0, 0, ',', '$', 0, 0, ',', '$', 0, 0, ',');
  const __m128i firstFour = _mm_setr_epi8(-1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7, -1);
  const __m128i nextFour = _mm_setr_epi8(-1, 8, 9, -1, -1, 10, 11, -1, -1, 12, 13, -1, -1, 14, 15, -1);
  for (uint32_t k = 0; k < rows; ++k, bytes += 16, address += 16) {
    p = Literal(p, "  db ");
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(in, 4), low4));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, low4));
    const __m128i pairs0 = _mm_unpacklo_epi8(high, low);  // the digits of bytes 0-7
    const __m128i pairs1 = _mm_unpackhi_epi8(high, low);  // bytes 8-15
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(frame, _mm_shuffle_epi8(pairs0, firstFour)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_or_si128(frame, _mm_shuffle_epi8(pairs0, nextFour)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_or_si128(frame, _mm_shuffle_epi8(pairs1, firstFour)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), _mm_or_si128(frame, _mm_shuffle_epi8(pairs1, nextFour)));
    p += 64;
    p[-1] = ' ';
    p = FullRowEnd(p, head, address);
  }
  return p;
}

bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
#endif

#if defined(__SSE2__)
// `rows` full rows from `from`, at p, by the fastest way the processor has.
char* FullByteRows(char* p, int32_t from, uint32_t rows) {
#ifdef GSUDIS_ROWS_SSSE3
  static const bool ssse3 = HasSsse3();
  if (ssse3) return FullByteRowsSsse3(p, from, rows);
#endif
  return FullByteRowsSse2(p, from, rows);
}
#endif

// Up to `count` rows of bytes from `from` on, below `to`, at p; returns their
// end and how many were made, and moves from past them.
char* ByteRowsAt(char* p, int32_t& from, int32_t to, unsigned perRow, uint32_t count, uint32_t& made) {
  made = 0;
#if defined(__SSE2__)
  if (perRow == 16) {
    made = std::min<uint32_t>(count, static_cast<uint32_t>(to - from) / 16);
    p = FullByteRows(p, from, made);
    from += 16 * static_cast<int32_t>(made);
  }
#endif
  for (; made < count && from < to; ++made) {
    const int32_t stop = std::min<int32_t>(to, from + static_cast<int32_t>(perRow));
    char* start = p;
#if defined(__SSE2__)
    if (stop - from == 16) {
      p = FullByteRows(start, from, 1);
      from = stop;
      continue;
    }
#endif
    p = AddressComment(start, ByteItems(Literal(start, "  db "), from, stop), from);
    *p++ = '\r';
    *p++ = '\n';
    from = stop;
  }
  return p;
}

// Rows of bytes, as many at a time as the listing's block has room for.
void ByteRows(int32_t from, int32_t to, unsigned perRow) {
  uint32_t made = 0;
  if (batch.inPart) {
    batch.end = ByteRowsAt(batch.end, from, to, perRow, UINT32_MAX, made);
    batch.made += made;
    return;
  }
  // "  db ", the items, the comment column and the address.
  const size_t room = 5 + 4 * size_t{perRow} + kCommentColumn + 16;
  // Batches of their own: a row needs less room than any line.
  EndBatch();
  while (from < to) {
    uint32_t count = 0;
    char* p = listing::BeginLines(room, count);
    p = ByteRowsAt(p, from, to, perRow, count, made);
    listing::EndLines(p, made);
  }
}

void WordRows(int32_t from, int32_t to, unsigned perRow) {
  const uint8_t* image = Image();
  const int32_t wordsEnd = from + ((to - from) & ~1);
  while (from < wordsEnd) {
    const int32_t stop = std::min<int32_t>(wordsEnd, from + 2 * static_cast<int32_t>(perRow));
    char* start = BeginLine();
    char* p = Literal(start, "  dw ");
    for (int32_t a = from; a < stop; a += 2) {
      if (a > from) *p++ = ',';
      *p++ = '$';
      p = Hex2(p, image[a + 1]);
      p = Hex2(p, image[a]);
    }
    DataLine(from, start, p);
    from = stop;
  }
  // An odd byte at the end: a word would write one past the region.
  if (wordsEnd < to) ByteRows(wordsEnd, to, 1);
}

// Bytes that go inside quotes: asar reads "!" as a define, "\" and a
// quote otherwise than themselves.
constexpr bool IsQuotable(uint8_t c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '!' && c != '\\'; }

void TextRows(int32_t from, int32_t to) {
  const uint8_t* image = Image();
  while (from < to) {
    const int32_t stop = std::min<int32_t>(to, from + static_cast<int32_t>(kTextPerRow));
    char* start = BeginLine();
    char* p = Literal(start, "  db ");
    bool quoted = false;
    for (int32_t a = from; a < stop; ++a) {
      const uint8_t c = image[a];
      if (IsQuotable(c)) {
        if (!quoted) {
          if (a > from) *p++ = ',';
          *p++ = '"';
          quoted = true;
        }
        *p++ = static_cast<char>(c);
        continue;
      }
      if (quoted) {
        *p++ = '"';
        quoted = false;
      }
      if (a > from) *p++ = ',';
      *p++ = '$';
      p = Hex2(p, c);
    }
    if (quoted) *p++ = '"';
    DataLine(from, start, p);
    from = stop;
  }
}

void DataRows(const Tscript_data& r, int32_t from, int32_t to) {
  const unsigned perRow = r.perRow == 0 ? kDefaultPerRow : r.perRow;
  switch (r.kind) {
    case kWords:
      WordRows(from, to, perRow);
      break;
    case kText:
      TextRows(from, to);
      break;
    default:
      ByteRows(from, to, perRow);
      break;
  }
}

// True when the 16 bytes at p are all the same.
inline bool Uniform16(const uint8_t* p) {
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return a == b && a == (a & 0xFF) * 0x0101010101010101ull;
}

// The first run of kFillRun or more equal bytes in from..limit, as
// runStart..runEnd (both limit when there is none). Such a run holds a whole
// 16-byte block at a multiple of 16, so only those blocks are looked at.
void FindRun(int32_t from, int32_t limit, int32_t& runStart, int32_t& runEnd) {
  static_assert(kFillRun >= 31, "a run must hold a whole aligned 16-byte block");
  const uint8_t* image = Image();
  int32_t block = (from + 15) & ~15;
  while (block + 16 <= limit) {
    if (!Uniform16(image + block)) {
      block += 16;
      continue;
    }
    const uint8_t value = image[block];
    int32_t start = block;
    while (start > from && image[start - 1] == value) --start;
    int32_t end = block + 16;
    while (end < limit && image[end] == value) ++end;
    if (end - start >= kFillRun) {
      runStart = start;
      runEnd = end;
      return;
    }
    block = (end + 15) & ~15;
  }
  runStart = runEnd = limit;
}

// The pieces of a data region after its head's org, in order: an org at each
// bank end (org(at)), rows up to the next run of equal bytes long enough for a
// fill (rows(from, to)), then the fill (fill(from, to)).
template <class OrgAt, class Rows, class FillOf>
void DataPieces(const Tscript_data& r, OrgAt org, Rows rows, FillOf fill) {
  int32_t bankEnd = BankEnd(r.start);
  for (int32_t at = r.start; at < r.end;) {
    if (at >= bankEnd) {
      org(at);
      bankEnd = BankEnd(at);
    }
    const int32_t limit = std::min(r.end, bankEnd);
    int32_t runStart;
    int32_t runEnd;
    FindRun(at, limit, runStart, runEnd);
    if (runStart > at) rows(at, runStart);
    if (runEnd > runStart) fill(runStart, runEnd);
    at = runEnd;
  }
}

void WriteDataRegion(const Tscript_data& r) {
  DataPieces(
      r, [](int32_t at) { Org(at); }, [&r](int32_t from, int32_t to) { DataRows(r, from, to); },
      [](int32_t from, int32_t to) { Fill(from, to); });
}

// ---------------------------------------------------------------------------
// The header
// ---------------------------------------------------------------------------

const char* KindText(uint8_t kind) {
  switch (kind) {
    case kGsuCode: return "SuperFX code";
    case kCpuCode: return "65816 code";
    case kWords: return "words";
    case kText: return "text";
    default: return "bytes";
  }
}

std::string Hex(uint32_t value, int digits) { return hexfmt::HexText(value, digits); }

// True when the regions (clipped to the file) together write every byte of
// the ROM file.
bool CoverWholeFile(const std::vector<Tscript_data>& regions) {
  const auto byStart = [](const Tscript_data& a, const Tscript_data& b) { return a.start < b.start; };
  // Regions that come in file order (a written script's) are looked at as they are.
  std::vector<Tscript_data> sorted;
  const std::vector<Tscript_data>* inOrder = &regions;
  if (!std::is_sorted(regions.begin(), regions.end(), byStart)) {
    sorted = regions;
    std::sort(sorted.begin(), sorted.end(), byStart);
    inOrder = &sorted;
  }
  int32_t covered = 0;
  for (const Tscript_data& r : *inOrder) {
    if (r.start > covered) return false;
    covered = std::max(covered, r.end);
  }
  return covered >= image::romSize && image::romSize > 0;
}

void HeaderLines(const std::string& path, const Tsource_request& request, bool whole, uint32_t crc,
                 const std::vector<Tequ_definition>& definitions,
                 const std::vector<Tsymbol_definition>& names) {
  const std::string source = path == "-" ? "SOURCE.asm" : path;
  Line("; asar source made by gsudis " GSUDIS_VERSION " from the ROM file \"" + request.romName + "\"");
  Line("; ROM: " + std::to_string(image::romSize) + " bytes, CRC-32 $" +
       Hex(crc, 8) + ", map " +
       cartmap::MapName(cartmap::mapKind));
  std::array<size_t, 3> counts{};
  for (const Tscript_data& r : request.regions) ++counts[r.kind == kGsuCode ? 0 : r.kind == kCpuCode ? 1 : 2];
  Line("; regions: " + request.found + "; " + std::to_string(counts[0]) + " SuperFX code, " +
       std::to_string(counts[1]) + " 65816 code, " + std::to_string(counts[2]) + " data");
  if (whole) {
    Line("; the regions cover the whole file; to rebuild it byte for byte:");
    Line(";   asar --fix-checksum=off " + source + " NEW.sfc");
  } else {
    Line("; the regions cover part of the file; to write them over a copy of the ROM:");
    Line(";   asar --fix-checksum=off --no-title-check " + source + " COPY.sfc");
  }
  Line("");
  Line(cartmap::MapName(cartmap::mapKind));
  if (!definitions.empty()) {
    Line("");
    for (const Tequ_definition& d : definitions) Line(d.name + " = $" + Hex(d.value, 4));
  }
  if (!names.empty()) {
    Line("");
    for (const Tsymbol_definition& d : names) Line(d.name + " = $" + Hex(d.value, d.digits));
  }
}

// Many regions (a trace makes thousands): their heads are made in place.
void RegionHead(size_t i, const Tscript_data& r, int32_t end) {
  Line("");
  char* start = BeginLine();
  char* p = Literal(start, "; region ");
  p = hexfmt::Dec(p, i + 1);
  p = Literal(p, ": ");
  const std::string_view kind = KindText(r.kind);
  p = hexfmt::Put(p, kind.data(), static_cast<uint32_t>(kind.size()));
  *p++ = ' ';
  p = Hex6(p, static_cast<uint32_t>(r.start));
  *p++ = '-';
  p = Hex6(p, static_cast<uint32_t>(end - 1));
  if (r.kind == kCpuCode) {
    p = Literal(p, ", m");
    *p++ = static_cast<char>('0' + (r.mBit & 1));
    p = Literal(p, " x");
    *p++ = static_cast<char>('0' + (r.xBit & 1));
  }
  EndLine(p);
  if (i < source.request->notes.size() && !source.request->notes[i].empty()) {
    start = BeginLine();
    const std::string& note = source.request->notes[i];
    const size_t n = std::min(note.size(), kLineRoom - 2);
    p = Literal(start, "; ");
    p = hexfmt::Put(p, note.data(), static_cast<uint32_t>(n));
    EndLine(p);
  }
  if (r.kind == kGsuCode) Line("arch superfx");
  if (r.kind == kCpuCode) Line("arch 65816");
  Org(r.start);
}

// The k-th region written: its head and its lines, from the state the first
// pass knows for it and the fillbyte in w.
void WriteRegion(size_t k) {
  const Tscript_data& r = source.regions[k];
  w.region = k;
  RegionHead(source.numbers[k], r, r.end);
  switch (r.kind) {
    case kGsuCode: {
      w.nextStep = source.firstSteps[k];
      uint8_t state = source.states[k];
      WriteGsuRegion(r, r.end, state);
      break;
    }
    case kCpuCode:
      w.nextStep = source.firstSteps[k];
      WriteCpuRegion(r, r.end);
      break;
    default:
      WriteDataRegion(r);
      break;
  }
}

// ---------------------------------------------------------------------------
// The regions written on the helpers
// ---------------------------------------------------------------------------

// Groups of whole regions are written on the helper threads, each into a part
// of the listing taken in the source's order, while the run goes on to the
// next group. A part's room must hold its lines: so each region's lines are
// bounded from what the first pass knows (its steps, the wanted places in it)
// and, for data, from its rows and fills, which are found here as the
// writing finds them.

// The most room a group takes: parts this small are written as fast as large
// ones, and the parts in use at once touch less fresh memory.
constexpr size_t kGroupRoom = size_t{128} << 10;
// Past the last line: the fixed-size copies of the last line's texts.
constexpr size_t kPartSlack = 64;

// Bounds of lines, for the room of a region's lines.
constexpr size_t kHeadRoom = 128;       // a region's head without its note: blank, "; region", arch and org
constexpr size_t kOrgRoom = 16;         // "org $BBAAAA"
constexpr size_t kFillRoom = 64;        // a fillbyte line and a fill line
constexpr size_t kRowFrame = 48;        // a data row without its items: "  db ", the comment, the line end
constexpr size_t kCutRoom = 64;         // a db line of a cut instruction's bytes
constexpr size_t kLabelFrame = 128;     // "; from ..." and a label line, without the name
constexpr size_t kStatementFrame = 80;  // a statement line without a name in it

// The longest name a statement or a label line may hold; set by WriteSource.
size_t longestName = 0;

// The most bytes that the rows of from..to of a data region take (see
// ByteRows, WordRows and TextRows).
size_t DataRowsRoom(const Tscript_data& r, int32_t from, int32_t to) {
  const size_t perRow = r.perRow == 0 ? kDefaultPerRow : r.perRow;
  const size_t n = static_cast<size_t>(to - from);
  switch (r.kind) {
    case kWords:
      return (n / 2 + perRow - 1) / perRow * (6 * perRow + kRowFrame) + (n & 1) * (4 + kRowFrame);
    case kText:
      return (n + kTextPerRow - 1) / kTextPerRow * (5 * kTextPerRow + kRowFrame);
    default:
      return (n + perRow - 1) / perRow * (4 * perRow + kRowFrame);
  }
}

// The index of the bank that `at` lies in, counted from the ROM's first byte.
int32_t BankIndex(int32_t at) { return (at - cartmap::imageBase) / BankSize(); }

// The most bytes the k-th region's lines take, its head included. For a data
// region, fillByte (the fillbyte in force before it) becomes the one after it;
// for code, hint is where the wanted places were looked up last.
size_t RegionRoom(size_t k, int& fillByte, labels::Twanted*& hint) {
  const Tscript_data& r = source.regions[k];
  const size_t i = source.numbers[k];
  size_t room = kHeadRoom;
  if (i < source.request->notes.size()) room += source.request->notes[i].size() + 4;
  if (r.kind == kGsuCode || r.kind == kCpuCode) {
    const size_t banks = static_cast<size_t>(BankIndex(r.end - 1) - BankIndex(r.start)) + 1;
    const size_t steps = source.stepCounts[k];
    // A statement per step; at a bank end an org, or an instruction cut there
    // in two lines around it.
    room += steps * (kStatementFrame + longestName) + banks * (2 * kOrgRoom + 2 * kCutRoom);
    labels::Twanted* const from = labels::FirstFrom(r.start, hint);
    hint = labels::FirstFrom(r.end, from);
    const size_t places = static_cast<size_t>(hint - from);
    room += places * (kLabelFrame + longestName);
    const std::vector<Tentry>& entries = source.entries;
    auto e = std::lower_bound(entries.begin(), entries.end(), r.start,
                              [](const Tentry& entry, int32_t offset) { return entry.offset < offset; });
    for (; e != entries.end() && e->offset < r.end; ++e) room += std::min(9 + e->note.size(), kLineRoom) + 2;
    return room;
  }
  DataPieces(
      r, [&room](int32_t) { room += kOrgRoom; },
      [&room, &r](int32_t from, int32_t to) { room += DataRowsRoom(r, from, to); },
      [&room, &fillByte](int32_t from, int32_t) {
        room += kFillRoom;
        fillByte = Image()[from];
      });
  return room;
}

// True when the regions' lines fit in the listing for certain: then a group's
// lines are counted once it is made. A region has its head, at most a line
// per byte (a statement, a row or a cut instruction's bytes) and a fill's two
// lines per 32 bytes, an org and a cut line more at each bank end; a label
// has its entries, "; from" and its own line.
bool LinesFit() {
  uint64_t lines = uint64_t{3} * labels::wanted.size() + source.entries.size();
  for (const Tscript_data& r : source.regions) {
    const uint64_t banks = static_cast<uint64_t>(BankIndex(r.end - 1) - BankIndex(r.start)) + 1;
    lines += 6 + 2 * static_cast<uint64_t>(r.end - r.start) + 2 * banks;
  }
  return listing::lineCount + lines <= listing::kMaxLines;
}

struct Tgroup {
  size_t first;  // the regions first..last - 1
  size_t last;
  int fillByte;  // in force before the first
  unsigned part;
  char* room;
  size_t bytes;  // the room's size: RegionRoom's bounds of its regions
};

// One per listing part: a part is taken again only once written, long after
// its group is made.
Tgroup groups[listing::kParts];
// The lines the groups made, counted in the listing when all are made.
std::atomic<uint32_t> groupLines{0};

void WriteGroup(const Tgroup& g) {
  const Twriter mine = w;
  BeginPartBatch(g.room);
  w = Twriter{};
  w.fillByte = g.fillByte;
  for (size_t k = g.first; k < g.last; ++k) WriteRegion(k);
  const size_t size = static_cast<size_t>(batch.end - g.room);
  assert(size + kPartSlack <= g.bytes);
  groupLines.fetch_add(batch.made, std::memory_order_relaxed);
  listing::EndPart(g.part, size);
  batch = Tbatch{};
  w = mine;
}

// The groups handed out, in order, for the helpers to take as they come. The
// run takes the oldest itself where more than one waits: helpers that the
// system is slow to give a processor leave their groups to it.
constexpr uint32_t kHandedRing = 64;
static_assert(kHandedRing >= listing::kParts, "a group handed out holds a part");
const Tgroup* handedGroups[kHandedRing];
// The groups handed out so far, with kAllHanded once the last is.
std::atomic<uint32_t> groupsHanded{0};
std::atomic<uint32_t> groupsTaken{0};
constexpr uint32_t kAllHanded = uint32_t{1} << 31;

// Writes the oldest group not taken yet; false when none waits.
bool TakeGroup() {
  uint32_t taken = groupsTaken.load(std::memory_order_relaxed);
  while (taken < (groupsHanded.load(std::memory_order_acquire) & ~kAllHanded)) {
    if (groupsTaken.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) {
      WriteGroup(*handedGroups[taken % kHandedRing]);
      return true;
    }
  }
  return false;
}

// A helper's loop: groups as they are handed out, until the last is taken.
// Between groups it looks again for a while before it sleeps, as the crew's
// waits do.
void TakeGroups(void*) {
  for (;;) {
    if (TakeGroup()) continue;
    const uint32_t seen = groupsHanded.load(std::memory_order_acquire);
    if ((seen & kAllHanded) != 0) return;
    for (int i = 0; i < 1024 && groupsHanded.load(std::memory_order_relaxed) == seen; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    groupsHanded.wait(seen, std::memory_order_acquire);
  }
}

// Writes the regions in groups on the helpers (and here, see TakeGroup); a
// region too large for a group is written here, in its place, through the
// listing's block.
void WriteInParts() {
  groupLines.store(0, std::memory_order_relaxed);
  groupsHanded.store(0, std::memory_order_relaxed);
  groupsTaken.store(0, std::memory_order_relaxed);
  for (unsigned h = 0; h < crew::Helpers(); ++h) crew::Give(TakeGroups, nullptr);
  Tgroup group{};
  size_t room = 0;  // of the group being gathered; 0 when it is empty
  const auto hand = [&group, &room] {
    if (room == 0) return;
    EndBatch();
    unsigned part;
    char* text = listing::BeginPart(room + kPartSlack, 0, part);
    group.part = part;
    group.room = text;
    group.bytes = room + kPartSlack;
    groups[part] = group;
    const uint32_t handed = groupsHanded.load(std::memory_order_relaxed);
    handedGroups[handed % kHandedRing] = &groups[part];
    groupsHanded.store(handed + 1, std::memory_order_release);
    groupsHanded.notify_all();
    if (handed + 1 - groupsTaken.load(std::memory_order_relaxed) > 1) TakeGroup();
    room = 0;
  };
  int fillByte = w.fillByte;  // in force before the next region
  labels::Twanted* hint = nullptr;
  for (size_t k = 0; k < source.regions.size(); ++k) {
    int after = fillByte;
    const size_t need = RegionRoom(k, after, hint);
    if (need > kGroupRoom) {
      hand();
      w.fillByte = fillByte;
      WriteRegion(k);
      fillByte = w.fillByte;
      continue;
    }
    if (room + need > kGroupRoom) hand();
    if (room == 0) {
      group.first = k;
      group.fillByte = fillByte;
    }
    group.last = k + 1;
    room += need;
    fillByte = after;
  }
  hand();
  EndBatch();
  groupsHanded.fetch_or(kAllHanded, std::memory_order_release);
  groupsHanded.notify_all();
  while (TakeGroup()) {
  }
  crew::WaitAll();
  listing::lineCount += groupLines.load(std::memory_order_relaxed);
}

}  // namespace

void WriteSource(const std::string& path, const Tsource_request& request) {
  // The ROM's CRC-32 for the header, taken on a helper while the passes over
  // the regions run here (at once, with no helpers).
  uint32_t crc = 0;
  crew::Give(
      [](void* arg) { *static_cast<uint32_t*>(arg) = regions::Crc32(image::romImage, static_cast<size_t>(image::romSize)); },
      &crc);
  w = Twriter{};
  batch = Tbatch{};
  source = Tsource{};
  source.request = &request;
  source.entries = request.entries;
  std::sort(source.entries.begin(), source.entries.end(),
            [](const Tentry& a, const Tentry& b) { return a.offset < b.offset; });
  // The regions cut to the ROM file: no byte past its end is written.
  std::vector<Tscript_data>& clipped = source.regions;
  std::vector<size_t>& number = source.numbers;
  clipped.reserve(request.regions.size());
  number.reserve(request.regions.size());
  // Regions may overlap: their bytes are counted as often as they are written.
  size_t codeBytes = 0;
  for (size_t i = 0; i < request.regions.size(); ++i) {
    Tscript_data r = request.regions[i];
    r.start = std::max(r.start, 0);
    r.end = std::min(r.end, image::romSize);
    if (r.start >= r.end) continue;
    if (r.kind == kGsuCode || r.kind == kCpuCode) codeBytes += static_cast<size_t>(r.end - r.start);
    clipped.push_back(r);
    number.push_back(i);
  }

  // The pass over the code first: a label needs its target known before the
  // line that reaches it is written.
  labels::Clear(image::romSize, codeBytes);
  MakeCpuSteps();
  MakeGsuSteps();
  MakeLooks();
  // Names are looked up, never added, while the helpers mark and write.
  if (symbols::active) symbols::Seal();
  MakeShares(codeBytes);
  steps.reset(codeBytes <= kMostKeptSteps ? new uint8_t[codeBytes / 2 + shares.size() + 1] : nullptr);
  // Where each region's steps begin and how many it has, and the ALT state
  // each begins in: the pass that writes takes them up from there.
  source.firstSteps.resize(clipped.size());
  source.stepCounts.resize(clipped.size());
  source.states.resize(clipped.size());
  nextShare.store(0, std::memory_order_relaxed);
  if (shares.size() > 1) {
    for (unsigned h = 0; h < crew::Helpers(); ++h) crew::Give(MarkShares, nullptr);
  }
  // The names are spelled, and the listing opened, while the helpers mark:
  // the listing's writer, a thread of its own with more than one, is under
  // way when the first lines are made.
  const std::vector<Tequ_definition> definitions = PrepareEquNames();
  std::vector<std::string> taken;
  for (const Tequ_definition& d : definitions) taken.push_back(d.name);
  if (const uint32_t rewritten = PrepareSymbolNames(taken); rewritten > 0) {
    console::Warning("--asm: " + std::to_string(rewritten) +
                     (rewritten == 1 ? " name is" : " names are") +
                     " written otherwise for asar: characters other than letters, digits and _ as _, and a _ "
                     "before a name that begins with a digit or that asar would read as a register or as a "
                     "label of the source's own");
  }
  listing::Open(path);
  MarkShares(nullptr);
  crew::WaitAll();
  PutSharesTogether();
  NameOperands();
  for (const Tentry& e : source.entries) labels::WantEntry(e.offset);
  labels::Finish();
  labels::Twanted* hint = nullptr;
  for (size_t k = 0; k < clipped.size(); ++k) {
    if (clipped[k].kind == kGsuCode || clipped[k].kind == kCpuCode) MarkStarts(clipped[k], k, firstBits[k], hint);
  }
  // A label line defines a name, unless the EQU name stands for that label.
  const std::vector<Tsymbol_definition> names =
      UsedDefinitions([](int32_t at) { return labels::IsLabel(at) && !labels::NamedByEqu(at); });

  HeaderLines(path, request, CoverWholeFile(clipped), crc, definitions, names);
  longestName = std::max({equ::LongestLabelText(), LongestName() + 8, size_t{10}});
  if (listing::InBackground() && crew::Helpers() > 0 && LinesFit()) {
    WriteInParts();
  } else {
    for (size_t k = 0; k < clipped.size(); ++k) WriteRegion(k);
  }
  EndBatch();
  listing::WriteListingFile();
  crew::Stop();
}

}  // namespace asar_source
