// The 65816 mnemonic table and the decoder of one instruction. The table is two
// layers: one row per addressing mode (text after the mnemonic, closing text,
// operand class) and one row per opcode (mnemonic, mode), so each opcode row can
// be held against the 65C816 opcode map and each mode row against its notation.
#include "cpu/SNES_cpu.h"

#include <array>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "io/cartmap.h"
#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace SNES_cpu {

std::string cpuPrefix[256];
std::string cpuSuffix[256];

namespace {

// Operand classes: how many bytes follow the opcode and how they are printed.
constexpr uint8_t kNoOperand = 0;
constexpr uint8_t kOneByte = 1;
constexpr uint8_t kTwoBytes = 2;
constexpr uint8_t kThreeBytes = 3;
constexpr uint8_t kAccImmediate = 10;    // 1 byte when mFlag is 1, else 2
constexpr uint8_t kIndexImmediate = 20;  // 1 byte when xFlag is 1, else 2
constexpr uint8_t kRep = 30;
constexpr uint8_t kSep = 40;
constexpr uint8_t kBranch16 = 60;
constexpr uint8_t kBranch8 = 70;
constexpr uint8_t kBlockMove = 80;

struct Tcpu_mode {
  const char* afterMnemonic;  // opening notation, ends in "$" when there is one
  const char* suffix;         // closing notation
  uint8_t operandClass;
};

enum Mode : uint8_t {
  kImp,      // implied and stack
  kAcc,      // accumulator
  kImmM,     // immediate, accumulator width
  kImmX,     // immediate, index width
  kImmRep,   // immediate status mask of REP
  kImmSep,   // immediate status mask of SEP
  kSig,      // signature byte of BRK and COP
  kDp,       // direct page
  kPei,      // push effective indirect address
  kDpX,      // direct page indexed by X
  kDpY,      // direct page indexed by Y
  kDpXInd,   // direct page indexed indirect
  kDpIndY,   // direct page indirect indexed
  kDpInd,    // direct page indirect
  kDpLng,    // direct page indirect long
  kDpLngY,   // direct page indirect long indexed
  kSr,       // stack relative
  kSrIndY,   // stack relative indirect indexed
  kAbs,      // absolute
  kAbsX,     // absolute indexed by X
  kAbsY,     // absolute indexed by Y
  kAbsInd,   // absolute indirect
  kAbsXInd,  // absolute indexed indirect
  kAbsLng,   // absolute indirect long
  kLong,     // long
  kLongX,    // long indexed by X
  kRel8,     // 8-bit relative (branches)
  kRel16,    // 16-bit relative with target (BRL)
  kPer,      // 16-bit relative printed as a plain operand (PER)
  kMove,     // block move
  kWdm,      // reserved two-byte instruction
  kModeCount
};

constexpr Tcpu_mode kModes[kModeCount] = {
    /* kImp    */ {"", "", kNoOperand},
    /* kAcc    */ {"", "", kNoOperand},
    /* kImmM   */ {" #$", "", kAccImmediate},
    /* kImmX   */ {" #$", "", kIndexImmediate},
    /* kImmRep */ {" #$", "", kRep},
    /* kImmSep */ {" #$", "", kSep},
    /* kSig    */ {" #$", "", kOneByte},
    /* kDp     */ {" $", "", kOneByte},
    /* kPei    */ {" $", "", kOneByte},
    /* kDpX    */ {" $", ",x", kOneByte},
    /* kDpY    */ {" $", ",y", kOneByte},
    /* kDpXInd */ {" ($", ",x)", kOneByte},
    /* kDpIndY */ {" ($", "),y", kOneByte},
    /* kDpInd  */ {" ($", ")", kOneByte},
    /* kDpLng  */ {" [$", "]", kOneByte},
    /* kDpLngY */ {" [$", "],y", kOneByte},
    /* kSr     */ {" $", ",s", kOneByte},
    /* kSrIndY */ {" ($", ",s),y", kOneByte},
    /* kAbs    */ {" $", "", kTwoBytes},
    /* kAbsX   */ {" $", ",x", kTwoBytes},
    /* kAbsY   */ {" $", ",y", kTwoBytes},
    /* kAbsInd */ {" ($", ")", kTwoBytes},
    /* kAbsXInd*/ {" ($", ",x)", kTwoBytes},
    /* kAbsLng */ {" [$", "]", kTwoBytes},
    /* kLong   */ {" $", "", kThreeBytes},
    /* kLongX  */ {" $", ",x", kThreeBytes},
    /* kRel8   */ {" $", "", kBranch8},
    /* kRel16  */ {" $", "", kBranch16},
    /* kPer    */ {" $", "", kTwoBytes},
    /* kMove   */ {"", "", kBlockMove},
    /* kWdm    */ {"", "", kOneByte},
};

struct Tcpu_opcode {
  const char* mnemonic;
  Mode mode;
};

constexpr Tcpu_opcode kOpcodes[256] = {
    {"BRK", kSig},     // 00
    {"ORA", kDpXInd},  // 01
    {"COP", kSig},     // 02
    {"ORA", kSr},      // 03
    {"TSB", kDp},      // 04
    {"ORA", kDp},      // 05
    {"ASL", kDp},      // 06
    {"ORA", kDpLng},   // 07
    {"PHP", kImp},     // 08
    {"ORA", kImmM},    // 09
    {"ASL", kAcc},     // 0A
    {"PHD", kImp},     // 0B
    {"TSB", kAbs},     // 0C
    {"ORA", kAbs},     // 0D
    {"ASL", kAbs},     // 0E
    {"ORA", kLong},    // 0F
    {"BPL", kRel8},    // 10
    {"ORA", kDpIndY},  // 11
    {"ORA", kDpInd},   // 12
    {"ORA", kSrIndY},  // 13
    {"TRB", kDp},      // 14
    {"ORA", kDpX},     // 15
    {"ASL", kDpX},     // 16
    {"ORA", kDpLngY},  // 17
    {"CLC", kImp},     // 18
    {"ORA", kAbsY},    // 19
    {"INC", kAcc},     // 1A
    {"TCS", kImp},     // 1B
    {"TRB", kAbs},     // 1C
    {"ORA", kAbsX},    // 1D
    {"ASL", kAbsX},    // 1E
    {"ORA", kLongX},   // 1F
    {"JSR", kAbs},     // 20
    {"AND", kDpXInd},  // 21
    {"JSL", kLong},    // 22
    {"AND", kSr},      // 23
    {"BIT", kDp},      // 24
    {"AND", kDp},      // 25
    {"ROL", kDp},      // 26
    {"AND", kDpLng},   // 27
    {"PLP", kImp},     // 28
    {"AND", kImmM},    // 29
    {"ROL", kAcc},     // 2A
    {"PLD", kImp},     // 2B
    {"BIT", kAbs},     // 2C
    {"AND", kAbs},     // 2D
    {"ROL", kAbs},     // 2E
    {"AND", kLong},    // 2F
    {"BMI", kRel8},    // 30
    {"AND", kDpIndY},  // 31
    {"AND", kDpInd},   // 32
    {"AND", kSrIndY},  // 33
    {"BIT", kDpX},     // 34
    {"AND", kDpX},     // 35
    {"ROL", kDpX},     // 36
    {"AND", kDpLngY},  // 37
    {"SEC", kImp},     // 38
    {"AND", kAbsY},    // 39
    {"DEC", kAcc},     // 3A
    {"TSC", kImp},     // 3B
    {"BIT", kAbsX},    // 3C
    {"AND", kAbsX},    // 3D
    {"ROL", kAbsX},    // 3E
    {"AND", kLongX},   // 3F
    {"RTI", kImp},     // 40
    {"EOR", kDpXInd},  // 41
    {"WDM", kWdm},     // 42
    {"EOR", kSr},      // 43
    {"MVP", kMove},    // 44
    {"EOR", kDp},      // 45
    {"LSR", kDp},      // 46
    {"EOR", kDpLng},   // 47
    {"PHA", kImp},     // 48
    {"EOR", kImmM},    // 49
    {"LSR", kAcc},     // 4A
    {"PHK", kImp},     // 4B
    {"JMP", kAbs},     // 4C
    {"EOR", kAbs},     // 4D
    {"LSR", kAbs},     // 4E
    {"EOR", kLong},    // 4F
    {"BVC", kRel8},    // 50
    {"EOR", kDpIndY},  // 51
    {"EOR", kDpInd},   // 52
    {"EOR", kSrIndY},  // 53
    {"MVN", kMove},    // 54
    {"EOR", kDpX},     // 55
    {"LSR", kDpX},     // 56
    {"EOR", kDpLngY},  // 57
    {"CLI", kImp},     // 58
    {"EOR", kAbsY},    // 59
    {"PHY", kImp},     // 5A
    {"TCD", kImp},     // 5B
    {"JML", kLong},    // 5C
    {"EOR", kAbsX},    // 5D
    {"LSR", kAbsX},    // 5E
    {"EOR", kLongX},   // 5F
    {"RTS", kImp},     // 60
    {"ADC", kDpXInd},  // 61
    {"PER", kPer},     // 62
    {"ADC", kSr},      // 63
    {"STZ", kDp},      // 64
    {"ADC", kDp},      // 65
    {"ROR", kDp},      // 66
    {"ADC", kDpLng},   // 67
    {"PLA", kImp},     // 68
    {"ADC", kImmM},    // 69
    {"ROR", kAcc},     // 6A
    {"RTL", kImp},     // 6B
    {"JMP", kAbsInd},  // 6C
    {"ADC", kAbs},     // 6D
    {"ROR", kAbs},     // 6E
    {"ADC", kLong},    // 6F
    {"BVS", kRel8},    // 70
    {"ADC", kDpIndY},  // 71
    {"ADC", kDpInd},   // 72
    {"ADC", kSrIndY},  // 73
    {"STZ", kDpX},     // 74
    {"ADC", kDpX},     // 75
    {"ROR", kDpX},     // 76
    {"ADC", kDpLngY},  // 77
    {"SEI", kImp},     // 78
    {"ADC", kAbsY},    // 79
    {"PLY", kImp},     // 7A
    {"TDC", kImp},     // 7B
    {"JMP", kAbsXInd}, // 7C
    {"ADC", kAbsX},    // 7D
    {"ROR", kAbsX},    // 7E
    {"ADC", kLongX},   // 7F
    {"BRA", kRel8},    // 80
    {"STA", kDpXInd},  // 81
    {"BRL", kRel16},   // 82
    {"STA", kSr},      // 83
    {"STY", kDp},      // 84
    {"STA", kDp},      // 85
    {"STX", kDp},      // 86
    {"STA", kDpLng},   // 87
    {"DEY", kImp},     // 88
    {"BIT", kImmM},    // 89
    {"TXA", kImp},     // 8A
    {"PHB", kImp},     // 8B
    {"STY", kAbs},     // 8C
    {"STA", kAbs},     // 8D
    {"STX", kAbs},     // 8E
    {"STA", kLong},    // 8F
    {"BCC", kRel8},    // 90
    {"STA", kDpIndY},  // 91
    {"STA", kDpInd},   // 92
    {"STA", kSrIndY},  // 93
    {"STY", kDpX},     // 94
    {"STA", kDpX},     // 95
    {"STX", kDpY},     // 96
    {"STA", kDpLngY},  // 97
    {"TYA", kImp},     // 98
    {"STA", kAbsY},    // 99
    {"TXS", kImp},     // 9A
    {"TXY", kImp},     // 9B
    {"STZ", kAbs},     // 9C
    {"STA", kAbsX},    // 9D
    {"STZ", kAbsX},    // 9E
    {"STA", kLongX},   // 9F
    {"LDY", kImmX},    // A0
    {"LDA", kDpXInd},  // A1
    {"LDX", kImmX},    // A2
    {"LDA", kSr},      // A3
    {"LDY", kDp},      // A4
    {"LDA", kDp},      // A5
    {"LDX", kDp},      // A6
    {"LDA", kDpLng},   // A7
    {"TAY", kImp},     // A8
    {"LDA", kImmM},    // A9
    {"TAX", kImp},     // AA
    {"PLB", kImp},     // AB
    {"LDY", kAbs},     // AC
    {"LDA", kAbs},     // AD
    {"LDX", kAbs},     // AE
    {"LDA", kLong},    // AF
    {"BCS", kRel8},    // B0
    {"LDA", kDpIndY},  // B1
    {"LDA", kDpInd},   // B2
    {"LDA", kSrIndY},  // B3
    {"LDY", kDpX},     // B4
    {"LDA", kDpX},     // B5
    {"LDX", kDpY},     // B6
    {"LDA", kDpLngY},  // B7
    {"CLV", kImp},     // B8
    {"LDA", kAbsY},    // B9
    {"TSX", kImp},     // BA
    {"TYX", kImp},     // BB
    {"LDY", kAbsX},    // BC
    {"LDA", kAbsX},    // BD
    {"LDX", kAbsY},    // BE
    {"LDA", kLongX},   // BF
    {"CPY", kImmX},    // C0
    {"CMP", kDpXInd},  // C1
    {"REP", kImmRep},  // C2
    {"CMP", kSr},      // C3
    {"CPY", kDp},      // C4
    {"CMP", kDp},      // C5
    {"DEC", kDp},      // C6
    {"CMP", kDpLng},   // C7
    {"INY", kImp},     // C8
    {"CMP", kImmM},    // C9
    {"DEX", kImp},     // CA
    {"WAI", kImp},     // CB
    {"CPY", kAbs},     // CC
    {"CMP", kAbs},     // CD
    {"DEC", kAbs},     // CE
    {"CMP", kLong},    // CF
    {"BNE", kRel8},    // D0
    {"CMP", kDpIndY},  // D1
    {"CMP", kDpInd},   // D2
    {"CMP", kSrIndY},  // D3
    {"PEI", kPei},     // D4
    {"CMP", kDpX},     // D5
    {"DEC", kDpX},     // D6
    {"CMP", kDpLngY},  // D7
    {"CLD", kImp},     // D8
    {"CMP", kAbsY},    // D9
    {"PHX", kImp},     // DA
    {"STP", kImp},     // DB
    {"JMP", kAbsLng},  // DC
    {"CMP", kAbsX},    // DD
    {"DEC", kAbsX},    // DE
    {"CMP", kLongX},   // DF
    {"CPX", kImmX},    // E0
    {"SBC", kDpXInd},  // E1
    {"SEP", kImmSep},  // E2
    {"SBC", kSr},      // E3
    {"CPX", kDp},      // E4
    {"SBC", kDp},      // E5
    {"INC", kDp},      // E6
    {"SBC", kDpLng},   // E7
    {"INX", kImp},     // E8
    {"SBC", kImmM},    // E9
    {"NOP", kImp},     // EA
    {"XBA", kImp},     // EB
    {"CPX", kAbs},     // EC
    {"SBC", kAbs},     // ED
    {"INC", kAbs},     // EE
    {"SBC", kLong},    // EF
    {"BEQ", kRel8},    // F0
    {"SBC", kDpIndY},  // F1
    {"SBC", kDpInd},   // F2
    {"SBC", kSrIndY},  // F3
    {"PEA", kAbs},     // F4
    {"SBC", kDpX},     // F5
    {"INC", kDpX},     // F6
    {"SBC", kDpLngY},  // F7
    {"SED", kImp},     // F8
    {"SBC", kAbsY},    // F9
    {"PLX", kImp},     // FA
    {"XCE", kImp},     // FB
    {"JSR", kAbsXInd}, // FC
    {"SBC", kAbsX},    // FD
    {"INC", kAbsX},    // FE
    {"SBC", kLongX},   // FF
};

constexpr uint8_t OperandClass(uint8_t opcode) {
  return kModes[kOpcodes[opcode].mode].operandClass;
}

// Bytes taken by an instruction of this class at the widths m and x (1 = 8 bits).
int InstructionLength(uint8_t operandClass, uint8_t m, uint8_t x) {
  switch (operandClass) {
    case kNoOperand: return 1;
    case kAccImmediate: return m == 0 ? 3 : 2;
    case kIndexImmediate: return x == 0 ? 3 : 2;
    case kTwoBytes:
    case kBranch16:
    case kBlockMove: return 3;
    case kThreeBytes: return 4;
    default: return 2;  // kOneByte, kRep, kSep, kBranch8
  }
}

// The one rule for the widths: REP clears and SEP sets the M (bit 5) and X
// (bit 4) bits that its operand names; nothing else changes them.
void WidthsAfter(uint8_t operandClass, uint8_t operand, uint8_t& m, uint8_t& x) {
  if (operandClass == kRep) {
    if (operand & 0x20) m = 0;
    if (operand & 0x10) x = 0;
  } else if (operandClass == kSep) {
    if (operand & 0x20) m = 1;
    if (operand & 0x10) x = 1;
  }
}

// REP and SEP, the opcodes after which the widths may differ.
constexpr std::array<bool, 256> ChangesWidths() {
  std::array<bool, 256> changes{};
  for (unsigned op = 0; op < 256; ++op) {
    changes[op] = OperandClass(static_cast<uint8_t>(op)) == kRep || OperandClass(static_cast<uint8_t>(op)) == kSep;
  }
  return changes;
}
constexpr std::array<bool, 256> kChangesWidths = ChangesWidths();

// Which operands may print as a name, and in which bank their address lies.
enum NameRule : uint8_t {
  kNoName,
  kCodeBank,  // absolute data or jump: bank $00 below $8000, the code's own bank from it on
  kBankZero,  // the pointer of JMP ($a) and JMP [$a], read from bank $00
  kLongName,  // a 24-bit address
};

constexpr NameRule NameRuleOf(uint8_t opcode) {
  switch (kOpcodes[opcode].mode) {
    case kAbs:
      // PEA pushes a number, whatever it stands for.
      return opcode == 0xF4 ? kNoName : kCodeBank;
    case kAbsX:
    case kAbsY:
    case kAbsXInd: return kCodeBank;
    case kAbsInd:
    case kAbsLng: return kBankZero;
    case kLong:
    case kLongX: return kLongName;
    default: return kNoName;
  }
}

// The key of the operand of an instruction with a name rule, at file offset pc.
inline uint32_t OperandKey(NameRule rule, const uint8_t* bytes, int32_t pc) {
  const uint16_t address = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
  if (rule == kCodeBank) return symbols::KeyOfAbsolute(address, pc);
  if (rule == kBankZero) return symbols::KeyOfBus(address);
  return symbols::KeyOfBus(address | (uint32_t{bytes[3]} << 16));
}

// Writes the line of the instruction at bytes[0] (file offset pc) of the
// given class; the widths are read before REP/SEP change them, so a REP or
// SEP line is always two bytes long.
char* BuildCpuLine(uint8_t operandClass, const uint8_t* bytes, int32_t pc, char* out, int& length) {
  using hexfmt::Hex2;
  using hexfmt::Hex4;
  // Unsigned, so that any offset, negative too, maps without overflow.
  const uint32_t offset = static_cast<uint32_t>(pc);
  const int n = InstructionLength(operandClass, mFlag, xFlag);
  const uint8_t b0 = bytes[0];
  const uint8_t b1 = bytes[1];

  char* p = hexfmt::CpuAddressColumn(out, pc);
  for (int i = 0; i < n; ++i) {
    *p++ = ' ';
    p = Hex2(p, bytes[i]);
  }
  // The instruction text starts in the same column for every length.
  for (int i = 3 * n; i < 13; ++i) *p++ = ' ';

  const std::string& prefix = cpuPrefix[b0];
  p = hexfmt::Put(p, prefix.data(), static_cast<uint32_t>(prefix.size()));
  if (const NameRule rule = NameRuleOf(b0); rule != kNoName && symbols::active) {
    // The name takes the place of "$" and the digits.
    char* named = symbols::NameText(p - 1, OperandKey(rule, bytes, pc));
    if (named != p - 1) {
      const std::string& suffix = cpuSuffix[b0];
      length = n;
      return hexfmt::Put(named, suffix.data(), static_cast<uint32_t>(suffix.size()));
    }
  }
  if (operandClass == kBlockMove) {
    // Source bank (second operand byte) first, as written in assembler source.
    p = Hex2(p, bytes[2]);
    *p++ = ' ';
    p = Hex2(p, b1);
    length = n;
    return p;
  }
  for (int i = n - 1; i >= 1; --i) p = Hex2(p, bytes[i]);
  const std::string& suffix = cpuSuffix[b0];
  p = hexfmt::Put(p, suffix.data(), static_cast<uint32_t>(suffix.size()));

  if (operandClass == kBranch8 || operandClass == kBranch16) {
    // Targets are the low 16 bits of the file offset, not the address column;
    // with a map chosen, of the bus address (the program counter's 16 bits).
    const uint32_t displacement =
        operandClass == kBranch8
            ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b1)))
            : static_cast<uint32_t>(b1 | (bytes[2] << 8));
    const uint32_t from = cartmap::mapKind == cartmap::Tmap_kind::none ? offset : cartmap::BusOf(pc);
    const uint32_t target = from + static_cast<uint32_t>(n) + displacement;
    p = hexfmt::Put(p, "    [$", 6);
    char* named = p - 1;
    // Most targets have no name: the ROM's exact bit says so without a call.
    if (symbols::active && target < symbols::kRomKey &&
        (!symbols::indexReady || symbols::MayBeNamed(symbols::kRomKey | target))) {
      named = symbols::NameText(p - 1, symbols::kRomKey | target);
    }
    p = named != p - 1 ? named : Hex4(p, static_cast<uint16_t>(target));
    *p++ = ']';
  } else {
    WidthsAfter(operandClass, b1, mFlag, xFlag);
  }
  length = n;
  return p;
}

// What follows the address column for one opcode, made once at start from
// cpuPrefix and cpuSuffix: the bytes column with the opcode's digits (the
// operand bytes' digits are filled per line) and the prefix; and the suffix
// that follows the operand's digits. Branches, REP, SEP and the block moves
// are marked to take BuildCpuLine instead.
struct alignas(64) Tline_piece {
  char text[24];
  char suffix[8];
  uint8_t length;        // of the text
  uint8_t suffixLength;
  uint8_t general;       // 1: made by BuildCpuLine
};

Tline_piece linePieces[256];
// Where an opcode's operand has its bits, for the test of its name: the row of
// symbols::halfBankBase is nameRow plus the operand's bank byte masked by
// bankMask; and the piece's general bit. Four bytes an opcode, apart from the
// pieces, so that the loop that marks lines without making them keeps its
// tables in the first-level cache beside the operands' bits (measured: 3 to 7%
// off a run with a large label file).
struct Tname_step {
  uint16_t nameRow;
  uint8_t bankMask;
  uint8_t general;
};
Tname_step nameSteps[256];
// Bytes taken by each opcode, by widths: index mFlag * 2 + xFlag.
uint8_t lengthOf[4][256];

void BuildLinePieces() {
  for (unsigned op = 0; op < 256; ++op) {
    Tline_piece& piece = linePieces[op];
    piece = Tline_piece{};
    char line[64];
    std::memset(line, ' ', sizeof line);
    hexfmt::Hex2(line + 1, static_cast<uint8_t>(op));
    const std::string& prefix = cpuPrefix[op];
    std::memcpy(line + 13, prefix.data(), prefix.size());
    const size_t length = 13 + prefix.size();
    const std::string& suffix = cpuSuffix[op];
    assert(length <= sizeof piece.text && suffix.size() <= sizeof piece.suffix);
    std::memcpy(piece.text, line, sizeof piece.text);
    std::memcpy(piece.suffix, suffix.data(), suffix.size());
    piece.length = static_cast<uint8_t>(length);
    piece.suffixLength = static_cast<uint8_t>(suffix.size());
    const uint8_t operandClass = OperandClass(static_cast<uint8_t>(op));
    const NameRule nameRule = NameRuleOf(static_cast<uint8_t>(op));
    Tname_step& step = nameSteps[op];
    step.nameRow = static_cast<uint16_t>(nameRule == kNoName     ? symbols::kNeverNamedRow
                                         : nameRule == kCodeBank ? symbols::kCodeBankRow
                                                                 : 0);
    step.bankMask = nameRule == kLongName ? 0xFF : 0;
    piece.general = operandClass == kRep || operandClass == kSep || operandClass == kBranch8 ||
                    operandClass == kBranch16 || operandClass == kBlockMove;
    step.general = piece.general;
    for (unsigned widths = 0; widths < 4; ++widths) {
      lengthOf[widths][op] = static_cast<uint8_t>(
          InstructionLength(operandClass, static_cast<uint8_t>(widths >> 1), static_cast<uint8_t>(widths & 1)));
    }
  }
}

[[gnu::noinline]] char* GeneralLine(const uint8_t* bytes, int32_t pc, char* out, int& length) {
  return BuildCpuLine(OperandClass(bytes[0]), bytes, pc, out, length);
}

// The line of an instruction of n bytes that is no branch, REP, SEP or block
// move, with no branch on its kind or length: the address column, the piece in
// one copy (with scratch past its end), the operand bytes' digits in the bytes
// column where n asks for them, the operand's digits (high byte first) and the
// suffix, each written whole and advanced over by its true length.
[[gnu::always_inline]] inline char* CommonLine(const Tline_piece& piece, const uint8_t* bytes, unsigned n,
                                               int32_t pc, char* out) {
  // The fields first, into registers: the line's stores could alias the table.
  const uint8_t textLength = piece.length;
  const uint8_t suffixLength = piece.suffixLength;
  uint64_t suffix;
  std::memcpy(&suffix, piece.suffix, 8);
  char* const column = hexfmt::CpuAddressColumn(out, pc);
  std::memcpy(column, piece.text, sizeof piece.text);

  uint16_t hex[3];
  uint16_t blank;
  std::memcpy(&blank, "  ", 2);
  for (unsigned i = 0; i < 3; ++i) {
    std::memcpy(&hex[i], hexfmt::kHexPairs.digits[bytes[i + 1]], 2);
    const uint16_t shown = static_cast<uint16_t>(0u - (i + 1 < n ? 1u : 0u));
    const uint16_t cell = static_cast<uint16_t>((hex[i] & shown) | (blank & ~shown));
    std::memcpy(column + 4 + 3 * i, &cell, 2);
  }
  // The three bytes' digits, last byte first, of which the last n - 1 are the operand's.
  const uint64_t digits = (uint64_t{hex[2]}) | (uint64_t{hex[1]} << 16) | (uint64_t{hex[0]} << 32);
  const uint64_t operand = digits >> (16 * (4 - n));
  char* p = column + textLength;
  std::memcpy(p, &operand, 8);
  p += 2 * (n - 1);
  std::memcpy(p, &suffix, 8);
  return p + suffixLength;
}

}  // namespace

void InitCpuTable() {
  for (int op = 0; op < 256; ++op) {
    const Tcpu_opcode& row = kOpcodes[op];
    cpuPrefix[op] = row.mnemonic;
    cpuPrefix[op] += kModes[row.mode].afterMnemonic;
    cpuSuffix[op] = kModes[row.mode].suffix;
  }
  BuildLinePieces();
}

bool OperandNameKey(const uint8_t* bytes, int32_t pc, uint32_t& key) {
  const NameRule rule = NameRuleOf(bytes[0]);
  if (rule == kNoName) return false;
  key = OperandKey(rule, bytes, pc);
  return true;
}

int StepCpuInstruction(const uint8_t* bytes, uint8_t& m, uint8_t& x) {
  const uint8_t operandClass = OperandClass(bytes[0]);
  const int n = InstructionLength(operandClass, m, x);
  WidthsAfter(operandClass, bytes[1], m, x);
  return n;
}

Toperand_kind OperandKind(uint8_t opcode) {
  switch (OperandClass(opcode)) {
    case kNoOperand: return Toperand_kind::kNone;
    case kRep:
    case kSep: return Toperand_kind::kStatusMask;
    case kBranch8: return Toperand_kind::kBranch8;
    case kBranch16: return Toperand_kind::kBranch16;
    case kBlockMove: return Toperand_kind::kBlockMove;
    default: return Toperand_kind::kPlain;
  }
}

char* DecodeCpuInstruction(const uint8_t* bytes, int32_t pc, char* out, int& length) {
  return BuildCpuLine(OperandClass(bytes[0]), bytes, pc, out, length);
}

namespace {

// The test of a line's operand for a name, by table and selection only:
// whether an opcode names an operand, and whether that has a name, follow no
// pattern a branch predictor could learn. The code's own bank changes every
// 32 or 64 KiB; its row is the loop's own (see symbols::CodeBankBase).
struct Tname_test {
  int32_t codeBankEnd = INT32_MIN;
  uint32_t rows[symbols::kCodeBankRow + 1][2];

  Tname_test() { std::memcpy(rows, symbols::halfBankBase, sizeof rows); }

  // 1 when the operand of the instruction at bytes (image offset at) may have a name.
  [[gnu::always_inline]] uint32_t MayBeNamed(const Tname_step& step, const uint8_t* bytes, int32_t at) {
    if (at >= codeBankEnd) [[unlikely]] codeBankEnd = symbols::CodeBankBase(at, rows[symbols::kCodeBankRow]);
    const uint32_t address = static_cast<uint32_t>(bytes[1] | (bytes[2] << 8));
    const uint32_t row = step.nameRow + (bytes[3] & step.bankMask);
    const uint32_t bit = rows[row][address >> 15] + (address & 0x7FFF);
    return static_cast<uint32_t>(symbols::operandBits[bit >> 6] >> (bit & 63)) & 1u;
  }
};
// In the loops that test nothing.
struct Tno_test {};

// How the run's loop knows which lines BuildCpuLine makes (the general ones):
// without names, the branches, REP, SEP and block moves; with names, those and
// every line whose operand may have a name, tested line by line, or read from
// the marks that StepCpuLinesMarking made for the same lines.
enum class Tgeneral : uint8_t { kPieces, kTested, kMarked };

// The run's loop, made three times (Tgeneral): every line but the general ones
// is made from its piece; a general line by BuildCpuLine, whose operand's name
// is sought there. The widths stay in a register from line to line, as every
// line's length depends on them.
template <Tgeneral kGeneral>
[[gnu::noinline]] char* DecodeLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out,
                                    [[maybe_unused]] const uint64_t* marks) {
  unsigned widths = (mFlag & 1u) * 2u + (xFlag & 1u);
  int32_t at = pc;
  uint32_t made = 0;
  char* p = out;
  [[maybe_unused]] std::conditional_t<kGeneral == Tgeneral::kTested, Tname_test, Tno_test> test;
  while (made < lines && at < stop) {
    const uint8_t* bytes = image + at;
    const uint8_t opcode = bytes[0];
    const Tline_piece& piece = linePieces[opcode];
    int length = lengthOf[widths][opcode];
    uint32_t general = piece.general;
    if constexpr (kGeneral == Tgeneral::kTested) general |= test.MayBeNamed(nameSteps[opcode], bytes, at);
    if constexpr (kGeneral == Tgeneral::kMarked) general = static_cast<uint32_t>(marks[made >> 6] >> (made & 63)) & 1u;
    if (general) [[unlikely]] {
      mFlag = static_cast<uint8_t>(widths >> 1);
      xFlag = static_cast<uint8_t>(widths & 1);
      p = GeneralLine(bytes, at, p, length);
      widths = (mFlag & 1u) * 2u + (xFlag & 1u);
    } else {
      p = CommonLine(piece, bytes, static_cast<unsigned>(length), at, p);
    }
    p[0] = '\r';
    p[1] = '\n';
    p += 2;
    at += length;
    ++made;
  }
  mFlag = static_cast<uint8_t>(widths >> 1);
  xFlag = static_cast<uint8_t>(widths & 1);
  pc = at;
  lines = made;
  return p;
}

// The run's loop without lines, marking each line's general bit where kMarking.
template <bool kMarking>
void StepLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& m, uint8_t& x,
               [[maybe_unused]] uint64_t* marks) {
  unsigned widths = (m & 1u) * 2u + (x & 1u);
  int32_t at = pc;
  uint32_t made = 0;
  [[maybe_unused]] std::conditional_t<kMarking, Tname_test, Tno_test> test;
  if constexpr (kMarking) std::memset(marks, 0, (lines + 63) / 64 * sizeof(uint64_t));
  while (made < lines && at < stop) {
    const uint8_t* bytes = image + at;
    const uint8_t opcode = bytes[0];
    if constexpr (kMarking) {
      const Tname_step& step = nameSteps[opcode];
      marks[made >> 6] |= uint64_t{step.general | test.MayBeNamed(step, bytes, at)} << (made & 63);
    }
    at += lengthOf[widths][opcode];
    if (kChangesWidths[opcode]) [[unlikely]] {
      uint8_t mWidth = static_cast<uint8_t>(widths >> 1);
      uint8_t xWidth = static_cast<uint8_t>(widths & 1);
      WidthsAfter(OperandClass(opcode), bytes[1], mWidth, xWidth);
      widths = mWidth * 2u + xWidth;
    }
    ++made;
  }
  m = static_cast<uint8_t>(widths >> 1);
  x = static_cast<uint8_t>(widths & 1);
  pc = at;
  lines = made;
}

}  // namespace

size_t MaxLineLength() { return kMaxLineLength + symbols::LongestNameText(); }

void StepCpuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& m, uint8_t& x) {
  StepLines<false>(image, pc, stop, lines, m, x, nullptr);
}

void StepCpuLinesMarking(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& m, uint8_t& x,
                         uint64_t* marks) {
  symbols::Seal();
  StepLines<true>(image, pc, stop, lines, m, x, marks);
}

char* DecodeCpuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out) {
  if (symbols::active) {
    symbols::Seal();
    return DecodeLines<Tgeneral::kTested>(image, pc, stop, lines, out, nullptr);
  }
  return DecodeLines<Tgeneral::kPieces>(image, pc, stop, lines, out, nullptr);
}

char* DecodeCpuLinesMarked(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, const uint64_t* marks,
                           char* out) {
  return DecodeLines<Tgeneral::kMarked>(image, pc, stop, lines, out, marks);
}

}  // namespace SNES_cpu
