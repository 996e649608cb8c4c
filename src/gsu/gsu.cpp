// The SuperFX mnemonic table, the opcode ranges that say how each opcode is
// decoded, and the decoder that turns one instruction into one listing line.
#include "gsu/gsu.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <iterator>

#include "description/equ.h"
#include "io/cartmap.h"
#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace gsu {

std::string gsuTable[4][256];

namespace {
// Makes the decoder's per-state, per-opcode line pieces from gsuTable.
void BuildLinePieces();
}  // namespace

// ---------------------------------------------------------------------------
// Mnemonic table
// ---------------------------------------------------------------------------

namespace {

// What follows the mnemonic in a family text; the number is the opcode's low four bits.
enum class Operand : uint8_t {
  kRegister,   // "add r10"
  kIndirect,   // "stw (r11)"
  kImmediate,  // "add #$0a"
  kCount,      // "link #3"
};

// A run of slots in one row, one text per opcode from first to last.
struct Tfamily {
  uint8_t row;
  uint8_t first;
  uint8_t last;
  const char* mnemonic;
  Operand operand;
};

// One text in one slot.
struct Tslot_text {
  uint8_t row;
  uint8_t opcode;
  const char* text;
};

// Families that fill a whole column of sixteen opcodes.
constexpr Tfamily kFamilies[] = {
    // row first  last  mnemonic  operand
    {0, 0x10, 0x1F, "to", Operand::kRegister},
    {0, 0x20, 0x2F, "with", Operand::kRegister},
    {0, 0x50, 0x5F, "add", Operand::kRegister},
    {0, 0x60, 0x6F, "sub", Operand::kRegister},
    {0, 0x80, 0x8F, "mult", Operand::kRegister},
    {0, 0xB0, 0xBF, "from", Operand::kRegister},
    {1, 0x50, 0x5F, "adc", Operand::kRegister},
    {1, 0x60, 0x6F, "sbc", Operand::kRegister},
    {1, 0x80, 0x8F, "umult", Operand::kRegister},
    {2, 0x50, 0x5F, "add", Operand::kImmediate},
    {2, 0x60, 0x6F, "sub", Operand::kImmediate},
    {2, 0x80, 0x8F, "mult", Operand::kImmediate},
    {3, 0x50, 0x5F, "adc", Operand::kImmediate},
    {3, 0x80, 0x8F, "umult", Operand::kImmediate},
};

// Families that break the column pattern, each with the reason.
constexpr Tfamily kIrregularFamilies[] = {
    // Under alt3, 60-6F is cmp with a register, between immediate neighbours.
    {3, 0x60, 0x6F, "cmp", Operand::kRegister},
    // Slots 70 and C0 are merge and hib, so and/bic/or/xor begin at r1 and #$01.
    {0, 0x71, 0x7F, "and", Operand::kRegister},
    {1, 0x71, 0x7F, "bic", Operand::kRegister},
    {2, 0x71, 0x7F, "and", Operand::kImmediate},
    {3, 0x71, 0x7F, "bic", Operand::kImmediate},
    {0, 0xC1, 0xCF, "or", Operand::kRegister},
    {1, 0xC1, 0xCF, "xor", Operand::kRegister},
    {2, 0xC1, 0xCF, "or", Operand::kImmediate},
    {3, 0xC1, 0xCF, "xor", Operand::kImmediate},
    // Slots DF and EF are getc and getb, so inc and dec stop at r14.
    {0, 0xD0, 0xDE, "inc", Operand::kRegister},
    {0, 0xE0, 0xEE, "dec", Operand::kRegister},
    // Loads and stores go through r0 to r11 only.
    {0, 0x30, 0x3B, "stw", Operand::kIndirect},
    {1, 0x30, 0x3B, "stb", Operand::kIndirect},
    {0, 0x40, 0x4B, "ldw", Operand::kIndirect},
    {1, 0x40, 0x4B, "ldb", Operand::kIndirect},
    // Jumps go through r8 to r13 only.
    {0, 0x98, 0x9D, "jmp", Operand::kIndirect},
    {1, 0x98, 0x9D, "ljmp", Operand::kIndirect},
    // link takes a count of 1 to 4.
    {0, 0x91, 0x94, "link", Operand::kCount},
};

// Single texts, one per slot.
constexpr Tslot_text kSingles[] = {
    {0, 0x00, "stop"},
    {0, 0x01, "nop"},
    {0, 0x02, "cache"},
    {0, 0x03, "lsr"},
    {0, 0x04, "rol"},
    {0, 0x05, "bra"},
    {0, 0x06, "bge"},
    {0, 0x07, "blt"},
    {0, 0x08, "bne"},
    {0, 0x09, "beq"},
    {0, 0x0A, "bpl"},
    {0, 0x0B, "bmi"},
    {0, 0x0C, "bcc"},
    {0, 0x0D, "bcs"},
    {0, 0x0E, "bvc"},
    {0, 0x0F, "bvs"},
    {0, 0x3C, "loop"},
    {0, 0x3D, "alt1"},
    {0, 0x3E, "alt2"},
    {0, 0x3F, "alt3"},
    {0, 0x4C, "plot"},
    {1, 0x4C, "rpix"},
    {0, 0x4D, "swap"},
    {0, 0x4E, "color"},
    {1, 0x4E, "cmode"},
    {0, 0x4F, "not"},
    {0, 0x90, "sbk"},
    {0, 0x95, "sex"},
    {0, 0x96, "asr"},
    {1, 0x96, "div2"},
    {0, 0x97, "ror"},
    {0, 0x9E, "lob"},
    {0, 0x9F, "fmult"},
    {1, 0x9F, "lmult"},
    // merge and hib: row 0 only, in the first slot of the and and or columns.
    {0, 0x70, "merge"},
    {0, 0xC0, "hib"},
    // DF and EF are filled in all four rows; getc stands in rows 0 and 1.
    {0, 0xDF, "getc"},
    {1, 0xDF, "getc"},
    {2, 0xDF, "ramb"},
    {3, 0xDF, "romb"},
    {0, 0xEF, "getb"},
    {1, 0xEF, "getbh"},
    {2, 0xEF, "getbl"},
    {3, 0xEF, "getbs"},
    // The memory and immediate columns keep their mnemonic in the first slot
    // only (the decoder adds the operands); lms and lm stand in rows 1 and 3.
    {0, 0xA0, "ibt"},
    {1, 0xA0, "lms"},
    {2, 0xA0, "sms"},
    {3, 0xA0, "lms"},
    {0, 0xF0, "iwt"},
    {1, 0xF0, "lm"},
    {2, 0xF0, "sm"},
    {3, 0xF0, "lm"},
};

std::string FamilyText(const Tfamily& family, unsigned n) {
  std::string text = family.mnemonic;
  switch (family.operand) {
    case Operand::kRegister:
      text += " r" + std::to_string(n);
      break;
    case Operand::kIndirect:
      text += " (r" + std::to_string(n) + ")";
      break;
    case Operand::kImmediate:
      text += " #$0";
      text += "0123456789abcdef"[n];
      break;
    case Operand::kCount:
      text += " #" + std::to_string(n);
      break;
  }
  return text;
}

void SetSlot(unsigned row, unsigned opcode, std::string text) {
  assert(gsuTable[row][opcode].empty() && "slot assigned twice");
  gsuTable[row][opcode] = std::move(text);
}

void AddFamilies(const Tfamily* first, const Tfamily* last) {
  for (const Tfamily* family = first; family != last; ++family) {
    for (unsigned opcode = family->first; opcode <= family->last; ++opcode) {
      SetSlot(family->row, opcode, FamilyText(*family, opcode & 0x0F));
    }
  }
}

}  // namespace

void InitGsuTable() {
  for (auto& row : gsuTable) {
    for (auto& slot : row) slot.clear();
  }
  AddFamilies(std::begin(kFamilies), std::end(kFamilies));
  AddFamilies(std::begin(kIrregularFamilies), std::end(kIrregularFamilies));
  for (const Tslot_text& single : kSingles) SetSlot(single.row, single.opcode, single.text);
  BuildLinePieces();
}

// ---------------------------------------------------------------------------
// Opcode ranges
// ---------------------------------------------------------------------------

namespace {

// Which row of gsuTable names the opcode: the ALT state masked by this value.
enum Row : uint8_t {
  kRow0 = 0,    // row 0 whatever the state
  kLowBit = 1,  // row 0 for states 0 and 2, row 1 for states 1 and 3
  kState = 3,   // the row of the state
};

// What the decoder adds to the table text, and so how many bytes it takes.
enum class Form : uint8_t {
  kPlain,   // the text alone; 1 byte
  kBranch,  // " $dd [$target]"; 2 bytes
  kWith,    // "with rN" alone (1 byte), or a move/moves line with a to/from byte (2 bytes)
  kShort,   // ibt/lms/sms operands from one byte, text of the range's first slot; 2 bytes
  kLong,    // iwt/lm/sm operands from a word, text of the range's first slot; 3 bytes
};

struct Topcode_range {
  uint8_t first;
  uint8_t last;
  Row row;
  Form form;
  uint8_t altAfter;
};

constexpr Topcode_range kRanges[] = {
    // first last  row     form          alt after
    {0x00, 0x04, kRow0, Form::kPlain, 0},    // stop, nop, cache, lsr, rol
    {0x05, 0x0F, kRow0, Form::kBranch, 0},   // relative branches
    {0x10, 0x1F, kRow0, Form::kPlain, 0},    // to
    {0x20, 0x2F, kRow0, Form::kWith, 0},     // with, or a move/moves pair
    {0x30, 0x3B, kLowBit, Form::kPlain, 0},  // stw, stb
    {0x3C, 0x3C, kRow0, Form::kPlain, 0},    // loop
    {0x3D, 0x3D, kRow0, Form::kPlain, 1},    // alt1
    {0x3E, 0x3E, kRow0, Form::kPlain, 2},    // alt2
    {0x3F, 0x3F, kRow0, Form::kPlain, 3},    // alt3
    {0x40, 0x4B, kLowBit, Form::kPlain, 0},  // ldw, ldb
    {0x4C, 0x4C, kLowBit, Form::kPlain, 0},  // plot, rpix
    {0x4D, 0x4D, kRow0, Form::kPlain, 0},    // swap
    {0x4E, 0x4E, kLowBit, Form::kPlain, 0},  // color, cmode
    {0x4F, 0x4F, kRow0, Form::kPlain, 0},    // not
    {0x50, 0x6F, kState, Form::kPlain, 0},   // add, adc, sub, sbc, cmp
    {0x70, 0x70, kRow0, Form::kPlain, 0},    // merge
    {0x71, 0x8F, kState, Form::kPlain, 0},   // and, bic, mult, umult
    {0x90, 0x95, kRow0, Form::kPlain, 0},    // sbk, link, sex
    {0x96, 0x96, kLowBit, Form::kPlain, 0},  // asr, div2
    {0x97, 0x97, kRow0, Form::kPlain, 0},    // ror
    {0x98, 0x9D, kLowBit, Form::kPlain, 0},  // jmp, ljmp
    {0x9E, 0x9E, kRow0, Form::kPlain, 0},    // lob
    {0x9F, 0x9F, kLowBit, Form::kPlain, 0},  // fmult, lmult
    {0xA0, 0xAF, kState, Form::kShort, 0},   // ibt, lms, sms
    {0xB0, 0xBF, kRow0, Form::kPlain, 0},    // from
    {0xC0, 0xC0, kRow0, Form::kPlain, 0},    // hib
    {0xC1, 0xCF, kState, Form::kPlain, 0},   // or, xor
    {0xD0, 0xDE, kRow0, Form::kPlain, 0},    // inc
    {0xDF, 0xDF, kState, Form::kPlain, 0},   // getc, ramb, romb
    {0xE0, 0xEE, kRow0, Form::kPlain, 0},    // dec
    {0xEF, 0xEF, kState, Form::kPlain, 0},   // getb, getbh, getbl, getbs
    {0xF0, 0xFF, kState, Form::kLong, 0},    // iwt, lm, sm
};

constexpr bool RangesCoverEveryOpcodeOnce() {
  unsigned next = 0;
  for (const Topcode_range& range : kRanges) {
    if (range.first != next || range.last < range.first) return false;
    next = range.last + 1u;
  }
  return next == 0x100;
}
static_assert(RangesCoverEveryOpcodeOnce(), "opcode ranges must tile 00-FF in order");

// The range table spread out to one entry per opcode, so decoding is one lookup.
struct Topcode_entry {
  uint8_t rowMask;
  uint8_t slot;
  Form form;
  uint8_t altAfter;
};

constexpr std::array<Topcode_entry, 256> SpreadRanges() {
  std::array<Topcode_entry, 256> entries{};
  for (const Topcode_range& range : kRanges) {
    const bool firstSlot = range.form == Form::kShort || range.form == Form::kLong;
    for (unsigned opcode = range.first; opcode <= range.last; ++opcode) {
      entries[opcode] = Topcode_entry{range.row, static_cast<uint8_t>(firstSlot ? range.first : opcode),
                                      range.form, range.altAfter};
    }
  }
  return entries;
}

constexpr std::array<Topcode_entry, 256> kOpcodes = SpreadRanges();

// Bytes each opcode takes, whatever the ALT state (a with byte that pairs with
// the next as move/moves takes 2, which the decoder sees for itself). A small
// table of its own, since each offset waits on this look-up of the last.
constexpr std::array<uint8_t, 256> InstructionLengths() {
  std::array<uint8_t, 256> lengths{};
  for (unsigned opcode = 0; opcode < 256; ++opcode) {
    const Form form = kOpcodes[opcode].form;
    lengths[opcode] = form == Form::kLong ? 3 : (form == Form::kBranch || form == Form::kShort) ? 2 : 1;
  }
  return lengths;
}

constexpr std::array<uint8_t, 256> kInstructionLength = InstructionLengths();

// ---------------------------------------------------------------------------
// Line layout
// ---------------------------------------------------------------------------

constexpr size_t kPrefixLength = 18;
// Longest text with no label: a branch line such as "bvs $F0 [$FFFD]"; table
// texts reach 10 characters, "iwt r15,#$FFFF" 14.
constexpr size_t kLongestPlainText = 15;
// What surrounds a label at most: "lms r15,(" and ")", or "sms (" and "),r15".
constexpr size_t kLabelFrame = 10;

template <size_t N>
inline char* Literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + (N - 1);
}

inline char* Text(char* p, const std::string& text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// A register number 0-15 in decimal.
inline char* Register(char* p, unsigned n) {
  if (n >= 10) {
    *p++ = '1';
    n -= 10;
  }
  *p++ = static_cast<char>('0' + n);
  return p;
}

// "$BB:AAAA": SuperFX lines count a bank for every 32 KiB half that lies above
// $7FFF; with a map chosen (--map), the bus address under it.
inline char* GsuAddressColumn(char* p, uint32_t pc) {
  if (cartmap::mapKind != cartmap::Tmap_kind::none) [[unlikely]] {
    return hexfmt::BusAddressColumn(p, cartmap::BusOf(static_cast<int32_t>(pc)));
  }
  const uint32_t bank = ((pc >> 16) + ((pc & 0xFFFF) > 0x7FFF ? 1u : 0u)) & 0xFF;
  const uint32_t address = (pc & 0x7FFF) + 0x8000;
  *p++ = '$';
  p = hexfmt::Hex2(p, static_cast<uint8_t>(bank));
  *p++ = ':';
  return hexfmt::Hex4(p, static_cast<uint16_t>(address));
}

// The address a branch at pc with displacement d goes to, whose low 15 bits
// the line shows: counted from the file offset, or with a map chosen from the
// branch's bus address, as R15 counts (16 bits, in the $8000-$FFFF window).
inline uint32_t BranchTarget(uint32_t pc, uint8_t d) {
  const uint32_t from = cartmap::mapKind == cartmap::Tmap_kind::none
                            ? pc
                            : cartmap::BusOf(static_cast<int32_t>(pc));
  return from + 2u + static_cast<uint32_t>(static_cast<int8_t>(d));
}

// "$BB:AAAA OP" and the operand bytes column, 18 characters in all.
char* GsuLinePrefix(char* p, const uint8_t* bytes, uint32_t pc, int operandBytes) {
  p = GsuAddressColumn(p, pc);
  *p++ = ' ';
  p = hexfmt::Hex2(p, bytes[0]);
  switch (operandBytes) {
    case 0:
      return Literal(p, "       ");
    case 1:
      *p++ = ' ';
      p = hexfmt::Hex2(p, bytes[1]);
      return Literal(p, "    ");
    default:
      *p++ = ' ';
      p = hexfmt::Hex2(p, bytes[1]);
      *p++ = ' ';
      p = hexfmt::Hex2(p, bytes[2]);
      *p++ = ' ';
      return p;
  }
}

// What follows the address column, for one ALT state and one opcode: the
// opcode's digits, the operand bytes column (blank; its digits are filled per
// line), the table text and, when an operand follows, the fixed text up to
// its digits or its label; and how the line goes on from there. Made once at
// start from gsuTable, so that most lines are an address column, one copy and
// a few digits.
struct alignas(32) Tline_piece {
  char text[20];
  uint8_t length;       // of the text
  uint8_t bytes;        // the instruction's length
  uint8_t tailLength;   // digits after the text: 2 (ibt), 4 (iwt), 10 (branch: "DD [$TTTT]")
  uint8_t general;      // kLabelOperand, kPairs or 0 (see DecodeGsuLines)
  uint8_t altAfter;
  uint8_t unused;
  // All ones where a digit pair is taken, all zeros where the blank stays:
  uint16_t firstByte;   // the first operand byte's digits in the bytes column
  uint16_t secondByte;  // the second operand byte's digits in the bytes column
  uint16_t wordTail;    // the tail is a word, high byte first (iwt)
};

// Lines that DecodeGsuLines leaves to the general path.
constexpr uint8_t kLabelOperand = 1;  // lms/sms/lm/sm: a label lookup
constexpr uint8_t kPairs = 2;         // with: a move/moves line when a to or from byte follows

// kPairs for the bytes that make a with byte before them a move/moves pair: to and from.
constexpr std::array<uint8_t, 256> PairingBytes() {
  std::array<uint8_t, 256> pairing{};
  for (unsigned b = 0; b < 256; ++b) pairing[b] = ((b & 0xF0) == 0x10 || (b & 0xF0) == 0xB0) ? kPairs : 0;
  return pairing;
}

constexpr std::array<uint8_t, 256> kPairingByte = PairingBytes();

Tline_piece linePieces[4][256];

void BuildLinePiece(Tline_piece& piece, uint8_t state, uint8_t opcode) {
  const Topcode_entry& entry = kOpcodes[opcode];
  const std::string& text = gsuTable[state & entry.rowMask][entry.slot];
  const unsigned n = opcode & 0x0Fu;
  char line[64];
  std::memset(line, ' ', sizeof line);
  char* p = line + 1;
  p = hexfmt::Hex2(p, opcode);
  p = Text(p + 7, text);
  piece = Tline_piece{};
  piece.bytes = 1;
  piece.altAfter = entry.altAfter;
  switch (entry.form) {
    case Form::kPlain:
      break;
    case Form::kWith:
      piece.general = kPairs;
      break;
    case Form::kBranch:
      p = Literal(p, " $");
      piece.bytes = 2;
      piece.tailLength = 10;
      break;
    case Form::kShort:
    case Form::kLong:
      piece.bytes = entry.form == Form::kShort ? 2 : 3;
      if (state == 0) {
        p = Literal(p, " r");
        p = Register(p, n);
        p = Literal(p, ",#$");
        piece.tailLength = entry.form == Form::kShort ? 2 : 4;
        piece.wordTail = entry.form == Form::kLong ? 0xFFFF : 0;
      } else if (state == 2) {
        p = Literal(p, " (");
        piece.general = kLabelOperand;
      } else {
        p = Literal(p, " r");
        p = Register(p, n);
        p = Literal(p, ",(");
        piece.general = kLabelOperand;
      }
      break;
  }
  piece.firstByte = piece.bytes >= 2 ? 0xFFFF : 0;
  piece.secondByte = piece.bytes >= 3 ? 0xFFFF : 0;
  const size_t length = static_cast<size_t>(p - line);
  assert(length >= 8 && length <= sizeof piece.text);
  std::memcpy(piece.text, line, length);
  std::memset(piece.text + length, ' ', sizeof piece.text - length);
  piece.length = static_cast<uint8_t>(length);
}

void BuildLinePieces() {
  for (unsigned state = 0; state < 4; ++state) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      BuildLinePiece(linePieces[state][opcode], static_cast<uint8_t>(state), static_cast<uint8_t>(opcode));
    }
  }
}

// Copies a piece. The exact form writes exactly its length, as two
// overlapping copies of fixed size; the other writes all 32 bytes at once and
// leaves scratch past the piece's end for what follows to overwrite.
template <bool kExact>
inline char* CopyPiece(char* p, const Tline_piece& piece) {
  const size_t n = piece.length;
  if constexpr (!kExact) {
    static_assert(sizeof(Tline_piece) == 32 && kLineSlack >= 32, "a piece copy may pass the line's end");
    std::memcpy(p, &piece, sizeof piece);
  } else if (n >= 16) {
    std::memcpy(p, piece.text, 16);
    std::memcpy(p + n - 16, piece.text + n - 16, 16);
  } else {
    std::memcpy(p, piece.text, 8);
    std::memcpy(p + n - 8, piece.text + n - 8, 8);
  }
  return p + n;
}

// The label operand of lms/lm (states 1 and 3) and sms/sm (state 2) for
// register n, after the piece's "lms rN,(" or "sms (".
char* LabelOperand(char* p, uint8_t state, unsigned n, uint16_t value) {
  // An EQU file's label first; else the name of that place of the SuperFX's RAM.
  char* named = p;
  if (symbols::active && !equ::HasLabel(value)) named = symbols::NameText(p, symbols::KeyOfGsuRam(value));
  p = named != p ? named : equ::EquLabel(p, value);
  if (state == 2) {
    p = Literal(p, "),r");
    return Register(p, n);
  }
  *p++ = ')';
  return p;
}

template <bool kExact>
char* DecodeLine(const uint8_t* bytes, int32_t pc, char* out, int& length) {
  const uint8_t opcode = bytes[0];
  const Topcode_entry& entry = kOpcodes[opcode];
  const uint8_t state = altState;
  const Tline_piece& piece = linePieces[state][opcode];
  const uint32_t at = static_cast<uint32_t>(pc);
  const unsigned n = opcode & 0x0Fu;
  // The piece begins with the space after the address column; its operand
  // bytes column holds the first operand byte at 4 and the second at 7.
  char* const column = GsuAddressColumn(out, at);
  char* p = column;

  switch (entry.form) {
    case Form::kPlain:
      p = CopyPiece<kExact>(p, piece);
      length = 1;
      break;

    case Form::kBranch: {
      // Only the low 15 bits of the target count: it stays in the $8000-$FFFF window.
      const uint8_t d = bytes[1];
      const uint32_t target = BranchTarget(at, d);
      p = CopyPiece<kExact>(p, piece);
      hexfmt::Hex2(column + 4, d);
      p = hexfmt::Hex2(p, d);
      p = Literal(p, " [$");
      p = hexfmt::Hex4(p, static_cast<uint16_t>((target & 0x7FFF) + 0x8000));
      *p++ = ']';
      length = 2;
      break;
    }

    case Form::kWith: {
      // A with byte followed by a to byte is move (to register first), followed
      // by a from byte is moves (with register first); the pair forms whatever
      // the ALT state, and wherever the range ends.
      const uint8_t next = bytes[1];
      const unsigned m = next & 0x0Fu;
      if ((next & 0xF0) == 0x10) {
        p = Literal(GsuLinePrefix(out, bytes, at, 1), "move r");
        p = Register(p, m);
        p = Literal(p, ",r");
        p = Register(p, n);
        length = 2;
      } else if ((next & 0xF0) == 0xB0) {
        p = Literal(GsuLinePrefix(out, bytes, at, 1), "moves r");
        p = Register(p, n);
        p = Literal(p, ",r");
        p = Register(p, m);
        length = 2;
      } else {
        p = CopyPiece<kExact>(p, piece);
        length = 1;
      }
      break;
    }

    case Form::kShort:
      p = CopyPiece<kExact>(p, piece);
      hexfmt::Hex2(column + 4, bytes[1]);
      // lms and sms address words: the byte is half the address.
      p = state == 0 ? hexfmt::Hex2(p, bytes[1])
                     : LabelOperand(p, state, n, static_cast<uint16_t>(bytes[1] * 2u));
      length = 2;
      break;

    case Form::kLong: {
      const uint16_t value = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
      p = CopyPiece<kExact>(p, piece);
      hexfmt::Hex2(column + 4, bytes[1]);
      hexfmt::Hex2(column + 7, bytes[2]);
      p = state == 0 ? hexfmt::Hex4(p, value) : LabelOperand(p, state, n, value);
      length = 3;
      break;
    }
  }

  altState = entry.altAfter;
  return p;
}

[[gnu::noinline]] char* DecodeGeneralLine(const uint8_t* bytes, int32_t pc, char* out, int& length) {
  return DecodeLine<false>(bytes, pc, out, length);
}

// The address column "$BB:AAAA" as 8 bytes in memory order. All but the last
// two digits change only every 256 offsets, so the loop keeps them.
struct Tcolumn_cache {
  uint32_t high = 0xFFFFFFFF;  // offset >> 8 of the kept digits; none at first
  uint64_t column = 0;         // "$BB:AA" and two bytes for the last two digits
};

inline uint64_t AddressColumn(Tcolumn_cache& cache, uint32_t at) {
  if ((at >> 8) != cache.high) {
    char text[8];
    GsuAddressColumn(text, at);
    std::memcpy(&cache.column, text, 8);
    cache.column &= 0x0000FFFFFFFFFFFFull;
    cache.high = at >> 8;
  }
  uint16_t low;
  std::memcpy(&low, hexfmt::kHexPairs.digits[at & 0xFF], 2);
  return cache.column | (uint64_t{low} << 48);
}

// The line of an instruction that needs no label and is no move/moves pair,
// with no branch on its kind, since the opcodes of a range follow no pattern a
// processor could predict: the address column, the piece in one copy (with
// scratch past its end), the operand bytes' digits where the piece wants
// them, and a tail of which the piece says how much is the line's.
[[gnu::always_inline]] inline char* CommonLine(const Tline_piece& piece, uint8_t b1, uint8_t b2, uint32_t at,
                                               Tcolumn_cache& cache, char* out) {
  // The fields first, into registers: the line's stores could alias the table.
  const uint16_t firstByte = piece.firstByte;
  const uint16_t secondByte = piece.secondByte;
  const uint16_t wordTail = piece.wordTail;
  const uint8_t textLength = piece.length;
  const uint8_t tailLength = piece.tailLength;
  const uint64_t address = AddressColumn(cache, at);
  std::memcpy(out, &address, 8);
  char* const column = out + 8;
  std::memcpy(column, &piece, sizeof piece);
  uint16_t hex1;
  uint16_t hex2;
  std::memcpy(&hex1, hexfmt::kHexPairs.digits[b1], 2);
  std::memcpy(&hex2, hexfmt::kHexPairs.digits[b2], 2);
  uint16_t blank;
  std::memcpy(&blank, "  ", 2);
  const uint16_t column1 = static_cast<uint16_t>((hex1 & firstByte) | (blank & ~firstByte));
  const uint16_t column2 = static_cast<uint16_t>((hex2 & secondByte) | (blank & ~secondByte));
  std::memcpy(column + 4, &column1, 2);
  std::memcpy(column + 7, &column2, 2);
  // The tail: "XX" for ibt, "HHLL" for iwt, made for every line since a
  // branch on whether there is one would cost more than it saves; and
  // "DD [$TTTT]" for the few branches.
  uint16_t bracket;
  std::memcpy(&bracket, " [", 2);
  const uint16_t tail1 = static_cast<uint16_t>((hex2 & wordTail) | (hex1 & ~wordTail));
  const uint16_t tail2 = static_cast<uint16_t>((hex1 & wordTail) | (bracket & ~wordTail));
  const uint32_t tail = tail1 | (uint32_t{tail2} << 16);
  char* p = column + textLength;
  std::memcpy(p, &tail, 4);
  if (tailLength == 10) {
    const uint32_t target = BranchTarget(at, b1);
    p[4] = '$';
    hexfmt::Hex4(p + 5, static_cast<uint16_t>((target & 0x7FFF) + 0x8000));
    p[9] = ']';
  }
  return p + tailLength;
}

}  // namespace

size_t MaxLineLength() {
  return kPrefixLength +
         std::max(kLongestPlainText, kLabelFrame + std::max(equ::LongestLabelText(), symbols::LongestNameText()));
}

int StepGsuInstruction(const uint8_t* bytes, uint8_t& state) {
  const Topcode_entry& entry = kOpcodes[bytes[0]];
  // A with byte pairs with a following to or from byte, as in DecodeLine.
  const bool pairs = entry.form == Form::kWith && kPairingByte[bytes[1]] != 0;
  state = entry.altAfter;
  return pairs ? 2 : kInstructionLength[bytes[0]];
}

void StepGsuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state) {
  int32_t at = pc;
  uint32_t made = 0;
  while (made < lines && at < stop) {
    at += StepGsuInstruction(image + at, state);
    ++made;
  }
  pc = at;
  lines = made;
}

const std::string& InstructionText(uint8_t state, uint8_t opcode) {
  const Topcode_entry& entry = kOpcodes[opcode];
  return gsuTable[state & 3 & entry.rowMask][entry.slot];
}

char* DecodeGsuInstruction(const uint8_t* bytes, int32_t pc, char* out, int& length) {
  return DecodeLine<true>(bytes, pc, out, length);
}

// The ALT state stays in a register from line to line: each line's row
// depends on the line before, and a round trip through memory would make
// that chain the slowest part of the loop.
char* DecodeGsuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out) {
  uint8_t state = altState;
  int32_t at = pc;
  const uint32_t most = lines;
  uint32_t made = 0;
  Tcolumn_cache cache;
  char* p = out;
  while (made < most && at < stop) {
    const uint8_t* bytes = image + at;
    const Tline_piece& piece = linePieces[state][bytes[0]];
    const uint8_t b1 = bytes[1];
    const uint8_t b2 = bytes[2];
    const uint8_t bytesTaken = kInstructionLength[bytes[0]];
    const uint8_t altAfter = piece.altAfter;
    int length;
    if ((piece.general & (kLabelOperand | kPairingByte[b1])) != 0) [[unlikely]] {
      altState = state;
      p = DecodeGeneralLine(bytes, at, p, length);
      state = altState;
    } else {
      p = CommonLine(piece, b1, b2, static_cast<uint32_t>(at), cache, p);
      length = bytesTaken;
      state = altAfter;
    }
    p[0] = '\r';
    p[1] = '\n';
    p += 2;
    at += length;
    ++made;
  }
  altState = state;
  pc = at;
  lines = made;
  return p;
}

}  // namespace gsu
