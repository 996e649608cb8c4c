// Room gsu/: the SuperFX decoder. A new SuperFX output reuses its table and step from here.
// It includes io/, description/ (the EQU names of memory operands) and symbols/ (names of the
// SuperFX RAM from symbol files).
// SuperFX (GSU) decoder: the mnemonic table and the decoding of one instruction
// into one listing line. The ALT prefix state is the only state carried from
// one instruction to the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace gsu {

// Row = ALT state (0 none, 1 alt1, 2 alt2, 3 alt3), column = opcode.
extern std::string gsuTable[4][256];

// 0 when no ALT prefix is pending, else the number of the pending alt1/alt2/alt3.
// Cleared once at start and never between regions; only the decoders change it.
// Each thread has its own: a helper that makes a part of a region's lines
// starts from the state the part begins in.
inline thread_local uint8_t altState = 0;

// Fills gsuTable; called once at start-up, before any decoding.
void InitGsuTable();

// The longest line DecodeGsuInstruction can write, given the longest label text
// that the label lookup can give (equ::LongestLabelText()).
size_t MaxLineLength();

// Decodes the instruction whose first byte is bytes[0] and which stands at file
// offset pc (bytes[1] and bytes[2] must be readable). Writes its listing line,
// without line end, at out and returns the position past it; sets length to
// the number of bytes the instruction takes (1 to 3) and updates altState.
char* DecodeGsuInstruction(const uint8_t* bytes, int32_t pc, char* out, int& length);

// The same step without a line, for readers that follow the code rather than
// list it: returns the bytes the instruction at bytes[0] takes (1 to 3; a with
// byte that pairs with a to or from byte takes 2, bytes[1] must be readable)
// and sets state to the ALT state it leaves, as DecodeGsuInstruction would.
// altState is not touched.
int StepGsuInstruction(const uint8_t* bytes, uint8_t& state);

// The gsuTable text that names the instruction with this opcode in this ALT
// state, by the decoder's own choice of row and slot: for A0-AF and F0-FF the
// column's mnemonic alone ("iwt", "lm"), as the decoder adds the operands. For
// readers that need to know what an instruction does, not only its length.
const std::string& InstructionText(uint8_t state, uint8_t opcode);

// Bytes past the last line's end that DecodeGsuLines may overwrite.
inline constexpr size_t kLineSlack = 32;

// The run's loop: decodes the instructions of image from pc while pc is below
// stop, at most `lines` of them, each line followed by CR LF, from out on;
// returns the end, moves pc past them, sets lines to the number made and keeps
// altState, exactly as DecodeGsuInstruction line by line would. It may write
// scratch past the end, so the room at out must be lines * (MaxLineLength() + 2)
// + kLineSlack. stop must not pass the image's last instruction byte.
char* DecodeGsuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, char* out);
// The run's loop without its lines, for a run that makes the lines of one
// region in parts on several threads and must know where each part begins:
// steps over the instructions that DecodeGsuLines, called with the same
// arguments and ALT state, would make lines of; moves pc past them, sets
// lines to their number and state to the ALT state DecodeGsuLines would leave.
void StepGsuLines(const uint8_t* image, int32_t& pc, int32_t stop, uint32_t& lines, uint8_t& state);

}  // namespace gsu
