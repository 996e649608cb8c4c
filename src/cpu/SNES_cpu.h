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
// and only DecodeCpuInstruction does that.
inline uint8_t mFlag = 1;
inline uint8_t xFlag = 1;

// Fills cpuPrefix and cpuSuffix; called once at start-up, before any decoding.
void InitCpuTable();

// No 65816 line is longer than this.
inline constexpr size_t kMaxLineLength = 64;

// Decodes the instruction whose first byte is bytes[0] and which stands at file
// offset pc (bytes[1] to bytes[3] must be readable). Writes its listing line,
// without line end, at out and returns the position past it; sets length to
// the number of bytes the instruction takes (1 to 4) and updates mFlag/xFlag.
char* DecodeCpuInstruction(const uint8_t* bytes, int32_t pc, char* out, int& length);

}  // namespace SNES_cpu
