// Room asm/: asar source that rebuilds the ROM (--asm). It includes io/, description/, symbols/, the
// decoders (gsu/, cpu/, data/) and regions/; only app/ includes it.
// The asar statement of one instruction: the spelling that emits exactly its
// bytes, made from the decoders' own tables, with asar's differences as data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace asar_source {

// Makes the spellings from the decoders' tables; after gsu::InitGsuTable and
// SNES_cpu::InitCpuTable.
void InitSpellings();

// Whether asar has one statement for ALT prefix `state` (1 alt1, 2 alt2,
// 3 alt3) followed by this opcode, a statement that emits the prefix itself.
bool Folds(uint8_t state, uint8_t opcode);

// Writes the statement of the SuperFX instruction at image offset `offset`
// (bytes = its opcode; `length` bytes as gsu::StepGsuInstruction gives) and
// returns its end. state is the ALT state it runs under; folded says that the
// prefix right before it is written by this statement (Folds(state, opcode)).
// An operand that reaches a label (see labels.h) is written as its name where
// the name makes the same bytes, else as a number. `out` has room for the
// statement and 16 bytes more (texts are copied in fixed-size moves).
char* GsuStatement(const uint8_t* bytes, int length, uint8_t state, bool folded, int32_t offset, char* out);

// The same for the 65816 instruction at `offset`, `length` bytes long at the
// widths it runs with; `out` as for GsuStatement.
char* CpuStatement(const uint8_t* bytes, int length, int32_t offset, char* out);

// The image offset that an instruction's operand takes the processor to
// (branches, jumps and calls whose target the bytes say), or -1 for none.
int32_t GsuReach(const uint8_t* bytes, int length, uint8_t state, int32_t offset);
int32_t CpuReach(const uint8_t* bytes, int length, int32_t offset);

// The opcodes for which GsuReach (bit 0) or CpuReach (bit 1) may give a place
// (made by InitSpellings): a test of one byte before the call, which most
// instructions need not make.
inline uint8_t reachingOpcodes[256] = {};
inline bool GsuMayReach(uint8_t opcode) { return (reachingOpcodes[opcode] & 1u) != 0; }
inline bool CpuMayReach(uint8_t opcode) { return (reachingOpcodes[opcode] & 2u) != 0; }

// The SuperFX bus address in the bank of the instruction at `offset` that
// the 16-bit address `address` names, as an image offset (-1: none). For
// iwt r13 and the loop it starts.
int32_t GsuAddressInBank(int32_t offset, uint16_t address);

}  // namespace asar_source
