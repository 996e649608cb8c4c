/*
 * Checks the rows that list a region of the ROM image as bytes, words or text, down to the exact
 * column and character. Tests place bytes in the shared image::romImage and let Rows repeat the
 * row call for one kind until the region or the image ends, then compare the collected strings.
 * The fixture zeroes the image before and after a test, so bytes that a test leaves unset read as
 * 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "io/image.h"

namespace {

enum Kind { kBytes, kWords, kText };

// Formats every row of a region the way the lister walks it.
std::vector<std::string> Rows(Kind kind, int32_t start, int32_t end, unsigned perRow) {
  std::vector<std::string> rows;
  char line[data::kMaxRowLength + 2];
  // The row call itself moves a on to the next row; the loop has no other step.
  int32_t a = start;
  while (a < end && image::InImage(a)) {
    char* e = kind == kBytes   ? data::ByteRow(a, end, perRow, line)
              : kind == kWords ? data::WordRow(a, end, perRow, line)
                               : data::TextRow(a, end, line);
    // The end pointer gives the length, so a row that holds a 0 byte is kept whole.
    rows.emplace_back(line, e);
  }
  return rows;
}

void Put(int32_t offset, const std::string& bytes) {
  std::memcpy(image::romImage + offset, bytes.data(), bytes.size());
}

class DataRows : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(image::romImage, 0, sizeof image::romImage); }
  void TearDown() override { std::memset(image::romImage, 0, sizeof image::romImage); }
};

TEST_F(DataRows, WorkedRegionAsEachKind) {
  Put(0x18000, "HELLO!");
  EXPECT_EQ(Rows(kBytes, 0x18000, 0x18006, 16),
            std::vector<std::string>{"$01:8000          db $48,$45,$4C,$4C,$4F,$21"});
  EXPECT_EQ(Rows(kWords, 0x18000, 0x18006, 16),
            std::vector<std::string>{"$01:8000          dw $4548,$4C4C,$214F"});
  EXPECT_EQ(Rows(kText, 0x18000, 0x18006, 16),
            std::vector<std::string>{"$01:8000          db 'HELLO!'"});
}

TEST_F(DataRows, RowBoundariesAndShortLastRow) {
  for (int i = 0; i < 40; ++i) image::romImage[0x100 + i] = static_cast<uint8_t>(i);
  auto rows = Rows(kBytes, 0x100, 0x128, 16);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 8), "$00:8100");
  EXPECT_EQ(rows[1], "$00:8110          db $10,$11,$12,$13,$14,$15,$16,$17,$18,$19,$1A,$1B,$1C,$1D,$1E,$1F");
  EXPECT_EQ(rows[2], "$00:8120          db $20,$21,$22,$23,$24,$25,$26,$27");
  EXPECT_EQ(Rows(kBytes, 0x100, 0x103, 16), std::vector<std::string>{"$00:8100          db $00,$01,$02"});
}

TEST_F(DataRows, OddWordRegionTakesHighByteFromPastItsEnd) {
  Put(0x200, std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(Rows(kWords, 0x200, 0x205, 16),
            std::vector<std::string>{"$00:8200          dw $0201,$0403,$0605"});
}

TEST_F(DataRows, TextRowsHoldSixteenRawBytes) {
  // The literal is split after \xff because the e and f that follow would otherwise be read as
  // more hex digits. Of the 21 bytes the region covers 20, so the final p must not appear.
  Put(0x300, std::string("ab'cd\0\r\n\xff" "efghijklmnop", 21));
  auto rows = Rows(kText, 0x300, 0x314, 16);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::string("$00:8300          db 'ab'cd\0\r\n\xff" "efghijk'", 39));
  EXPECT_EQ(rows[1], "$00:8310          db 'lmno'");
}

TEST_F(DataRows, AddressColumnKeepsTheBankAcrossTheHalfBlock) {
  // The bank is offset >> 16 and the address (offset & 0x7FFF) | 0x8000: 0x7FF8 gives $00:FFF8,
  // and 0x8000 gives $00:8000 again.
  auto rows = Rows(kBytes, 0x7FF8, 0x8008, 8);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 8), "$00:FFF8");
  EXPECT_EQ(rows[1].substr(0, 8), "$00:8000");
}

TEST_F(DataRows, PerRowOfZeroListsSixteenItems) {
  EXPECT_EQ(Rows(kBytes, 0, 32, 0).size(), 2u);
  EXPECT_EQ(Rows(kWords, 0, 64, 0).size(), 2u);
}

TEST_F(DataRows, RowsStopAtTheImageEnd) {
  image::romImage[image::kImageSize - 1] = 0xAB;
  EXPECT_EQ(Rows(kBytes, image::kImageSize - 2, image::kImageSize + 10, 16),
            std::vector<std::string>{"$1F:FFFE          db $00,$AB"});
  // The last word's high byte lies past the image and reads as 0.
  EXPECT_EQ(Rows(kWords, image::kImageSize - 1, image::kImageSize + 1, 16),
            std::vector<std::string>{"$1F:FFFF          dw $00AB"});
  EXPECT_TRUE(Rows(kText, -5, 5, 16).empty());
}

TEST_F(DataRows, WidestRowFitsTheRoomAsked) {
  int32_t a = 0;
  char line[data::kMaxRowLength + 2];
  // The 1000 bytes hold 500 words, so the region's end does not shorten this row.
  char* e = data::WordRow(a, 1000, 99, line);
  EXPECT_EQ(static_cast<size_t>(e - line), data::kMaxRowLength - 1);
}

}  // namespace
