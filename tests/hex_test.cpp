/*
 * Checks two hex readers against tables of text. HexToInt answers 0 for malformed text, so its
 * result alone cannot tell that from a real zero; ReadOptionHex returns success separately from
 * the value.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/hex.h"

namespace {

struct HexCase {
  std::string text;
  // Signed, so sixteen digits with the top bit set read as negative.
  int64_t value;
};

TEST(HexToInt, ReadsBareDigitsWithOptionalSuffix) {
  const HexCase cases[] = {
      {"8000", 0x8000},
      {"8000h", 0x8000},
      {"8000H", 0x8000},
      {"1f", 0x1F},
      {"00000001", 1},
      {"FFFFFFFF", 4294967295LL},
      {"100000000", 0x100000000LL},
      {"12345678ABCDEF0123", 0x345678ABCDEF0123LL},
      {"8000000000000000", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
}

TEST(HexToInt, MalformedTextGivesZero) {
  const char* cases[] = {"$8000", "0x8000", "-1", " 8000", "8000 ", "8 000", "", "h", "1FHH", "12G4"};
  for (const char* c : cases) EXPECT_EQ(HexToInt(c), 0) << '"' << c << '"';
}

TEST(HexToInt, LongTextKeepsTheLastSixteenDigits) {
  // 300 digits in all; every 7 must drop out of the result.
  std::string digits(284, '7');
  digits += "0123456789ABCDEF";
  EXPECT_EQ(HexToInt(digits), 0x0123456789ABCDEFLL);
  std::string bad = digits;
  // Replaces the E, so one bad digit late in the text voids everything before it.
  bad[bad.size() - 2] = 'G';
  EXPECT_EQ(HexToInt(bad), 0);
}

// Our own options take the numbers users type; the start and end arguments keep HexToInt.
TEST(ReadOptionHex, TakesBareSuffixedDollarAndZeroXForms) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t value;
  };
  // The limit is on value, not digit count: 000000001 passes, 100000000 needs 33 bits and fails. A
  // prefix excludes the h suffix.
  const Case cases[] = {
      {"2AF", true, 0x2AF},          {"2afh", true, 0x2AF},        {"2AFH", true, 0x2AF},
      {"$2AF", true, 0x2AF},         {"0x2AF", true, 0x2AF},       {"0X2af", true, 0x2AF},
      {"0", true, 0},                {"FFFFFFFF", true, 0xFFFFFFFF}, {"000000001", true, 1},
      {"0x", false, 0},              {"$", false, 0},              {"h", false, 0},
      {"", false, 0},                {"$2AFh", false, 0},          {"0x2AFh", false, 0},
      {"2 AF", false, 0},            {"-1", false, 0},             {"100000000", false, 0},
      {"$$2AF", false, 0},           {"2AFhh", false, 0},          {"12G4", false, 0},
  };
  for (const Case& c : cases) {
    // Nonzero, so the "0" case proves that value was written.
    uint32_t value = 12345;
    EXPECT_EQ(ReadOptionHex(c.text, value), c.ok) << '"' << c.text << '"';
    // After a refusal, value is left unchecked.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
