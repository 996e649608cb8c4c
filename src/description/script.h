// Room description/: the files the user writes to describe a ROM (EQU labels, script regions).
// It includes only io/.
// Script files: the regions of the ROM image and how each is listed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace script {

struct Tscript_data {
  int32_t start;   // file offset of the first byte
  int32_t end;     // exclusive
  uint8_t kind;    // 0 SuperFX code, 1 bytes, 2 words, 3 text, 5 65816 code
  uint8_t perRow;  // items per row for kinds 1 and 2
  uint8_t mBit;    // starting M bit of a 65816 region (1 = 8-bit accumulator)
  uint8_t xBit;    // starting X bit of a 65816 region (1 = 8-bit index registers)
};

// The regions of the last script file read, in file order (scriptCount = scriptTable.size()).
inline std::vector<Tscript_data> scriptTable;
// Number of the line being read, from 1, counting every line.
inline uint64_t scriptLine = 0;
// Column (1-based) where the start number of a DATA or SNES line is sought.
inline size_t scriptColumn = 0;
// 1 once a script file with at least one region line has been read.
inline uint8_t scriptLoaded = 0;

// Reads the script file named by command-line argument argIndex (empty past the last).
void LoadScriptFile(int argIndex);

// The steps of one line; columns are 1-based. ParseScriptKeyword is given the
// column of the line's first non-space character.
void ParseScriptKeyword(size_t column, std::string_view line);
void ParseDataArgs(size_t column, std::string_view line);
void ParseCodeArgs(size_t column, std::string_view line);
void ParsePerRow(size_t column, std::string_view line);
void ParseMxBits(size_t column, std::string_view line);

}  // namespace script
