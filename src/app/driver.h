// Room app/, the top: main, the command line and every option's glue, the run. A new option or
// output is wired in here. Nothing includes app/ but app/ itself.
// Start-up: the tables, the command line, the ROM image, the range and the options.
#pragma once
#include <cstdint>

namespace driver {

inline int32_t startOffset = 0;
inline int32_t endOffset = 0;

// The whole life of the program; returns the exit status.
int RunDriver();
// The end of the range, from argument 3 or, without it, from the ROM size and the start.
void SetEndOffset();
// Acts on -c, -e and -s wherever they stand, argument 0 included.
void ScanOptions();
// Reads the ROM file named by argument 1 into the image; returns 0 or the failure's errno.
int LoadRom();

}  // namespace driver
