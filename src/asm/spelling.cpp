// The asar spellings: the SuperFX ones from gsu::InstructionText, the 65816
// ones from SNES_cpu's prefix and suffix texts, each with the differences
// asar 1.91 has from the listing's text as named tables.
#include "asm/spelling.h"

#include <array>
#include <cassert>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "asm/labels.h"
#include "asm/symbol_names.h"
#include "asm/equ_names.h"
#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "gsu/gsu.h"
#include "io/cartmap.h"
#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace asar_source {
namespace {

using hexfmt::Hex2;
using hexfmt::Hex4;

// ---------------------------------------------------------------------------
// SuperFX
// ---------------------------------------------------------------------------

// The ALT prefixes asar spells together with the opcode after them, as one
// statement that emits both bytes: 145 pairs under alt1, 112 under alt2 and
// 80 under alt3. Every other prefixed pair is written as the prefix alone and
// the opcode's plain spelling (the same bytes).
struct Tfold {
  uint8_t state;
  uint8_t first;
  uint8_t last;
};

constexpr Tfold kFolds[] = {
    // alt first last    asar
    {1, 0x30, 0x3B},  // stb (rN)
    {1, 0x40, 0x4B},  // ldb (rN)
    {1, 0x4C, 0x4C},  // rpix
    {1, 0x4E, 0x4E},  // cmode
    {1, 0x50, 0x5F},  // adc rN
    {1, 0x60, 0x6F},  // sbc rN
    {1, 0x71, 0x7F},  // bic rN
    {1, 0x80, 0x8F},  // umult rN
    {1, 0x96, 0x96},  // div2
    {1, 0x98, 0x9D},  // ljmp rN
    {1, 0x9F, 0x9F},  // lmult
    {1, 0xA0, 0xAF},  // lms rN,($ADDR)
    {1, 0xC1, 0xCF},  // xor rN
    {1, 0xEF, 0xEF},  // getbh
    {1, 0xF0, 0xFF},  // lm rN,($HHLL)
    {2, 0x50, 0x5F},  // add #N
    {2, 0x60, 0x6F},  // sub #N
    {2, 0x71, 0x7F},  // and #N
    {2, 0x80, 0x8F},  // mult #N
    {2, 0xA0, 0xAF},  // sms ($ADDR),rN
    {2, 0xC1, 0xCF},  // or #N
    {2, 0xDF, 0xDF},  // ramb
    {2, 0xEF, 0xEF},  // getbl
    {2, 0xF0, 0xFF},  // sm ($HHLL),rN
    {3, 0x50, 0x5F},  // adc #N
    {3, 0x60, 0x6F},  // cmp rN
    {3, 0x71, 0x7F},  // bic #N
    {3, 0x80, 0x8F},  // umult #N
    {3, 0xC1, 0xCF},  // xor #N
    {3, 0xDF, 0xDF},  // romb
    {3, 0xEF, 0xEF},  // getbs
};

constexpr unsigned FoldCount(uint8_t state) {
  unsigned n = 0;
  for (const Tfold& f : kFolds) n += f.state == state ? f.last - f.first + 1u : 0u;
  return n;
}
static_assert(FoldCount(1) == 145 && FoldCount(2) == 112 && FoldCount(3) == 80, "asar's one-statement pairs");

constexpr std::array<uint8_t, 256> FoldStates() {
  std::array<uint8_t, 256> states{};
  for (const Tfold& f : kFolds) {
    for (unsigned op = f.first; op <= f.last; ++op) states[op] |= static_cast<uint8_t>(1u << f.state);
  }
  return states;
}

constexpr std::array<uint8_t, 256> kFoldStates = FoldStates();

// What the decoder adds after these mnemonics (the memory and immediate
// columns, whose table text is the mnemonic alone), as asar takes it: the
// register goes where "N" is, the operand between `before` and `after`.
enum class Operand : uint8_t {
  kNone,
  kByte,          // ibt: "$II", or a label whose low byte it is
  kWord,          // iwt: "$HHLL", or a label whose low 16 bits it is
  kShortAddress,  // lms, sms: the byte address 2 x the operand byte, or its EQU name
  kLongAddress,   // lm, sm: the word, or its EQU name
  kBranch,        // the displacement byte "$RR", or the target's label
};

struct Toperand_spelling {
  std::string_view mnemonic;
  std::string_view before;
  std::string_view after;
  Operand operand;
};

constexpr Toperand_spelling kOperandSpellings[] = {
    {"ibt", "ibt rN,#", "", Operand::kByte},
    {"iwt", "iwt rN,#", "", Operand::kWord},
    {"lms", "lms rN,(", ")", Operand::kShortAddress},
    {"sms", "sms (", "),rN", Operand::kShortAddress},
    {"lm", "lm rN,(", ")", Operand::kLongAddress},
    {"sm", "sm (", "),rN", Operand::kLongAddress},
};

// Texts the listing spells otherwise than asar takes them: jumps through a
// register without parentheses. (The 4-bit immediates, "#$0a" in the
// listing, are decimal for asar: "#10".)
struct Trespelling {
  std::string_view listing;
  std::string_view asar;
};

constexpr Trespelling kRespellings[] = {
    {"jmp (r", "jmp r"},
    {"ljmp (r", "ljmp r"},
};

// A statement's fixed text around its operand.
struct Tgsu_spelling {
  char before[16];
  char after[8];
  uint8_t beforeLength = 0;
  uint8_t afterLength = 0;
  Operand operand = Operand::kNone;
};

// [0][op]: the plain spelling; [state][op]: the folded one where Folds.
Tgsu_spelling gsuSpellings[4][256];

std::string Respell(std::string text) {
  for (const Trespelling& r : kRespellings) {
    if (text.compare(0, r.listing.size(), r.listing) == 0) {
      text = std::string(r.asar) + text.substr(r.listing.size());
      if (!text.empty() && text.back() == ')') text.pop_back();
    }
  }
  const size_t immediate = text.find("#$");
  if (immediate != std::string::npos) {
    const unsigned value = static_cast<unsigned>(std::stoul(text.substr(immediate + 2), nullptr, 16));
    text = text.substr(0, immediate + 1) + std::to_string(value);
  }
  return text;
}

void SetText(char* field, uint8_t& length, size_t room, const std::string& text) {
  assert(text.size() <= room);
  (void)room;
  std::memcpy(field, text.data(), text.size());
  length = static_cast<uint8_t>(text.size());
}

std::string WithRegister(std::string_view text, unsigned n) {
  const size_t at = text.find('N');
  if (at == std::string_view::npos) return std::string(text);
  std::string s(text.substr(0, at));
  s += std::to_string(n);
  s += text.substr(at + 1);
  return s;
}

void BuildGsuSpelling(Tgsu_spelling& spelling, uint8_t state, uint8_t opcode) {
  spelling = Tgsu_spelling{};
  const std::string& text = gsu::InstructionText(state, opcode);
  uint8_t after = 0;
  const uint8_t bytes[3] = {opcode, 0x01, 0x01};
  const int length = gsu::StepGsuInstruction(bytes, after);
  for (const Toperand_spelling& o : kOperandSpellings) {
    if (text == o.mnemonic) {
      SetText(spelling.before, spelling.beforeLength, sizeof spelling.before, WithRegister(o.before, opcode & 15u));
      SetText(spelling.after, spelling.afterLength, sizeof spelling.after, WithRegister(o.after, opcode & 15u));
      spelling.operand = o.operand;
      return;
    }
  }
  if (length == 2) {
    // The relative branches: the only other two-byte instructions.
    SetText(spelling.before, spelling.beforeLength, sizeof spelling.before, text + " ");
    spelling.operand = Operand::kBranch;
    return;
  }
  SetText(spelling.before, spelling.beforeLength, sizeof spelling.before, Respell(text));
}

// A fixed text field copied whole, in one move of its size, and the end of its
// text: the statement's room holds the rest of the field, which what follows
// writes over or leaves past the line's end.
template <size_t N>
char* Field(char* p, const char (&field)[N], unsigned length) {
  std::memcpy(p, field, N);
  return p + length;
}

// "$HHLL" and "$XX".
char* Dollar4(char* p, uint16_t value) {
  *p++ = '$';
  return Hex4(p, value);
}

char* Dollar2(char* p, uint8_t value) {
  *p++ = '$';
  return Hex2(p, value);
}

// A short or long memory operand: its EQU name where the source defines it.
char* MemoryOperand(char* p, uint16_t value) {
  if (IsNamedValue(value)) return equ::EquLabel(p, value);
  // Else the name of that place of the SuperFX's RAM, exactly its value.
  if (char* named = OperandName(p, symbols::KeyOfGsuRam(value), value, 0xFFFFFFFF); named != p) return named;
  return Dollar4(p, value);
}

// A register number 0-15 in decimal.
char* Register(char* p, unsigned n) {
  if (n >= 10) {
    *p++ = '1';
    n -= 10;
  }
  *p++ = static_cast<char>('0' + n);
  return p;
}

// ---------------------------------------------------------------------------
// 65816
// ---------------------------------------------------------------------------

// Where asar's text differs from the listing's beyond lower case and the size
// suffix (.b, .w or .l by the operand's bytes).
struct Tcpu_respelling {
  uint8_t opcode;
  std::string_view mnemonic;
  std::string_view before;  // between the mnemonic (and suffix) and the operand's digits
  std::string_view after;
  bool suffix;
};

constexpr Tcpu_respelling kCpuRespellings[] = {
    // op   mnemonic before   after  suffix
    {0x0A, "asl", " a", "", false},     // the accumulator, named
    {0x1A, "inc", " a", "", false},
    {0x2A, "rol", " a", "", false},
    {0x3A, "dec", " a", "", false},
    {0x4A, "lsr", " a", "", false},
    {0x6A, "ror", " a", "", false},
    {0x42, "wdm", " #$", "", true},     // listed as WDMxx
    {0x62, "per", " $", "", false},     // a number is the raw displacement
    {0xD4, "pei", " ($", ")", true},    // listed as PEI $xx
    {0xDC, "jml", " [$", "]", true},    // listed as JMP [$xxxx]; jmp.w [...] is refused
};

struct Tcpu_spelling {
  char mnemonic[4];
  char before[8];
  char after[8];
  uint8_t beforeLength = 0;
  uint8_t afterLength = 0;
  bool suffix = true;
  SNES_cpu::Toperand_kind kind = SNES_cpu::Toperand_kind::kNone;
};

Tcpu_spelling cpuSpellings[256];

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void BuildCpuSpelling(Tcpu_spelling& spelling, uint8_t opcode) {
  spelling = Tcpu_spelling{};
  const std::string& prefix = SNES_cpu::cpuPrefix[opcode];
  const std::string& suffix = SNES_cpu::cpuSuffix[opcode];
  for (int i = 0; i < 3; ++i) spelling.mnemonic[i] = Lower(prefix[i]);
  spelling.mnemonic[3] = '.';
  SetText(spelling.before, spelling.beforeLength, sizeof spelling.before, prefix.substr(3));
  SetText(spelling.after, spelling.afterLength, sizeof spelling.after, suffix);
  spelling.kind = SNES_cpu::OperandKind(opcode);
  using SNES_cpu::Toperand_kind;
  if (spelling.kind != Toperand_kind::kPlain && spelling.kind != Toperand_kind::kStatusMask) spelling.suffix = false;
  for (const Tcpu_respelling& r : kCpuRespellings) {
    if (r.opcode != opcode) continue;
    std::memcpy(spelling.mnemonic, r.mnemonic.data(), 3);
    SetText(spelling.before, spelling.beforeLength, sizeof spelling.before, std::string(r.before));
    SetText(spelling.after, spelling.afterLength, sizeof spelling.after, std::string(r.after));
    spelling.suffix = r.suffix;
  }
}

// The opcodes whose operand is an address the processor goes to.
constexpr uint8_t kJsrAbsolute = 0x20;
constexpr uint8_t kJmpAbsolute = 0x4C;
constexpr uint8_t kJslLong = 0x22;
constexpr uint8_t kJmlLong = 0x5C;

// The SuperFX's own iwt r15 and ibt r15 (no prefix): jumps in the code's bank.
constexpr uint8_t kIwtR15 = 0xFF;
constexpr uint8_t kIbtR15 = 0xAF;

int32_t OffsetOfBus(uint32_t bus) {
  const int32_t o = cartmap::BusToOffset(bus, cartmap::mapKind == cartmap::Tmap_kind::none
                                                  ? cartmap::Tmap_kind::lorom
                                                  : cartmap::mapKind);
  if (o < 0) return -1;
  const int64_t offset = int64_t{o} + cartmap::imageBase;
  return offset < labels::markedSize ? static_cast<int32_t>(offset) : -1;
}

// The label at a target offset and its bus address, when a label stands there.
const labels::Twanted* LabelBus(int32_t target, uint32_t& bus) {
  const labels::Twanted* place = labels::Find(target);
  if (place == nullptr || !labels::IsLabelFlags(place->flags)) return nullptr;
  bus = cartmap::BusOf(target);
  return place;
}

// A branch's operand: the target's label where asar's count from the address
// after the branch gives the same displacement, else the raw byte(s).
char* BranchOperand(char* p, int32_t offset, int length, int32_t displacement, int32_t target) {
  uint32_t labelBus;
  if (const labels::Twanted* place = target >= 0 ? LabelBus(target, labelBus) : nullptr; place != nullptr) {
    const uint32_t from = cartmap::BusOf(offset) + static_cast<uint32_t>(length);
    if ((labelBus >> 16) == (from >> 16) &&
        static_cast<int64_t>(labelBus) - static_cast<int64_t>(from) == displacement) {
      return labels::LabelText(p, *place);
    }
  }
  if (length == 3) return Dollar4(p, static_cast<uint16_t>(displacement));
  return Dollar2(p, static_cast<uint8_t>(displacement));
}

}  // namespace

void InitSpellings() {
  for (unsigned op = 0; op < 256; ++op) {
    BuildGsuSpelling(gsuSpellings[0][op], 0, static_cast<uint8_t>(op));
    for (uint8_t state = 1; state < 4; ++state) {
      if (Folds(state, static_cast<uint8_t>(op))) {
        BuildGsuSpelling(gsuSpellings[state][op], state, static_cast<uint8_t>(op));
      }
    }
    BuildCpuSpelling(cpuSpellings[op], static_cast<uint8_t>(op));
  }
  for (unsigned op = 0; op < 256; ++op) {
    using SNES_cpu::Toperand_kind;
    const Toperand_kind kind = cpuSpellings[op].kind;
    const bool gsu = gsuSpellings[0][op].operand == Operand::kBranch || op == kIwtR15 || op == kIbtR15;
    const bool cpu = kind == Toperand_kind::kBranch8 || kind == Toperand_kind::kBranch16 || op == kJsrAbsolute ||
                     op == kJmpAbsolute || op == kJslLong || op == kJmlLong;
    reachingOpcodes[op] = static_cast<uint8_t>((gsu ? 1u : 0u) | (cpu ? 2u : 0u));
  }
}

bool Folds(uint8_t state, uint8_t opcode) { return state < 4 && (kFoldStates[opcode] >> state & 1u) != 0; }

int32_t GsuAddressInBank(int32_t offset, uint16_t address) {
  const uint32_t bank = cartmap::BusOf(offset) & 0xFF0000;
  // Under LoROM the SuperFX reads the upper half of a bank at both halves.
  const uint16_t in = cartmap::mapKind == cartmap::Tmap_kind::hirom ? address : static_cast<uint16_t>(address | 0x8000);
  return OffsetOfBus(bank | in);
}

int32_t GsuReach(const uint8_t* bytes, int length, uint8_t state, int32_t offset) {
  const uint8_t opcode = bytes[0];
  const Tgsu_spelling& s = gsuSpellings[0][opcode];
  if (s.operand == Operand::kBranch && length == 2) {
    const uint32_t from = cartmap::BusOf(offset) + 2u + static_cast<uint32_t>(static_cast<int8_t>(bytes[1]));
    return GsuAddressInBank(offset, static_cast<uint16_t>(from));
  }
  if (state != 0) return -1;
  if (opcode == kIwtR15 && length == 3) return GsuAddressInBank(offset, static_cast<uint16_t>(bytes[1] | bytes[2] << 8));
  if (opcode == kIbtR15 && length == 2) {
    return GsuAddressInBank(offset, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(bytes[1]))));
  }
  return -1;
}

int32_t CpuReach(const uint8_t* bytes, int length, int32_t offset) {
  const uint8_t opcode = bytes[0];
  const SNES_cpu::Toperand_kind kind = cpuSpellings[opcode].kind;
  const uint32_t bus = cartmap::BusOf(offset);
  const uint32_t bank = bus & 0xFF0000;
  if (kind == SNES_cpu::Toperand_kind::kBranch8 || kind == SNES_cpu::Toperand_kind::kBranch16) {
    const uint32_t displacement =
        length == 3 ? static_cast<uint32_t>(static_cast<int16_t>(bytes[1] | bytes[2] << 8))
                    : static_cast<uint32_t>(static_cast<int8_t>(bytes[1]));
    return OffsetOfBus(bank | ((bus + static_cast<uint32_t>(length) + displacement) & 0xFFFF));
  }
  if ((opcode == kJsrAbsolute || opcode == kJmpAbsolute) && length == 3) {
    return OffsetOfBus(bank | bytes[1] | bytes[2] << 8);
  }
  if ((opcode == kJslLong || opcode == kJmlLong) && length == 4) {
    return OffsetOfBus(static_cast<uint32_t>(bytes[1] | bytes[2] << 8 | bytes[3] << 16));
  }
  return -1;
}

char* GsuStatement(const uint8_t* bytes, int length, uint8_t state, bool folded, int32_t offset, char* out) {
  const uint8_t opcode = bytes[0];
  // A with byte paired with a to or from byte: move or moves, as the listing has them.
  if (length == 2 && (opcode & 0xF0) == 0x20) {
    const uint8_t next = bytes[1];
    const bool to = (next & 0xF0) == 0x10;
    char* p = out;
    std::memcpy(p, to ? "move r" : "moves r", to ? 6 : 7);
    p += to ? 6 : 7;
    p = Register(p, to ? next & 15u : opcode & 15u);
    *p++ = ',';
    *p++ = 'r';
    return Register(p, to ? opcode & 15u : next & 15u);
  }
  const Tgsu_spelling& s = gsuSpellings[folded ? state : 0][opcode];
  char* p = Field(out, s.before, s.beforeLength);
  switch (s.operand) {
    case Operand::kNone:
      break;
    case Operand::kBranch:
      p = BranchOperand(p, offset, 2, static_cast<int8_t>(bytes[1]), GsuReach(bytes, length, state, offset));
      break;
    case Operand::kByte:
    case Operand::kWord: {
      const int32_t target = GsuReach(bytes, length, state, offset);
      uint32_t labelBus;
      const uint16_t value = static_cast<uint16_t>(bytes[1] | (length == 3 ? bytes[2] << 8 : 0));
      const uint32_t mask = length == 3 ? 0xFFFFu : 0xFFu;
      const labels::Twanted* place = target >= 0 ? LabelBus(target, labelBus) : nullptr;
      if (place != nullptr && (labelBus & mask) == value) {
        p = labels::LabelText(p, *place);
      } else {
        p = length == 3 ? Dollar4(p, value) : Dollar2(p, bytes[1]);
      }
      break;
    }
    case Operand::kShortAddress:
      p = MemoryOperand(p, static_cast<uint16_t>(bytes[1] * 2u));
      break;
    case Operand::kLongAddress:
      p = MemoryOperand(p, static_cast<uint16_t>(bytes[1] | bytes[2] << 8));
      break;
  }
  return Field(p, s.after, s.afterLength);
}

char* CpuStatement(const uint8_t* bytes, int length, int32_t offset, char* out) {
  using SNES_cpu::Toperand_kind;
  const uint8_t opcode = bytes[0];
  const Tcpu_spelling& s = cpuSpellings[opcode];
  std::memcpy(out, s.mnemonic, 4);
  char* p = out + 3;
  const int operandBytes = length - 1;
  if (s.suffix && operandBytes > 0) {
    *p++ = '.';
    *p++ = "bwl"[operandBytes - 1];
  }
  switch (s.kind) {
    case Toperand_kind::kBranch8:
    case Toperand_kind::kBranch16: {
      *p++ = ' ';
      const int32_t displacement = length == 3 ? static_cast<int16_t>(bytes[1] | bytes[2] << 8)
                                               : static_cast<int8_t>(bytes[1]);
      return BranchOperand(p, offset, length, displacement, CpuReach(bytes, length, offset));
    }
    case Toperand_kind::kBlockMove:
      // The banks in file order: asar writes them as they are written.
      *p++ = ' ';
      p = Dollar2(p, bytes[1]);
      *p++ = ',';
      return Dollar2(p, bytes[2]);
    default:
      break;
  }
  if ((opcode == kJsrAbsolute || opcode == kJmpAbsolute || opcode == kJslLong || opcode == kJmlLong) &&
      operandBytes >= 2) {
    const int32_t target = CpuReach(bytes, length, offset);
    uint32_t labelBus;
    const uint32_t value = operandBytes == 3 ? static_cast<uint32_t>(bytes[1] | bytes[2] << 8 | bytes[3] << 16)
                                             : static_cast<uint32_t>(bytes[1] | bytes[2] << 8);
    const uint32_t mask = operandBytes == 3 ? 0xFFFFFFu : 0xFFFFu;
    const labels::Twanted* place = target >= 0 ? LabelBus(target, labelBus) : nullptr;
    if (place != nullptr && (labelBus & mask) == value) {
      *p++ = ' ';
      return labels::LabelText(p, *place);
    }
  }
  // An absolute or long address by its name, where the name makes the same bytes.
  uint32_t key = 0;
  if (operandBytes >= 2 && s.beforeLength > 0 && s.before[s.beforeLength - 1] == '$' &&
      SNES_cpu::OperandNameKey(bytes, offset, key)) {
    const uint32_t value = operandBytes == 3 ? static_cast<uint32_t>(bytes[1] | bytes[2] << 8 | bytes[3] << 16)
                                             : static_cast<uint32_t>(bytes[1] | bytes[2] << 8);
    char* at = Field(p, s.before, s.beforeLength - 1u);
    char* named = OperandName(at, key, value, operandBytes == 3 ? 0xFFFFFFu : 0xFFFFu);
    if (named != at) return Field(named, s.after, s.afterLength);
  }
  p = Field(p, s.before, s.beforeLength);
  for (int i = operandBytes; i >= 1; --i) p = Hex2(p, bytes[i]);
  return Field(p, s.after, s.afterLength);
}

}  // namespace asar_source
