// The run: decodes the range, or the script's regions in table order, into the listing.
#pragma once
#include <cstdint>
#include <string>

namespace run {

// The current file offset, shared by the loops of the run.
inline int32_t pc = 0;

void RunDisassembly();
// "dis_" + start + ".asm", or the script form, with "_equ" when labels were read.
std::string ListingFileName();

}  // namespace run
