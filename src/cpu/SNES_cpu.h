// Room cpu/: the 65816 decoder. A new 65816 output reuses its tables and step from here.
// It includes io/ and symbols/ (the names of operands and branch targets).
// 65816 decoder: the mnemonic tables and the decoding of one instruction into
// one listing line, following REP and SEP for the accumulator and index widths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace SNES_cpu {

// Texts before and after the operand digits, by opcode.
extern std::string cpuPrefix[256];
extern std::string cpuSuffix[256];

// Accumulator (M) and index (X) widths: 1 = 8 bits, 0 = 16 bits. The run sets
// them at the start of each region; inside it only REP and SEP change them,
// and only the decoders do that. Each thread has its own: a helper that makes
// a part of a region's lines starts from the widths the part begins with.
inline thread_local uint8_t mFlag = 1;
inline thread_local uint8_t xFlag = 1;

// Fills cpuPrefix and cpuSuffix; called once at start-up, before any decoding.
void InitCpuTable();

// No 65816 line is longer than this without names.
inline constexpr size_t kMaxLineLength = 64;
// The longest line with the names that are known now (symbols::active).
size_t MaxLineLength();

// Decodes the instruction whose first byte is bytes[0] and which stands at file
// offset pc (bytes[1] to bytes[3] must be readable). Writes its listing line,
// without line end, at out and returns the position past it; sets length to
// the number of bytes the instruction takes (1 to 4) and updates mFlag/xFlag.
char* DecodeCpuInstruction(const uint8_t* bytes, int32_t pc, char* out, int& length);

// For operands that may print as a name (absolute and long addresses, not
// PEA or PER): true, with the symbols key of the address the instruction at
// file offset pc reaches (bytes[1] to bytes[3] readable).
bool OperandNameKey(const uint8_t* bytes, int32_t pc, uint32_t& key);

// The same step without a line, for readers that follow the code rather than
// list it: returns the bytes the instruction at bytes[0] takes at widths m and
// x (1 = 8 bits; bytes[1] must be readable) and changes m and x as REP and SEP
// do in the listing. mFlag and xFlag are not touched.
int StepCpuInstruction(const uint8_t* bytes, uint8_t& m, uint8_t& x);

// How an opcode's operand bytes are read, for outputs that spell them
// otherwise than the listing does.
enum class Toperand_kind : uint8_t {
  kNone,        // no operand
  kPlain,       // an address, a direct-page byte or an immediate: the bytes, high first
  kStatusMask,  // REP, SEP
  kBranch8,     // an 8-bit displacement
  kBranch16,    // BRL's 16-bit displacement
  kBlockMove,   // MVN, MVP: destination bank, then source bank
};
Toperand_kind OperandKind(uint8_t opcode);

// Bytes past the last line's end that DecodeCpuLines may overwrite.
inline constexpr size_t kLineSlack = 32;

// The run's loop: decodes the instructions of image from pc while pc is below
// stop, at most `lines` of them, each line followed by CR LF, from out on;
// returns the end, moves pc past them, sets lines to the number made and keeps
// mFlag and xFlag, exactly as DecodeCpuInstruction line by line would. It may
// write scratch past the end, so the room at out must be
// lines * (MaxLineLength() + 2) + kLineSlack. The image must be readable to
// 3 bytes past stop.
char* DecodeCpuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out);
// The run's loop without its lines, for a run that makes the lines of one
// region in parts on several threads and must know where each part begins:
// steps over the instructions that DecodeCpuLines, called with the same
// arguments and widths, would make lines of; moves pc past them, sets lines
// to their number and m and x to the widths DecodeCpuLines would leave.
void StepCpuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& m, uint8_t& x);
// With names on (symbols::active), the same step, which also tests each
// line's operand for a name as DecodeCpuLines would: bit k of marks (room for
// lines / 64 + 1 words) is set where the k-th line is made the general way.
// DecodeCpuLinesMarked then makes the same lines as DecodeCpuLines without
// the test, so that the test may be made on another thread than the lines.
void StepCpuLinesMarking(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& m, uint8_t& x,
                         uint64_t* marks);
char* DecodeCpuLinesMarked(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, const uint64_t* marks,
                           char* out);

}  // namespace SNES_cpu
