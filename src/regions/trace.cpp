#include "regions/trace.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cpu/SNES_cpu.h"
#include "description/script.h"
#include "io/console.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "gsu/gsu.h"
#include "regions/header.h"
#include "regions/map.h"

namespace trace {
namespace {

// ---------------------------------------------------------------------------
// What an instruction does to a path
// ---------------------------------------------------------------------------
//
// The lengths, the widths after REP and SEP, and the ALT state come from the
// decoders' own steps. What an instruction does beyond that (branch, jump,
// call, which registers it changes) is read from the decoders' own tables: the
// mnemonic that the decoder would list, and for the 65816 the notation of its
// addressing mode. So the tables below are keyed by mnemonic, one row each,
// and name no opcode: an opcode table is not written a second time. A
// mnemonic that a table leaves out goes on to the next instruction; for the
// 65816 it changes none of the registers the trace follows, for the SuperFX
// it writes its destination register (the safe guess: a register the trace
// no longer knows is never followed).

enum class CpuFlow : uint8_t {
  kNext,
  kBranch,        // conditional: both ways
  kBranchAlways,  // BRA, BRL: the target only
  kJump,          // JMP, JML: the target when absolute or long, else the path ends
  kCall,          // JSR, JSL: the target and after the call
  kEnd,
  kPushStatus,    // PHP: the widths are saved on the path
  kPullStatus,    // PLP: the saved widths come back; the path ends when none were saved
  kBlockMove,     // MVN, MVP: a copy from ROM to RAM is recorded when its operands are known
};

enum class Carry : uint8_t { kKept, kCleared, kSet, kLost, kClearedByMask, kSetByMask, kExchanged };

enum class CpuRegisters : uint8_t {
  kNone,
  kLoadsA, kLoadsX, kLoadsY,                    // known after an immediate load
  kStoresA, kStoresX, kStoresY, kStoresZero,    // may write the SuperFX's registers
  kChangesA, kChangesX, kChangesY, kChangesAll, // no longer known
};

struct Tcpu_mnemonic {
  std::string_view mnemonic;
  CpuFlow flow;
  Carry carry;
  CpuRegisters registers;
};

constexpr Tcpu_mnemonic kCpuMnemonics[] = {
    // mnemonic flow                   carry                  registers
    {"BPL", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BMI", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BVC", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BVS", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BCC", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BCS", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BNE", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BEQ", CpuFlow::kBranch, Carry::kKept, CpuRegisters::kNone},
    {"BRA", CpuFlow::kBranchAlways, Carry::kKept, CpuRegisters::kNone},
    {"BRL", CpuFlow::kBranchAlways, Carry::kKept, CpuRegisters::kNone},
    {"JMP", CpuFlow::kJump, Carry::kKept, CpuRegisters::kNone},
    {"JML", CpuFlow::kJump, Carry::kKept, CpuRegisters::kNone},
    {"JSR", CpuFlow::kCall, Carry::kKept, CpuRegisters::kNone},
    {"JSL", CpuFlow::kCall, Carry::kKept, CpuRegisters::kNone},
    {"RTS", CpuFlow::kEnd, Carry::kKept, CpuRegisters::kNone},
    {"RTL", CpuFlow::kEnd, Carry::kKept, CpuRegisters::kNone},
    {"RTI", CpuFlow::kEnd, Carry::kLost, CpuRegisters::kNone},
    {"STP", CpuFlow::kEnd, Carry::kKept, CpuRegisters::kNone},
    {"BRK", CpuFlow::kEnd, Carry::kKept, CpuRegisters::kNone},
    {"COP", CpuFlow::kEnd, Carry::kKept, CpuRegisters::kNone},
    {"WDM", CpuFlow::kEnd, Carry::kKept, CpuRegisters::kNone},
    {"PHP", CpuFlow::kPushStatus, Carry::kKept, CpuRegisters::kNone},
    {"PLP", CpuFlow::kPullStatus, Carry::kLost, CpuRegisters::kNone},
    {"MVN", CpuFlow::kBlockMove, Carry::kKept, CpuRegisters::kChangesAll},
    {"MVP", CpuFlow::kBlockMove, Carry::kKept, CpuRegisters::kChangesAll},
    {"CLC", CpuFlow::kNext, Carry::kCleared, CpuRegisters::kNone},
    {"SEC", CpuFlow::kNext, Carry::kSet, CpuRegisters::kNone},
    {"REP", CpuFlow::kNext, Carry::kClearedByMask, CpuRegisters::kNone},
    {"SEP", CpuFlow::kNext, Carry::kSetByMask, CpuRegisters::kNone},
    {"XCE", CpuFlow::kNext, Carry::kExchanged, CpuRegisters::kNone},
    {"CMP", CpuFlow::kNext, Carry::kLost, CpuRegisters::kNone},
    {"CPX", CpuFlow::kNext, Carry::kLost, CpuRegisters::kNone},
    {"CPY", CpuFlow::kNext, Carry::kLost, CpuRegisters::kNone},
    {"ADC", CpuFlow::kNext, Carry::kLost, CpuRegisters::kChangesA},
    {"SBC", CpuFlow::kNext, Carry::kLost, CpuRegisters::kChangesA},
    {"ASL", CpuFlow::kNext, Carry::kLost, CpuRegisters::kChangesA},
    {"LSR", CpuFlow::kNext, Carry::kLost, CpuRegisters::kChangesA},
    {"ROL", CpuFlow::kNext, Carry::kLost, CpuRegisters::kChangesA},
    {"ROR", CpuFlow::kNext, Carry::kLost, CpuRegisters::kChangesA},
    {"LDA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kLoadsA},
    {"LDX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kLoadsX},
    {"LDY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kLoadsY},
    {"STA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kStoresA},
    {"STX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kStoresX},
    {"STY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kStoresY},
    {"STZ", CpuFlow::kNext, Carry::kKept, CpuRegisters::kStoresZero},
    {"AND", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"ORA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"EOR", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"INC", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"DEC", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"TXA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"TYA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"TDC", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"TSC", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"PLA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"XBA", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesA},
    {"INX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesX},
    {"DEX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesX},
    {"TAX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesX},
    {"TYX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesX},
    {"TSX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesX},
    {"PLX", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesX},
    {"INY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesY},
    {"DEY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesY},
    {"TAY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesY},
    {"TXY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesY},
    {"PLY", CpuFlow::kNext, Carry::kKept, CpuRegisters::kChangesY},
};

// The operand, as the decoder's notation and the instruction's length tell it.
enum class Operand : uint8_t {
  kOther,
  kImmediate,  // " #$"
  kAbsolute,   // " $" with nothing after, two bytes: an address in the current or data bank
  kLong,       // " $" with nothing after, three bytes: bank and address
};

struct Tcpu_action {
  CpuFlow flow;
  Carry carry;
  CpuRegisters registers;
  Operand operand;
};

enum class GsuFlow : uint8_t {
  kNext,
  kBranch,             // conditional, after its delay slot: both ways
  kBranchAlways,       // bra
  kJumpRegister,       // jmp rN: to rN when known
  kLongJumpRegister,   // ljmp rN: bank from rN, address from the source register, when both are known
  kLoop,               // after its delay slot: on, and to r13 when known
  kStop,               // the path ends after the delay slot
  kLink,               // r11 = the address after the link plus its count
};

enum class GsuRegisters : uint8_t {
  kWritesDestination,  // the to/with register, else r0
  kWritesNothing,
  kSetsWord,           // iwt rN,#word: rN known
  kSetsByte,           // ibt rN,#byte: rN known, the byte sign-extended
  kWritesOwn,          // lm, lms, inc, dec: rN no longer known
  kTo,                 // prefix: the next instruction's destination
  kFrom,               // prefix: the next instruction's source
  kWith,               // prefix: both; with a to or from byte after it, a move or moves
  kAlt,                // prefix: keeps the to/from/with registers
  kPlot,               // also moves r1 on
  kWritesDestinationAndR4,
};

struct Tgsu_mnemonic {
  std::string_view mnemonic;
  GsuFlow flow;
  GsuRegisters registers;
};

constexpr Tgsu_mnemonic kGsuMnemonics[] = {
    // mnemonic flow                    registers
    {"bra", GsuFlow::kBranchAlways, GsuRegisters::kWritesNothing},
    {"bge", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"blt", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bne", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"beq", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bpl", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bmi", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bcc", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bcs", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bvc", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"bvs", GsuFlow::kBranch, GsuRegisters::kWritesNothing},
    {"jmp", GsuFlow::kJumpRegister, GsuRegisters::kWritesNothing},
    {"ljmp", GsuFlow::kLongJumpRegister, GsuRegisters::kWritesNothing},
    {"loop", GsuFlow::kLoop, GsuRegisters::kWritesNothing},
    {"stop", GsuFlow::kStop, GsuRegisters::kWritesNothing},
    {"link", GsuFlow::kLink, GsuRegisters::kWritesNothing},
    {"iwt", GsuFlow::kNext, GsuRegisters::kSetsWord},
    {"ibt", GsuFlow::kNext, GsuRegisters::kSetsByte},
    {"lm", GsuFlow::kNext, GsuRegisters::kWritesOwn},
    {"lms", GsuFlow::kNext, GsuRegisters::kWritesOwn},
    {"inc", GsuFlow::kNext, GsuRegisters::kWritesOwn},
    {"dec", GsuFlow::kNext, GsuRegisters::kWritesOwn},
    {"to", GsuFlow::kNext, GsuRegisters::kTo},
    {"from", GsuFlow::kNext, GsuRegisters::kFrom},
    {"with", GsuFlow::kNext, GsuRegisters::kWith},
    {"alt1", GsuFlow::kNext, GsuRegisters::kAlt},
    {"alt2", GsuFlow::kNext, GsuRegisters::kAlt},
    {"alt3", GsuFlow::kNext, GsuRegisters::kAlt},
    {"nop", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"cache", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"stw", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"stb", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"sm", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"sms", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"sbk", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"color", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"cmode", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"cmp", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"getc", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"ramb", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"romb", GsuFlow::kNext, GsuRegisters::kWritesNothing},
    {"plot", GsuFlow::kNext, GsuRegisters::kPlot},
    {"lmult", GsuFlow::kNext, GsuRegisters::kWritesDestinationAndR4},
};

struct Tgsu_action {
  GsuFlow flow;
  GsuRegisters registers;
  uint8_t n;  // the register or count: the opcode's low four bits in every family
};

Tcpu_action cpuActions[256];
Tgsu_action gsuActions[4][256];
bool actionsMade = false;

std::string_view MnemonicOf(std::string_view text) { return text.substr(0, text.find(' ')); }

void MakeActions() {
  for (unsigned op = 0; op < 256; ++op) {
    const std::string& prefix = SNES_cpu::cpuPrefix[op];
    const std::string_view mnemonic = std::string_view(prefix).substr(0, 3);
    Tcpu_action action{CpuFlow::kNext, Carry::kKept, CpuRegisters::kNone, Operand::kOther};
    for (const Tcpu_mnemonic& row : kCpuMnemonics) {
      if (row.mnemonic == mnemonic) action = Tcpu_action{row.flow, row.carry, row.registers, Operand::kOther};
    }
    const std::string_view notation = std::string_view(prefix).substr(mnemonic.size());
    uint8_t bytes[4] = {static_cast<uint8_t>(op), 0, 0, 0};
    uint8_t m = 1;
    uint8_t x = 1;
    const int length = SNES_cpu::StepCpuInstruction(bytes, m, x);
    if (notation == " #$") {
      action.operand = Operand::kImmediate;
    } else if (notation == " $" && SNES_cpu::cpuSuffix[op].empty() && length >= 3) {
      action.operand = length == 3 ? Operand::kAbsolute : Operand::kLong;
    }
    cpuActions[op] = action;
  }
  for (unsigned state = 0; state < 4; ++state) {
    for (unsigned op = 0; op < 256; ++op) {
      const std::string_view mnemonic =
          MnemonicOf(gsu::InstructionText(static_cast<uint8_t>(state), static_cast<uint8_t>(op)));
      Tgsu_action action{GsuFlow::kNext, GsuRegisters::kWritesDestination, static_cast<uint8_t>(op & 0x0F)};
      for (const Tgsu_mnemonic& row : kGsuMnemonics) {
        if (row.mnemonic == mnemonic) {
          action.flow = row.flow;
          action.registers = row.registers;
        }
      }
      gsuActions[state][op] = action;
    }
  }
  actionsMade = true;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// 65816 status the path knows.
enum : uint8_t { kM8 = 1, kX8 = 2, kEmulation = 4, kCarryKnown = 8, kCarrySet = 16 };
// Register contents the path knows.
enum : uint8_t { kALow = 1, kAHigh = 2, kXKnown = 4, kYKnown = 8, kR15Low = 16, kGsuBankUnknown = 32 };

struct Tcpu_path {
  int32_t offset;    // the next instruction's file offset
  int32_t limit;     // where the offsets at consecutive addresses end
  uint32_t origin;
  uint16_t address;  // its address in the program bank
  uint16_t a, x, y;
  uint8_t bank;      // the program bank
  uint8_t status;    // kM8 | kX8 | kEmulation | kCarryKnown | kCarrySet
  uint8_t saved;     // widths saved by PHP, two bits each, the latest lowest
  uint8_t depth;     // how many are saved (at most 4)
  uint8_t known;     // kALow | kAHigh | kXKnown | kYKnown | kR15Low | kGsuBankUnknown
  uint8_t r15Low;    // the byte stored to $301E
  uint8_t gsuBank;   // the last constant stored to $3034
};

struct Tgsu_path {
  int32_t offset;
  int32_t limit;
  uint32_t origin;
  uint16_t address;  // R15
  uint8_t bank;      // PBR
  uint8_t alt;       // the ALT state, as the decoder has it
  uint8_t from;      // the source register a from/with prefix chose (0 without)
  uint8_t to;        // the destination register a to/with prefix chose (0 without)
  uint8_t linked;    // a link since the last jump
  uint16_t known;    // bit n: rN holds a value known on the path
  uint16_t r[16];
};

// A copy of code from ROM to work RAM that a block move made.
struct Tcopy {
  uint32_t wram;    // first byte, as an offset in work RAM's 128 KiB
  uint32_t length;
  int32_t rom;      // the file offset its bytes came from
};

// A jump or call into RAM that no copy covered yet; tried again once all
// 65816 paths are done, since the copy may lie on a path traced later.
struct Tdeferred {
  Tcpu_path path;  // bank and address set; offset not yet known
  int32_t from;
};

// A run of instructions that one path claimed, and the entry point it began at.
struct Tsegment {
  int32_t start;
  int32_t end;
  uint32_t origin;
};

enum class OriginKind : uint8_t { kVector, kStartPoint, kHand, kLog };

struct Torigin {
  OriginKind kind;
  uint32_t index;  // into kVectorEntries, startPoints or handEntries
};

struct Tvector_entry {
  uint16_t address;
  const char* name;
  bool emulation;
};

// Where the 65816 starts: reset in emulation mode; the native vectors; the
// emulation ones. Every vector begins with both widths 8-bit.
constexpr Tvector_entry kVectorEntries[] = {
    {0xFFFC, "reset", true},         {0xFFEA, "nmi", false}, {0xFFEE, "irq", false},
    {0xFFE6, "brk", false},          {0xFFE4, "cop", false}, {0xFFFA, "emulation nmi", true},
    {0xFFFE, "emulation irq/brk", true},
};

// A few copies are all a game makes; the cap keeps the look-up short on junk.
constexpr size_t kMaxCopies = 1024;
// Each pass over the deferred jumps may find copies that let more through.
constexpr int kMaxDeferredPasses = 16;

uint8_t* map = nullptr;
int32_t mapSize = 0;
regions::Tbyte_map logMap;
bool haveLog = false;
std::vector<Tcpu_path> cpuWork;
std::vector<Tgsu_path> gsuWork;
std::vector<Tdeferred> deferred;
std::vector<Tcopy> copies;
std::vector<Tsegment> segments;
std::vector<Torigin> origins;
std::unordered_set<uint32_t> startSeen;

void Count(uint32_t& count, int32_t& first, int32_t at) {
  if (count++ == 0) first = at;
}

// A transfer from the instruction at `from` to no ROM of the file; from is
// -1 for the places where a path begins, which say so themselves.
void CountNoRom(int32_t from) {
  if (from >= 0) Count(counts.noRom, counts.firstNoRom, from);
}

void AddSegment(int32_t start, int32_t end, uint32_t origin) {
  if (end <= start) return;
  if (!segments.empty() && segments.back().end == start && segments.back().origin == origin) {
    segments.back().end = end;
    return;
  }
  segments.push_back(Tsegment{start, end, origin});
}

// Whether the bytes [at, at + length) may become an instruction of the path:
// none is code yet and all lie before limit. Counts why not.
bool Free(int32_t at, int length, int32_t limit) {
  if (at + length > limit) {
    if (limit >= mapSize) Count(counts.offTheEnd, counts.firstOffTheEnd, at);
    return false;
  }
  for (int i = 1; i < length; ++i) {
    if ((map[at + i] & (regions::kCpuCode | regions::kGsuCode)) != 0) {
      Count(counts.overlaps, counts.firstOverlap, at);
      return false;
    }
  }
  return true;
}

// Whether a path may start an instruction at `at`: false when it lies past
// its window or is code already (counted unless it is the same processor's
// instruction, reached again alike).
bool Open(int32_t at, int32_t limit, uint8_t opcodeFlag, uint8_t widths) {
  if (at >= limit) {
    if (limit >= mapSize) Count(counts.offTheEnd, counts.firstOffTheEnd, at);
    return false;
  }
  const uint8_t flags = map[at];
  if ((flags & (regions::kCpuCode | regions::kGsuCode)) == 0) return true;
  if ((flags & opcodeFlag) == 0) {
    Count(counts.overlaps, counts.firstOverlap, at);
  } else if (opcodeFlag == regions::kCpuOpcode && (flags & (regions::kCpuM8 | regions::kCpuX8)) != widths) {
    Count(counts.otherWidths, counts.firstOtherWidths, at);
  }
  return false;
}

uint8_t MapWidths(uint8_t status) {
  return static_cast<uint8_t>(((status & kM8) != 0 ? regions::kCpuM8 : 0) |
                              ((status & kX8) != 0 ? regions::kCpuX8 : 0));
}

// ---------------------------------------------------------------------------
// 65816
// ---------------------------------------------------------------------------

// Places a path at a bus address: in ROM by the cartridge's map, in RAM where
// a recorded copy put code. False when it cannot go there (counted, or
// deferred for RAM that no copy covers yet).
bool PlaceCpu(Tcpu_path& p, uint8_t bank, uint16_t address, int32_t from, bool deferIfUncopied) {
  p.bank = bank;
  p.address = address;
  uint32_t wram;
  if (header::IsWorkRam(bank, address, wram)) {
    for (size_t i = copies.size(); i-- > 0;) {
      const Tcopy& c = copies[i];
      if (wram >= c.wram && wram - c.wram < c.length) {
        p.offset = c.rom + static_cast<int32_t>(wram - c.wram);
        p.limit = std::min<int64_t>({int64_t{c.rom} + c.length, int64_t{p.offset} + (0x10000 - address),
                                     int64_t{mapSize}});
        return p.offset < mapSize;
      }
    }
    if (deferIfUncopied) deferred.push_back(Tdeferred{p, from});
    return false;
  }
  const header::Tplace place = header::CpuPlace(bank, address);
  if (place.offset < 0 || place.offset >= mapSize) {
    CountNoRom(from);
    return false;
  }
  p.offset = place.offset;
  p.limit = std::min(place.limit, mapSize);
  return true;
}

void PushCpu(const Tcpu_path& p, uint8_t bank, uint16_t address, int32_t from) {
  Tcpu_path next = p;
  if (!PlaceCpu(next, bank, address, from, true)) return;
  // Code already traced alike needs no second look.
  const uint8_t flags = map[next.offset];
  if ((flags & regions::kCpuOpcode) != 0 && (flags & (regions::kCpuM8 | regions::kCpuX8)) == MapWidths(p.status) &&
      !haveLog) {
    return;
  }
  cpuWork.push_back(next);
}

void AddStartPoint(uint8_t bank, uint16_t address, int32_t foundAt) {
  if (!startSeen.insert((uint32_t{bank} << 16) | address).second) return;
  startPoints.push_back(Tstart_point{bank, address, header::GsuPlace(bank, address).offset, foundAt});
}

// A byte that a 65816 store writes to the SuperFX's registers: R15 low and
// high ($301E, $301F; the high byte starts the chip) and PBR ($3034).
void StoreGsuByte(Tcpu_path& p, uint16_t address, uint8_t value, bool known, int32_t at) {
  switch (address) {
    case 0x301E:
      p.r15Low = value;
      p.known = static_cast<uint8_t>(known ? (p.known | kR15Low) : (p.known & ~kR15Low));
      break;
    case 0x301F:
      if (known && (p.known & kR15Low) != 0 && (p.known & kGsuBankUnknown) == 0) {
        AddStartPoint(p.gsuBank, static_cast<uint16_t>((value << 8) | p.r15Low), at);
      } else {
        Count(counts.unknownStarts, counts.firstUnknownStart, at);
      }
      p.known &= static_cast<uint8_t>(~kR15Low);
      break;
    case 0x3034:
      p.gsuBank = value;
      p.known = static_cast<uint8_t>(known ? (p.known & ~kGsuBankUnknown) : (p.known | kGsuBankUnknown));
      break;
    default:
      break;
  }
}

void Store(Tcpu_path& p, const Tcpu_action& action, const uint8_t* bytes, bool m8, bool x8, int32_t at) {
  if (action.operand != Operand::kAbsolute && action.operand != Operand::kLong) return;
  // Absolute addressing counts in any data bank; long addressing where the registers are seen.
  if (action.operand == Operand::kLong && (bytes[3] & 0x7F) >= 0x40) return;
  const uint16_t address = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
  if (address < 0x301D || address > 0x3034) return;
  uint16_t value = 0;
  bool lowKnown = true;
  bool highKnown = true;
  bool wide = !m8;
  switch (action.registers) {
    case CpuRegisters::kStoresA:
      value = p.a;
      lowKnown = (p.known & kALow) != 0;
      highKnown = (p.known & kAHigh) != 0;
      break;
    case CpuRegisters::kStoresX:
      value = p.x;
      lowKnown = highKnown = (p.known & kXKnown) != 0;
      wide = !x8;
      break;
    case CpuRegisters::kStoresY:
      value = p.y;
      lowKnown = highKnown = (p.known & kYKnown) != 0;
      wide = !x8;
      break;
    default:  // STZ
      break;
  }
  StoreGsuByte(p, address, static_cast<uint8_t>(value), lowKnown, at);
  if (wide) StoreGsuByte(p, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8), highKnown, at);
}

// MVN and MVP with A, X and Y known: A + 1 bytes from ROM (one window of
// the file) to work RAM. MVN counts up from X and Y, MVP down to them.
void RecordCopy(const Tcpu_path& p, const uint8_t* bytes, std::string_view mnemonic) {
  constexpr uint8_t kAll = kALow | kAHigh | kXKnown | kYKnown;
  if ((p.known & kAll) != kAll || copies.size() >= kMaxCopies) return;
  const uint32_t length = uint32_t{p.a} + 1;
  const bool down = mnemonic == "MVP";
  const uint16_t source = static_cast<uint16_t>(down ? p.x - p.a : p.x);
  const uint16_t destination = static_cast<uint16_t>(down ? p.y - p.a : p.y);
  if (uint32_t{source} + length > 0x10000 || uint32_t{destination} + length > 0x10000) return;
  const header::Tplace place = header::CpuPlace(bytes[2], source);
  if (place.offset < 0 || int64_t{place.offset} + length > place.limit) return;
  uint32_t first;
  uint32_t last;
  if (!header::IsWorkRam(bytes[1], destination, first) ||
      !header::IsWorkRam(bytes[1], static_cast<uint16_t>(destination + length - 1), last) || last - first + 1 != length) {
    return;
  }
  copies.push_back(Tcopy{first, length, place.offset});
  ++counts.copies;
}

void WalkCpu(Tcpu_path p) {
  int32_t start = p.offset;
  for (;;) {
    const int32_t at = p.offset;
    // Where a log saw the instruction, its widths are the ones it ran with.
    if (haveLog && at < static_cast<int32_t>(logMap.size()) && (logMap[at] & regions::kCpuOpcode) != 0) {
      p.status = static_cast<uint8_t>((p.status & ~(kM8 | kX8)) | ((logMap[at] & regions::kCpuM8) != 0 ? kM8 : 0) |
                                      ((logMap[at] & regions::kCpuX8) != 0 ? kX8 : 0));
    }
    if (!Open(at, p.limit, regions::kCpuOpcode, MapWidths(p.status))) break;
    const uint8_t* bytes = image::romImage + at;
    const bool m8 = (p.status & kM8) != 0;
    const bool x8 = (p.status & kX8) != 0;
    uint8_t m = m8 ? 1 : 0;
    uint8_t x = x8 ? 1 : 0;
    const int length = SNES_cpu::StepCpuInstruction(bytes, m, x);
    if (!Free(at, length, p.limit)) break;
    map[at] = static_cast<uint8_t>(regions::kCpuOpcode | regions::kCpuCode | regions::kSeen | MapWidths(p.status));
    for (int i = 1; i < length; ++i) map[at + i] = regions::kCpuCode | regions::kSeen;
    p.offset += length;
    p.address = static_cast<uint16_t>(p.address + length);

    const Tcpu_action& action = cpuActions[bytes[0]];
    const bool immediate = action.operand == Operand::kImmediate;
    const uint16_t operand = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
    if (action.flow == CpuFlow::kBlockMove) {
      RecordCopy(p, bytes, std::string_view(SNES_cpu::cpuPrefix[bytes[0]]).substr(0, 3));
    }
    switch (action.registers) {
      case CpuRegisters::kLoadsA:
        if (!immediate) {
          p.known &= static_cast<uint8_t>(~(kALow | kAHigh));
        } else if (m8) {
          p.a = static_cast<uint16_t>((p.a & 0xFF00) | bytes[1]);
          p.known |= kALow;
        } else {
          p.a = operand;
          p.known |= kALow | kAHigh;
        }
        break;
      case CpuRegisters::kLoadsX:
      case CpuRegisters::kLoadsY: {
        const uint8_t bit = action.registers == CpuRegisters::kLoadsX ? kXKnown : kYKnown;
        uint16_t& reg = action.registers == CpuRegisters::kLoadsX ? p.x : p.y;
        if (immediate) {
          reg = x8 ? bytes[1] : operand;
          p.known |= bit;
        } else {
          p.known &= static_cast<uint8_t>(~bit);
        }
        break;
      }
      case CpuRegisters::kStoresA:
      case CpuRegisters::kStoresX:
      case CpuRegisters::kStoresY:
      case CpuRegisters::kStoresZero:
        Store(p, action, bytes, m8, x8, at);
        break;
      case CpuRegisters::kChangesA:
        p.known &= static_cast<uint8_t>(~(kALow | kAHigh));
        break;
      case CpuRegisters::kChangesX:
        p.known &= static_cast<uint8_t>(~kXKnown);
        break;
      case CpuRegisters::kChangesY:
        p.known &= static_cast<uint8_t>(~kYKnown);
        break;
      case CpuRegisters::kChangesAll:
        p.known &= static_cast<uint8_t>(~(kALow | kAHigh | kXKnown | kYKnown));
        break;
      case CpuRegisters::kNone:
        break;
    }

    // Widths after REP and SEP; in emulation mode both stay 8-bit.
    uint8_t status = static_cast<uint8_t>((p.status & ~(kM8 | kX8)) | (m != 0 ? kM8 : 0) | (x != 0 ? kX8 : 0));
    switch (action.carry) {
      case Carry::kKept:
        break;
      case Carry::kCleared:
        status = static_cast<uint8_t>((status | kCarryKnown) & ~kCarrySet);
        break;
      case Carry::kSet:
        status |= kCarryKnown | kCarrySet;
        break;
      case Carry::kLost:
        status &= static_cast<uint8_t>(~(kCarryKnown | kCarrySet));
        break;
      case Carry::kClearedByMask:
        if ((bytes[1] & 1) != 0) status = static_cast<uint8_t>((status | kCarryKnown) & ~kCarrySet);
        break;
      case Carry::kSetByMask:
        if ((bytes[1] & 1) != 0) status |= kCarryKnown | kCarrySet;
        break;
      case Carry::kExchanged:
        // After CLC the native mode keeps the widths; after SEC the
        // emulation mode makes both 8-bit. An unknown carry changes nothing
        // the path can know.
        if ((status & kCarryKnown) != 0) {
          const bool toEmulation = (status & kCarrySet) != 0;
          const bool wasEmulation = (status & kEmulation) != 0;
          status = static_cast<uint8_t>(status & ~(kEmulation | kCarrySet));
          if (toEmulation) status |= kEmulation;
          if (wasEmulation) status |= kCarrySet;
        }
        break;
    }
    if ((status & kEmulation) != 0) status |= kM8 | kX8;
    // 8-bit index registers keep only their low bytes.
    if ((status & kX8) != 0 && !x8) {
      p.x &= 0xFF;
      p.y &= 0xFF;
    }
    p.status = status;

    const uint8_t bank = p.bank;
    switch (action.flow) {
      case CpuFlow::kNext:
        continue;
      case CpuFlow::kBranch:
      case CpuFlow::kBranchAlways: {
        const uint16_t displacement = length == 2 ? static_cast<uint16_t>(static_cast<int8_t>(bytes[1])) : operand;
        const uint16_t target = static_cast<uint16_t>(p.address + displacement);
        if (action.flow == CpuFlow::kBranch) {
          PushCpu(p, bank, target, at);
          continue;
        }
        AddSegment(start, p.offset, p.origin);
        PushCpu(p, bank, target, at);
        return;
      }
      case CpuFlow::kJump:
        AddSegment(start, p.offset, p.origin);
        if (action.operand == Operand::kAbsolute) PushCpu(p, bank, operand, at);
        if (action.operand == Operand::kLong) PushCpu(p, bytes[3], operand, at);
        return;
      case CpuFlow::kCall: {
        // After the call the registers are the callee's; the widths are the caller's.
        Tcpu_path after = p;
        after.known &= static_cast<uint8_t>(~(kALow | kAHigh | kXKnown | kYKnown | kR15Low));
        after.status &= static_cast<uint8_t>(~(kCarryKnown | kCarrySet));
        if (action.operand != Operand::kAbsolute && action.operand != Operand::kLong) {
          // An indirect call: its target is not known, but it returns.
          p = after;
          continue;
        }
        AddSegment(start, p.offset, p.origin);
        cpuWork.push_back(after);
        Tcpu_path callee = p;
        callee.saved = 0;
        callee.depth = 0;
        PushCpu(callee, action.operand == Operand::kLong ? bytes[3] : bank, operand, at);
        return;
      }
      case CpuFlow::kPushStatus:
        p.saved = static_cast<uint8_t>((p.saved << 2) | (p.status & (kM8 | kX8)));
        p.depth = static_cast<uint8_t>(std::min(p.depth + 1, 4));
        continue;
      case CpuFlow::kPullStatus:
        if (p.depth == 0) break;
        p.status = static_cast<uint8_t>((p.status & ~(kM8 | kX8)) | (p.saved & (kM8 | kX8)));
        if ((p.status & kEmulation) != 0) p.status |= kM8 | kX8;
        p.saved = static_cast<uint8_t>(p.saved >> 2);
        --p.depth;
        continue;
      case CpuFlow::kBlockMove:
        continue;
      case CpuFlow::kEnd:
        break;
    }
    break;
  }
  AddSegment(start, p.offset, p.origin);
}

void DrainCpu() {
  while (!cpuWork.empty()) {
    const Tcpu_path p = cpuWork.back();
    cpuWork.pop_back();
    WalkCpu(p);
  }
}

Tcpu_path CpuEntry(uint32_t origin, bool emulation, uint8_t mBit, uint8_t xBit) {
  Tcpu_path p{};
  p.origin = origin;
  p.status = static_cast<uint8_t>((mBit != 0 ? kM8 : 0) | (xBit != 0 ? kX8 : 0) | (emulation ? kEmulation : 0));
  if (emulation) p.status |= kM8 | kX8;
  return p;
}

// A path from a file offset (a hand entry or a log's opcode), at the address
// the cartridge's map runs it from.
bool StartCpuAt(Tcpu_path p, int32_t offset) {
  if (offset < 0 || offset >= mapSize) return false;
  uint8_t bank;
  uint16_t address;
  header::CpuAddressOf(offset, bank, address);
  if (!PlaceCpu(p, bank, address, -1, false) || p.offset != offset) {
    // An offset that the map does not reach the usual way runs to the end of its 32 KiB.
    p.offset = offset;
    p.limit = std::min(mapSize, (offset | 0x7FFF) + 1);
  }
  cpuWork.push_back(p);
  DrainCpu();
  return true;
}

// ---------------------------------------------------------------------------
// SuperFX
// ---------------------------------------------------------------------------

bool PlaceGsu(Tgsu_path& p, uint8_t bank, uint16_t address, int32_t from) {
  const header::Tplace place = header::GsuPlace(bank, address);
  if (place.offset < 0 || place.offset >= mapSize) {
    CountNoRom(from);
    return false;
  }
  p.bank = bank;
  p.address = address;
  p.offset = place.offset;
  p.limit = std::min(place.limit, mapSize);
  return true;
}

void PushGsu(const Tgsu_path& p, uint8_t bank, uint16_t address, int32_t from) {
  Tgsu_path next = p;
  if (!PlaceGsu(next, bank, address, from)) return;
  if ((map[next.offset] & regions::kGsuOpcode) != 0) return;
  gsuWork.push_back(next);
}

enum class Pending : uint8_t { kNone, kGo, kBranch, kLoop, kEnd };

void SetRegister(Tgsu_path& p, unsigned n, bool known, uint16_t value) {
  p.r[n] = value;
  p.known = static_cast<uint16_t>(known ? (p.known | (1u << n)) : (p.known & ~(1u << n)));
}

bool Known(const Tgsu_path& p, unsigned n) { return (p.known & (1u << n)) != 0; }

// A jump after a link is a call: the path also goes on where the link
// pointed r11, with nothing known of the registers the callee leaves.
void PushReturn(const Tgsu_path& p, int32_t from) {
  if (p.linked == 0 || !Known(p, 11)) return;
  Tgsu_path back = p;
  back.known = 0;
  back.alt = 0;
  back.linked = 0;
  PushGsu(back, p.bank, p.r[11], from);
}

void WalkGsu(Tgsu_path p) {
  int32_t start = p.offset;
  Pending pending = Pending::kNone;
  uint8_t targetBank = 0;
  uint16_t target = 0;
  bool targetKnown = false;
  int32_t transferAt = -1;
  for (;;) {
    const int32_t at = p.offset;
    bool walked = Open(at, p.limit, regions::kGsuOpcode, 0);
    const uint8_t* bytes = image::romImage + at;
    uint8_t alt = 0;
    int length = 0;
    if (walked) {
      length = gsu::StepGsuInstruction(bytes, alt);
      walked = Free(at, length, p.limit);
    }
    if (!walked) {
      // The delay slot is code already, or no code: the transfer still leads on.
      if (pending == Pending::kGo) PushReturn(p, transferAt);
      if (pending == Pending::kGo || pending == Pending::kBranch || pending == Pending::kLoop) {
        if (targetKnown) PushGsu(p, targetBank, target, transferAt);
      }
      break;
    }
    map[at] = regions::kGsuOpcode | regions::kGsuCode | regions::kSeen;
    for (int i = 1; i < length; ++i) map[at + i] = regions::kGsuCode | regions::kSeen;
    const Tgsu_action& action = gsuActions[p.alt & 3][bytes[0]];
    const uint16_t here = p.address;
    const uint16_t next = static_cast<uint16_t>(here + length);
    const uint8_t from = p.from;
    const uint8_t to = p.to;
    p.offset += length;
    p.address = next;
    p.alt = alt;

    // What the instruction writes; a write to r15 is a jump after the delay slot.
    Pending jump = Pending::kNone;
    uint16_t jumpTo = 0;
    const auto write = [&](unsigned n, bool known, uint16_t value) {
      if (n == 15) {
        jump = known ? Pending::kGo : Pending::kEnd;
        jumpTo = value;
      } else {
        SetRegister(p, n, known, value);
      }
    };
    p.from = 0;
    p.to = 0;
    switch (action.registers) {
      case GsuRegisters::kWritesDestination:
        write(to, false, 0);
        break;
      case GsuRegisters::kWritesDestinationAndR4:
        write(to, false, 0);
        SetRegister(p, 4, false, 0);
        break;
      case GsuRegisters::kWritesNothing:
        break;
      case GsuRegisters::kSetsWord:
        write(action.n, true, static_cast<uint16_t>(bytes[1] | (bytes[2] << 8)));
        break;
      case GsuRegisters::kSetsByte:
        write(action.n, true, static_cast<uint16_t>(static_cast<int8_t>(bytes[1])));
        break;
      case GsuRegisters::kWritesOwn:
        write(action.n, false, 0);
        break;
      case GsuRegisters::kPlot:
        SetRegister(p, 1, false, 0);
        break;
      case GsuRegisters::kTo:
        p.to = action.n;
        p.from = from;
        break;
      case GsuRegisters::kFrom:
        p.from = action.n;
        p.to = to;
        break;
      case GsuRegisters::kAlt:
        p.from = from;
        p.to = to;
        break;
      case GsuRegisters::kWith:
        if (length == 1) {
          p.from = p.to = action.n;
        } else {
          // with rW and a to rT byte: move rT,rW; with a from rF byte: moves rW,rF.
          // r15 read as a source is the address of the next instruction.
          const Tgsu_action& second = gsuActions[0][bytes[1]];
          const bool move = second.registers == GsuRegisters::kTo;
          const unsigned destination = move ? second.n : action.n;
          const unsigned source = move ? action.n : second.n;
          if (source == 15) {
            write(destination, true, next);
          } else {
            write(destination, Known(p, source), p.r[source]);
          }
        }
        break;
    }

    if (pending != Pending::kNone) {
      // That was the delay slot: now the transfer.
      if (pending == Pending::kEnd) break;
      if (pending == Pending::kGo) {
        PushReturn(p, transferAt);
        p.linked = 0;
        AddSegment(start, p.offset, p.origin);
        if (targetKnown) PushGsu(p, targetBank, target, transferAt);
        return;
      }
      if (targetKnown) PushGsu(p, targetBank, target, transferAt);
      pending = Pending::kNone;
      continue;
    }

    targetBank = p.bank;
    targetKnown = true;
    transferAt = at;
    switch (action.flow) {
      case GsuFlow::kNext:
        break;
      case GsuFlow::kBranch:
      case GsuFlow::kBranchAlways:
        pending = action.flow == GsuFlow::kBranch ? Pending::kBranch : Pending::kGo;
        target = static_cast<uint16_t>(here + 2 + static_cast<int8_t>(bytes[1]));
        break;
      case GsuFlow::kJumpRegister:
        pending = Known(p, action.n) ? Pending::kGo : Pending::kEnd;
        target = p.r[action.n];
        break;
      case GsuFlow::kLongJumpRegister:
        pending = Known(p, action.n) && Known(p, from) ? Pending::kGo : Pending::kEnd;
        targetBank = static_cast<uint8_t>(p.r[action.n]);
        target = p.r[from];
        break;
      case GsuFlow::kLoop:
        SetRegister(p, 12, false, 0);
        pending = Pending::kLoop;
        targetKnown = Known(p, 13);
        target = p.r[13];
        break;
      case GsuFlow::kStop:
        pending = Pending::kEnd;
        break;
      case GsuFlow::kLink:
        SetRegister(p, 11, true, static_cast<uint16_t>(here + 1 + action.n));
        p.linked = 1;
        break;
    }
    if (pending == Pending::kNone && jump != Pending::kNone) {
      pending = jump;
      target = jumpTo;
    }
  }
  AddSegment(start, p.offset, p.origin);
}

void DrainGsu() {
  while (!gsuWork.empty()) {
    const Tgsu_path p = gsuWork.back();
    gsuWork.pop_back();
    WalkGsu(p);
  }
}

void StartGsu(uint32_t origin, uint8_t bank, uint16_t address, int32_t offset) {
  Tgsu_path p{};
  p.origin = origin;
  if (!PlaceGsu(p, bank, address, -1) || p.offset != offset) {
    p.bank = bank;
    p.address = address;
    p.offset = offset;
    p.limit = std::min(mapSize, (offset | 0x7FFF) + 1);
  }
  gsuWork.push_back(p);
  DrainGsu();
}

uint32_t AddOrigin(OriginKind kind, uint32_t index) {
  origins.push_back(Torigin{kind, index});
  return static_cast<uint32_t>(origins.size() - 1);
}

std::string OriginText(const Torigin& origin) {
  switch (origin.kind) {
    case OriginKind::kVector:
      return kVectorEntries[origin.index].name;
    case OriginKind::kStartPoint:
      return "SuperFX start point found at offset " + hexfmt::OffsetText(startPoints[origin.index].foundAt);
    case OriginKind::kHand: {
      const Thand_entry& e = handEntries[origin.index];
      std::string text = "hand entry ";
      text += e.processor == Processor::kCpu ? "cpu:" : "gsu:";
      text += header::Hex(static_cast<uint32_t>(e.offset), 1);
      if (e.processor == Processor::kCpu) {
        text += ":mx";
        text += static_cast<char>('0' + e.mBit);
        text += static_cast<char>('0' + e.xBit);
      }
      return text;
    }
    case OriginKind::kLog:
      return "an opcode of the log";
  }
  return "";
}

std::string CountText(uint32_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

void WarnAboutTrace(const std::string& notFollowed) {
  if (!notFollowed.empty()) console::Warning("vectors not followed: " + notFollowed);
  const Tcounts& c = counts;
  if (c.otherWidths != 0) {
    console::Warning("65816 code was reached again with other widths " +
                     CountText(c.otherWidths, "time", "times") + " (first at offset " +
                     hexfmt::OffsetText(c.firstOtherWidths) + "); it keeps the widths that reached it first");
  }
  if (c.overlaps != 0) {
    console::Warning(CountText(c.overlaps, "path stops", "paths stop") +
                     " where the next instruction would overlap code already traced (first at offset " +
                     hexfmt::OffsetText(c.firstOverlap) + ")");
  }
  if (c.offTheEnd != 0) {
    console::Warning(CountText(c.offTheEnd, "path runs", "paths run") + " off the end of the file (first at offset " +
                     hexfmt::OffsetText(c.firstOffTheEnd) + ")");
  }
  if (c.noRom != 0) {
    console::Warning(CountText(c.noRom, "jump, call or branch leads", "jumps, calls or branches lead") +
                     " to no ROM of the file and " + (c.noRom == 1 ? "is" : "are") +
                     " not followed (first from offset " + hexfmt::OffsetText(c.firstNoRom) + ")");
  }
  if (c.uncopiedRam != 0) {
    console::Warning(CountText(c.uncopiedRam, "jump or call into RAM", "jumps or calls into RAM") +
                     " that no block move of known operands filled " + (c.uncopiedRam == 1 ? "is" : "are") +
                     " not followed (first from offset " + hexfmt::OffsetText(c.firstUncopiedRam) + ")");
  }
  if (c.unknownStarts != 0) {
    console::Warning("no SuperFX start point from " + CountText(c.unknownStarts, "store", "stores") +
                     " to R15 ($301F) of a value or program bank not known on the path (first at offset " +
                     hexfmt::OffsetText(c.firstUnknownStart) + "); such start points can be given with --entry gsu:OFFSET");
  }
}

}  // namespace

void TraceCode(int32_t size, bool withLog) {
  if (!actionsMade) MakeActions();
  mapSize = std::max<int32_t>(0, std::min(size, image::romSize));
  haveLog = withLog;
  logMap.clear();
  if (withLog) {
    logMap.swap(regions::byteMap);
    logMap.resize(static_cast<size_t>(mapSize), 0);
  }
  regions::byteMap.assign(static_cast<size_t>(mapSize), 0);
  map = regions::byteMap.data();
  counts = Tcounts{};
  startPoints.clear();
  startSeen.clear();
  cpuWork.clear();
  gsuWork.clear();
  deferred.clear();
  copies.clear();
  segments.clear();
  origins.clear();

  // 65816: the vectors, the hand entries, the log's opcodes.
  const header::Tinternal_header h = header::FindInternalHeader();
  std::string notFollowed;
  if (h.offset >= 0 && std::popcount(h.checks) < 2) {
    console::Warning("the internal header at file offset " + hexfmt::OffsetText(h.offset) +
                     " passes only 1 of 3 checks: its vectors may lead to no code");
  }
  // Vectors into RAM wait for the copies that the other paths make.
  std::vector<uint32_t> ramVectors;
  const auto notFollowedVector = [&notFollowed](uint32_t i) {
    const uint16_t address = header::HeaderWord(kVectorEntries[i].address);
    if (!notFollowed.empty()) notFollowed += ", ";
    notFollowed += std::string(kVectorEntries[i].name) + " " + header::AddressText(0, address) + " (" +
                   header::Where(0, address) + ")";
  };
  if (h.offset >= 0) {
    for (uint32_t i = 0; i < std::size(kVectorEntries); ++i) {
      const Tvector_entry& v = kVectorEntries[i];
      const uint16_t address = header::HeaderWord(v.address);
      uint32_t wram;
      if (header::IsWorkRam(0, address, wram)) {
        ramVectors.push_back(i);
        continue;
      }
      Tcpu_path p = CpuEntry(AddOrigin(OriginKind::kVector, i), v.emulation, 1, 1);
      if (PlaceCpu(p, 0, address, -1, false)) {
        cpuWork.push_back(p);
        DrainCpu();
      } else {
        notFollowedVector(i);
      }
    }
  } else if (mapSize > 0) {
    console::Warning("no internal header found: no vectors to follow; starting points can be given with --entry");
  }
  uint32_t outside = 0;
  int32_t firstOutside = 0;
  for (uint32_t i = 0; i < handEntries.size(); ++i) {
    const Thand_entry& e = handEntries[i];
    if (e.processor != Processor::kCpu) continue;
    if (!StartCpuAt(CpuEntry(AddOrigin(OriginKind::kHand, i), false, e.mBit, e.xBit), e.offset) && outside++ == 0) {
      firstOutside = e.offset;
    }
  }
  if (withLog) {
    const uint32_t origin = AddOrigin(OriginKind::kLog, 0);
    for (int32_t at = 0; at < mapSize; ++at) {
      const uint8_t flags = logMap[static_cast<size_t>(at)];
      if ((flags & regions::kCpuOpcode) == 0 || (map[at] & (regions::kCpuCode | regions::kGsuCode)) != 0) continue;
      StartCpuAt(CpuEntry(origin, false, (flags & regions::kCpuM8) != 0, (flags & regions::kCpuX8) != 0), at);
    }
  }
  // Jumps into RAM whose copy a later path made.
  for (int pass = 0; pass < kMaxDeferredPasses && !deferred.empty(); ++pass) {
    const size_t copiesBefore = copies.size();
    std::vector<Tdeferred> waiting;
    waiting.swap(deferred);
    for (Tdeferred& d : waiting) {
      Tcpu_path p = d.path;
      if (PlaceCpu(p, p.bank, p.address, d.from, false)) {
        cpuWork.push_back(p);
        DrainCpu();
      } else {
        deferred.push_back(d);
      }
    }
    if (copies.size() == copiesBefore) break;
  }
  for (const Tdeferred& d : deferred) Count(counts.uncopiedRam, counts.firstUncopiedRam, d.from);
  for (uint32_t i : ramVectors) {
    const Tvector_entry& v = kVectorEntries[i];
    Tcpu_path p = CpuEntry(0, v.emulation, 1, 1);
    if (PlaceCpu(p, 0, header::HeaderWord(v.address), -1, false)) {
      p.origin = AddOrigin(OriginKind::kVector, i);
      cpuWork.push_back(p);
      DrainCpu();
    } else {
      notFollowedVector(i);
    }
  }

  // SuperFX: the start points found, the hand entries, the log's opcodes.
  uint32_t onOtherCode = 0;
  uint32_t firstOnOtherCode = 0;
  for (uint32_t i = 0; i < startPoints.size(); ++i) {
    const Tstart_point& s = startPoints[i];
    if (s.offset < 0 || s.offset >= mapSize) {
      console::Warning("SuperFX start point " + header::AddressText(s.bank, s.address) + " found at offset " +
                       hexfmt::OffsetText(s.foundAt) + " lies outside the file; not followed");
      continue;
    }
    if ((map[s.offset] & regions::kCpuCode) != 0) {
      if (onOtherCode++ == 0) firstOnOtherCode = i;
      continue;
    }
    StartGsu(AddOrigin(OriginKind::kStartPoint, i), s.bank, s.address, s.offset);
  }
  if (onOtherCode != 0) {
    const Tstart_point& s = startPoints[firstOnOtherCode];
    console::Warning(CountText(onOtherCode, "SuperFX start point lands", "SuperFX start points land") +
                     " on 65816 code and " + (onOtherCode == 1 ? "is" : "are") + " not followed (first " +
                     header::AddressText(s.bank, s.address) + " at offset " + hexfmt::OffsetText(s.offset) +
                     ", found at offset " + hexfmt::OffsetText(s.foundAt) + ")");
  }
  for (uint32_t i = 0; i < handEntries.size(); ++i) {
    const Thand_entry& e = handEntries[i];
    if (e.processor != Processor::kGsu) continue;
    if (e.offset < 0 || e.offset >= mapSize) {
      if (outside++ == 0) firstOutside = e.offset;
      continue;
    }
    uint8_t bank;
    uint16_t address;
    header::GsuAddressOf(e.offset, bank, address);
    StartGsu(AddOrigin(OriginKind::kHand, i), bank, address, e.offset);
  }
  if (withLog) {
    const uint32_t origin = AddOrigin(OriginKind::kLog, 0);
    for (int32_t at = 0; at < mapSize; ++at) {
      if ((logMap[static_cast<size_t>(at)] & regions::kGsuOpcode) == 0 ||
          (map[at] & (regions::kCpuCode | regions::kGsuCode)) != 0) {
        continue;
      }
      uint8_t bank;
      uint16_t address;
      header::GsuAddressOf(at, bank, address);
      StartGsu(origin, bank, address, at);
    }
    // Bytes that no path made code keep what the log saw.
    for (int32_t at = 0; at < mapSize; ++at) {
      if ((map[at] & (regions::kCpuCode | regions::kGsuCode)) == 0) map[at] = logMap[static_cast<size_t>(at)];
    }
    regions::Tbyte_map().swap(logMap);
  }
  if (outside != 0) {
    console::Warning(CountText(outside, "entry lies", "entries lie") + " outside the file and " +
                     (outside == 1 ? "is" : "are") + " not followed (first at offset " +
                     hexfmt::OffsetText(firstOutside) + ")");
  }
  WarnAboutTrace(notFollowed);
}

void NoteOrigins() {
  std::sort(segments.begin(), segments.end(),
            [](const Tsegment& a, const Tsegment& b) { return a.start < b.start; });
  regions::regionNotes.resize(script::scriptTable.size());
  size_t first = 0;
  for (size_t i = 0; i < script::scriptTable.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    if (r.kind != 0 && r.kind != 5) continue;
    while (first < segments.size() && segments[first].end <= r.start) ++first;
    uint32_t best = UINT32_MAX;
    for (size_t k = first; k < segments.size() && segments[k].start < r.end; ++k) {
      best = std::min(best, segments[k].origin);
    }
    if (best == UINT32_MAX) continue;
    std::string& note = regions::regionNotes[i];
    if (!note.empty()) note += "; ";
    note += "reached first from " + OriginText(origins[best]);
  }
}

}  // namespace trace
