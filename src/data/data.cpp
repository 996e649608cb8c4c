#include "data/data.h"

#include "description/script.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/listing.h"

namespace data {
namespace {

constexpr unsigned kDefaultPerRow = 16;
constexpr unsigned kTextPerRow = 16;

// Address column and directive: "$BB:AAAA" + 10 spaces + "db " or "dw ".
char* RowStart(char* out, int32_t a, char letter) {
  out = hexfmt::CpuAddressColumn(out, a);
  for (int i = 0; i < 10; ++i) *out++ = ' ';
  *out++ = 'd';
  *out++ = letter;
  *out++ = ' ';
  return out;
}

// An item is only started inside the image; the caller has checked the row's first.
bool MoreItems(int32_t a, int32_t end) { return a < end && a < image::kImageSize; }

using RowFormatter = char* (*)(int32_t&, int32_t, unsigned, char*);

char* TextRowOf(int32_t& a, int32_t end, unsigned, char* out) { return TextRow(a, end, out); }

bool ListRows(uint32_t region, RowFormatter row) {
  const script::Tscript_data& r = script::scriptTable[region];
  int32_t a = r.start;
  while (a < r.end) {
    if (!image::InImage(a)) return true;
    char* line = listing::BeginLine(kMaxRowLength);
    listing::EndLine(row(a, r.end, r.perRow, line));
  }
  return false;
}

}  // namespace

char* ByteRow(int32_t& a, int32_t end, unsigned perRow, char* out) {
  if (perRow == 0) perRow = kDefaultPerRow;
  out = RowStart(out, a, 'b');
  for (unsigned n = 0; n < perRow && MoreItems(a, end); ++n) {
    *out++ = '$';
    out = hexfmt::Hex2(out, image::romImage[a]);
    *out++ = ',';
    ++a;
  }
  return out - 1;  // drop the last ","
}

char* WordRow(int32_t& a, int32_t end, unsigned perRow, char* out) {
  if (perRow == 0) perRow = kDefaultPerRow;
  out = RowStart(out, a, 'w');
  for (unsigned n = 0; n < perRow && MoreItems(a, end); ++n) {
    // In a region of odd length the last word takes its high byte from just past the region.
    uint16_t word = static_cast<uint16_t>(image::romImage[a] | image::romImage[a + 1] << 8);
    *out++ = '$';
    out = hexfmt::Hex4(out, word);
    *out++ = ',';
    a += 2;
  }
  return out - 1;  // drop the last ","
}

char* TextRow(int32_t& a, int32_t end, char* out) {
  out = RowStart(out, a, 'b');
  *out++ = '\'';
  for (unsigned n = 0; n < kTextPerRow && MoreItems(a, end); ++n) {
    *out++ = static_cast<char>(image::romImage[a]);
    ++a;
  }
  *out++ = '\'';
  return out;
}

bool ListBytes(uint32_t region) { return ListRows(region, ByteRow); }
bool ListWords(uint32_t region) { return ListRows(region, WordRow); }
bool ListText(uint32_t region) { return ListRows(region, TextRowOf); }

}  // namespace data
