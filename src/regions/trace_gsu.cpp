// The tracer's SuperFX rules: the ALT state, the delay slots of branches and
// jumps, writes to R15 (iwt, ibt, moves, jmp, ljmp) as jumps, link as a call,
// loop, and stop.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gsu/gsu.h"
#include "io/image.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/trace.h"
#include "regions/trace_paths.h"

namespace trace::paths {
namespace {

// As for the 65816 (trace_cpu.cpp), what an instruction does to a path is
// keyed by the mnemonic that the decoder would list. A mnemonic that the
// table leaves out goes on to the next instruction and writes its
// destination register (the safe guess: a register the trace no longer knows
// is never followed).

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

Tgsu_action gsuActions[4][256];

std::string_view MnemonicOf(std::string_view text) { return text.substr(0, text.find(' ')); }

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

std::vector<Tgsu_path> gsuWork;
// Instructions decoded as the delay slot of a jump or stop, where the path
// went on elsewhere, with the ALT state they were decoded in: a branch to
// one of them goes on after it, once.
std::unordered_map<int32_t, uint8_t> slotsOnly;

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
  if ((map[next.offset] & regions::kGsuOpcode) != 0 && slotsOnly.count(next.offset) == 0) return;
  gsuWork.push_back(next);
}

// Whether the instruction at `at` was met only as a delay slot, in this ALT
// state: the path may go through it again, and on after it. Once only.
bool TakeSlot(int32_t at, uint8_t alt) {
  const auto slot = slotsOnly.find(at);
  if (slot == slotsOnly.end() || slot->second != alt) return false;
  slotsOnly.erase(slot);
  return true;
}

// After a stop, once the 65816 writes R15 back, the SuperFX goes on at the
// byte after the delay slot, with nothing known of its registers. A zero
// byte there is another stop at once: padding after the last stop, not
// followed.
void PushRestart(const Tgsu_path& p, int32_t stopAt) {
  if (counts.writeBacks == 0 || p.offset >= p.limit || image::romImage[p.offset] == 0x00) return;
  if ((map[p.offset] & (regions::kCpuCode | regions::kGsuCode)) != 0) return;
  Tgsu_path next = p;
  next.origin = AddOrigin(OriginKind::kRestart, static_cast<uint32_t>(stopAt));
  next.known = 0;
  next.alt = 0;
  next.from = 0;
  next.to = 0;
  next.linked = 0;
  ++counts.restarts;
  gsuWork.push_back(next);
}

enum class Pending : uint8_t { kNone, kGo, kBranch, kLoop, kEnd, kStop };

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
    const uint8_t altIn = p.alt;
    const uint8_t* bytes = image::romImage + at;
    uint8_t alt = 0;
    int length = 0;
    // A delay slot met before, reached now as a branch target: through it
    // again (its bytes are this path's instruction already) and on.
    const bool again = pending == Pending::kNone && at < p.limit && (map[at] & regions::kGsuOpcode) != 0 &&
                       TakeSlot(at, altIn);
    bool walked = again || Open(at, p.limit, regions::kGsuOpcode, 0);
    if (walked) {
      length = gsu::StepGsuInstruction(bytes, alt);
      walked = again || Free(at, length, p.limit);
    }
    if (!walked) {
      // The delay slot is code already, or no code: the transfer still leads on.
      if (pending == Pending::kGo) PushReturn(p, transferAt);
      if (pending == Pending::kGo || pending == Pending::kBranch || pending == Pending::kLoop) {
        if (targetKnown) PushGsu(p, targetBank, target, transferAt);
      }
      if (pending == Pending::kStop && at < p.limit && (map[at] & regions::kGsuOpcode) != 0) {
        Tgsu_path after = p;
        after.offset = at + gsu::StepGsuInstruction(bytes, alt);
        after.address = static_cast<uint16_t>(p.address + (after.offset - at));
        PushRestart(after, transferAt);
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
      if (pending == Pending::kGo || pending == Pending::kEnd || pending == Pending::kStop) slotsOnly[at] = altIn;
      if (pending == Pending::kStop) PushRestart(p, transferAt);
      if (pending == Pending::kEnd || pending == Pending::kStop) break;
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
        pending = Pending::kStop;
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

}  // namespace

void MakeGsuActions() {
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
}

void ResetGsu() {
  gsuWork.clear();
  slotsOnly.clear();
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

}  // namespace trace::paths
