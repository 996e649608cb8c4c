// The tracer's 65816 rules: the widths after REP, SEP, XCE, PHP and PLP, the
// branches, jumps and calls, the block moves that copy code to work RAM, and
// the stores to R15 that start the SuperFX.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "io/image.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/trace.h"
#include "regions/trace_paths.h"

namespace trace::paths {
namespace {

// ---------------------------------------------------------------------------
// What an instruction does to a path
// ---------------------------------------------------------------------------
//
// The lengths, the widths after REP and SEP, and the ALT state come from the
// decoders' own steps. What an instruction does beyond that (branch, jump,
// call, which registers it changes) is read from the decoders' own tables: the
// mnemonic that the decoder would list, and for the 65816 the notation of its
// addressing mode. So the table below is keyed by mnemonic, one row each,
// and names no opcode: an opcode table is not written a second time. A
// mnemonic that the table leaves out goes on to the next instruction and
// changes none of the registers the trace follows.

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

Tcpu_action cpuActions[256];

// 65816 status the path knows.
enum : uint8_t { kM8 = 1, kX8 = 2, kEmulation = 4, kCarryKnown = 8, kCarrySet = 16 };
// Register contents the path knows. kR15LowStored: $301E was written since
// R15 was last completed; kR15LowBack: with the byte read from $301E.
enum : uint8_t {
  kALow = 1, kAHigh = 2, kXKnown = 4, kYKnown = 8, kR15Low = 16, kGsuBankUnknown = 32,
  kR15LowBack = 64, kR15LowStored = 128,
};
// Which of R15's bytes a register's byte holds, read from $301E or $301F and
// not changed since: two bits for its low byte, the next two for its high.
enum : uint8_t { kHoldsNothing = 0, kHoldsR15Low = 1, kHoldsR15High = 2 };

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
  uint8_t known;     // kALow | kAHigh | kXKnown | kYKnown | kR15Low | kGsuBankUnknown | ...
  uint8_t aHolds, xHolds, yHolds;  // kHolds... of the low byte, and of the high byte << 2
  uint8_t r15Low;    // the byte stored to $301E
  uint8_t gsuBank;   // the last constant stored to $3034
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

// A few copies are all a game makes; the cap keeps the look-up short on junk.
constexpr size_t kMaxCopies = 1024;
// Each pass over the deferred jumps may find copies that let more through.
constexpr int kMaxDeferredPasses = 16;

std::vector<Tcpu_path> cpuWork;
std::vector<Tdeferred> deferred;
std::vector<Tcopy> copies;
std::unordered_set<uint32_t> startSeen;

uint8_t MapWidths(uint8_t status) {
  return static_cast<uint8_t>(((status & kM8) != 0 ? regions::kCpuM8 : 0) |
                              ((status & kX8) != 0 ? regions::kCpuX8 : 0));
}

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
// A store of R15's high byte as read from $301F, after its low byte as read
// from $301E or with no store to $301E, writes back where the SuperFX
// stopped: the 65816 restarts it there.
void StoreGsuByte(Tcpu_path& p, uint16_t address, uint8_t value, bool known, uint8_t holds, int32_t at) {
  switch (address) {
    case 0x301E:
      p.r15Low = value;
      p.known = static_cast<uint8_t>(known ? (p.known | kR15Low) : (p.known & ~kR15Low));
      p.known = static_cast<uint8_t>(holds == kHoldsR15Low ? (p.known | kR15LowBack) : (p.known & ~kR15LowBack));
      p.known |= kR15LowStored;
      break;
    case 0x301F:
      if (holds == kHoldsR15High && ((p.known & kR15LowStored) == 0 || (p.known & kR15LowBack) != 0)) {
        Count(counts.writeBacks, counts.firstWriteBack, at);
      } else if (known && (p.known & kR15Low) != 0 && (p.known & kGsuBankUnknown) == 0) {
        AddStartPoint(p.gsuBank, static_cast<uint16_t>((value << 8) | p.r15Low), at);
      } else {
        Count(counts.unknownStarts, counts.firstUnknownStart, at);
      }
      p.known &= static_cast<uint8_t>(~(kR15Low | kR15LowBack | kR15LowStored));
      break;
    case 0x3034:
      p.gsuBank = value;
      p.known = static_cast<uint8_t>(known ? (p.known & ~kGsuBankUnknown) : (p.known | kGsuBankUnknown));
      break;
    default:
      break;
  }
}

// The SuperFX register ($301D-$3034) that an absolute or long operand names,
// 0 when none: absolute addressing counts in any data bank, long addressing
// where the registers are seen.
uint16_t GsuRegisterOperand(const Tcpu_action& action, const uint8_t* bytes) {
  if (action.operand != Operand::kAbsolute && action.operand != Operand::kLong) return 0;
  if (action.operand == Operand::kLong && (bytes[3] & 0x7F) >= 0x40) return 0;
  const uint16_t address = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
  return address >= 0x301D && address <= 0x3034 ? address : 0;
}

uint8_t R15ByteAt(uint32_t address) {
  return address == 0x301E ? kHoldsR15Low : address == 0x301F ? kHoldsR15High : kHoldsNothing;
}

// What a load leaves a register holding of R15: from the operand's bytes
// (address 0 for none). An 8-bit A keeps its high byte.
uint8_t LoadedHolds(uint16_t address, bool wide, uint8_t holdsBefore) {
  const uint8_t high = wide ? R15ByteAt(uint32_t{address} + 1) : static_cast<uint8_t>(holdsBefore >> 2);
  return static_cast<uint8_t>(R15ByteAt(address) | (high << 2));
}

void Store(Tcpu_path& p, const Tcpu_action& action, const uint8_t* bytes, bool m8, bool x8, int32_t at) {
  const uint16_t address = GsuRegisterOperand(action, bytes);
  if (address == 0) return;
  uint16_t value = 0;
  bool lowKnown = true;
  bool highKnown = true;
  bool wide = !m8;
  uint8_t holds = 0;
  switch (action.registers) {
    case CpuRegisters::kStoresA:
      value = p.a;
      lowKnown = (p.known & kALow) != 0;
      highKnown = (p.known & kAHigh) != 0;
      holds = p.aHolds;
      break;
    case CpuRegisters::kStoresX:
      value = p.x;
      lowKnown = highKnown = (p.known & kXKnown) != 0;
      wide = !x8;
      holds = p.xHolds;
      break;
    case CpuRegisters::kStoresY:
      value = p.y;
      lowKnown = highKnown = (p.known & kYKnown) != 0;
      wide = !x8;
      holds = p.yHolds;
      break;
    default:  // STZ
      break;
  }
  StoreGsuByte(p, address, static_cast<uint8_t>(value), lowKnown, holds & 3, at);
  if (wide) {
    StoreGsuByte(p, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8), highKnown, holds >> 2, at);
  }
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
        p.aHolds = LoadedHolds(GsuRegisterOperand(action, bytes), !m8, p.aHolds);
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
        (action.registers == CpuRegisters::kLoadsX ? p.xHolds : p.yHolds) =
            LoadedHolds(GsuRegisterOperand(action, bytes), !x8, 0);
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
        p.aHolds = kHoldsNothing;
        break;
      case CpuRegisters::kChangesX:
        p.known &= static_cast<uint8_t>(~kXKnown);
        p.xHolds = kHoldsNothing;
        break;
      case CpuRegisters::kChangesY:
        p.known &= static_cast<uint8_t>(~kYKnown);
        p.yHolds = kHoldsNothing;
        break;
      case CpuRegisters::kChangesAll:
        p.known &= static_cast<uint8_t>(~(kALow | kAHigh | kXKnown | kYKnown));
        p.aHolds = p.xHolds = p.yHolds = kHoldsNothing;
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
      p.xHolds &= 3;
      p.yHolds &= 3;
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
        // The routine may have written $301E too.
        after.known &= static_cast<uint8_t>(~(kALow | kAHigh | kXKnown | kYKnown | kR15Low | kR15LowBack));
        after.known |= kR15LowStored;
        after.aHolds = after.xHolds = after.yHolds = kHoldsNothing;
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

}  // namespace

void MakeCpuActions() {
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
}

void ResetCpu() {
  startPoints.clear();
  startSeen.clear();
  cpuWork.clear();
  deferred.clear();
  copies.clear();
}

bool StartCpuVector(uint32_t vector, bool emulation, uint16_t address) {
  Tcpu_path p = CpuEntry(0, emulation, 1, 1);
  if (!PlaceCpu(p, 0, address, -1, false)) return false;
  p.origin = AddOrigin(OriginKind::kVector, vector);
  cpuWork.push_back(p);
  DrainCpu();
  return true;
}

// At the address the cartridge's map runs the offset from.
bool StartCpuAt(uint32_t origin, uint8_t mBit, uint8_t xBit, int32_t offset) {
  if (offset < 0 || offset >= mapSize) return false;
  Tcpu_path p = CpuEntry(origin, false, mBit, xBit);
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

void FollowDeferredJumps() {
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
}

}  // namespace trace::paths
