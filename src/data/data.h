// Room data/: the rows of data regions (bytes, words, text).
// It includes io/ and description/ (the regions' kinds).
// Data regions of a script as rows of db and dw directives: bytes, words and text.
#pragma once
#include <cstddef>
#include <cstdint>

namespace data {

// No data row is longer than this (99 words a row at the most).
inline constexpr size_t kMaxRowLength = 8 + 13 + 99 * 6;
// The longest row of each kind: the address column, 10 spaces and "db " or
// "dw ", then perRow items (16 when 0) of "$XX," or "$XXXX," less the last
// comma; or 16 bytes of text between quotes.
constexpr size_t ByteRowLength(unsigned perRow) { return 8 + 13 + 4 * (perRow == 0 ? 16 : perRow) - 1; }
constexpr size_t WordRowLength(unsigned perRow) { return 8 + 13 + 6 * (perRow == 0 ? 16 : perRow) - 1; }
inline constexpr size_t kTextRowLength = 8 + 13 + 2 + 16;

// Row formatters: each writes the row that starts at file offset a (which must
// lie in the image) and stops before end, at most perRow items (16 text bytes),
// at out; returns the end of the text and moves a past the row's bytes.
// A perRow of 0 lists 16 items a row.
char* ByteRow(int32_t& a, int32_t end, unsigned perRow, char* out);
char* WordRow(int32_t& a, int32_t end, unsigned perRow, char* out);
char* TextRow(int32_t& a, int32_t end, char* out);

// List region `region` of the script table into the listing, one line a row.
// Each returns true when the image's bounds cut the region short.
bool ListBytes(uint32_t region);
bool ListWords(uint32_t region);
bool ListText(uint32_t region);

}  // namespace data
