// The EQU file reader and the label lookup it fills.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "description/equ.h"
#include "description_fixture.h"

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// EQU file reader

class EquFileTest : public DescriptionFileTest {
 protected:
  void SetUp() override {
    DescriptionFileTest::SetUp();
    // The reader keeps its state in globals that outlive a test, so they are put back here; the
    // base class must run first because it makes the directory that Write uses.
    equ::equLoaded = 0;
    equ::equLine = 0;
    equ::ClearLabels();
  }

  // Reads the file as "-e FILE" would and returns the messages written.
  std::string Load(const std::string& path) {
    // The 4 passed to LoadEquFile is the index of the file name, the word after -e, not of -e
    // itself.
    SetCommandLine({"gsudis", "rom.sfc", "8000", "-e", path});
    return CaptureOutput([] { equ::LoadEquFile(4); });
  }
};

using Entries = std::vector<std::pair<uint16_t, std::string>>;

Entries Table() {
  Entries entries;
  for (const equ::Tequ_data& e : equ::equTable) entries.emplace_back(e.value, e.label);
  return entries;
}

// Returns the text an operand would show: the label, or $ and four hex digits when the value has
// none. The buffer is sized from the labels now loaded, so call this after the load. EquLabel
// returns the end of what it wrote, and the resize cuts the string there.
std::string Lookup(uint16_t value) {
  std::string text(equ::LongestLabelText(), '\0');
  text.resize(static_cast<size_t>(equ::EquLabel(text.data(), value) - text.data()));
  return text;
}

TEST_F(EquFileTest, EachLineFormGivesItsEntryOrMessage) {
  struct Case {
    std::string line;
    Entries entries;
    std::string output;
  };
  // Values keep their low 16 bits, so 70000, which is 0x11170, becomes 0x1170, and a leading 0
  // does not mean octal. The line splits at the first "=", which is why "a=b" is a whole label. At
  // least two characters must follow the "=": "=a" fails, while "= a" and "=ab" pass. Spaces are
  // dropped from the label and a "/" ends it, but a "/" before the "=" does not hide the label. A
  // message about a bad number quotes the digits up to and including the first wrong character.
  const Case cases[] = {
      {"$0100 = player_x", {{0x0100, "player_x"}}, ""},
      {"   $0100 = player_x", {{0x0100, "player_x"}}, ""},
      {"$0100=player_x", {{0x0100, "player_x"}}, ""},
      {"$0100 EQU = player_x", {{0x0100, "player_x"}}, ""},
      {"$abcd = low", {{0xABCD, "low"}}, ""},
      {"$12345 = big", {{0x2345, "big"}}, ""},
      {"70000 = big", {{0x1170, "big"}}, ""},
      {"0256 = x2", {{0x0100, "x2"}}, ""},
      {"$0100 = player x", {{0x0100, "playerx"}}, ""},
      {"$0100 = a=b", {{0x0100, "a=b"}}, ""},
      {"$0100 = / nothing", {{0x0100, ""}}, ""},
      {"$0100 / note = name", {{0x0100, "name"}}, ""},
      {"$0100 =ab", {{0x0100, "ab"}}, ""},
      {"$0100 =a", {}, "EQU syntax error! Line 1\r\n"},
      {"$0100 = a", {{0x0100, "a"}}, ""},
      {"$0100", {}, "EQU syntax error! Line 1\r\n"},
      {"$0100 player_x", {}, "EQU syntax error! Line 1\r\n"},
      {"player_x = $0100", {}, "EQU syntax error! Line 1\r\n"},
      {"$12G4 = x", {}, "12G is not a hexadecimal number!\r\n"},
      {"0x0100 = x", {}, "0x is not a decimal number!\r\n"},
      {"$ = zero", {{0x0000, "zero"}}, ""},
      {"/ $0100 = x", {}, ""},
      // Beyond the worked rows.
      {"", {}, ""},
      {"      ", {}, ""},
      {"   / comment", {}, ""},
      {"$0100=", {}, "EQU syntax error! Line 1\r\n"},
      {"$0100 =  ", {{0x0100, ""}}, ""},          // two spaces are enough
      {"$0100 = \tname\t", {{0x0100, "\tname\t"}}, ""},  // tabs belong to the label
      {"$0100\t= x", {}, "0100\t is not a hexadecimal number!\r\n"},
      {"$0100\r\n", {}, "EQU syntax error! Line 1\r\n"},
      {"$0100 = name\r\n", {{0x0100, "name"}}, ""},  // the line end is no part of the label
      {"$0100 = a\r\n", {{0x0100, "a"}}, ""},
      {"$fFfF = top", {{0xFFFF, "top"}}, ""},
      {"$123456789ABCDEF0123 = long", {{0x0123, "long"}}, ""},
      {"65535 = top", {{0xFFFF, "top"}}, ""},
      {"65536 = wrap", {{0x0000, "wrap"}}, ""},
      {"4294967297 = wrap", {{0x0001, "wrap"}}, ""},
      {"123456789012345678901234567890 = huge", {{0x0AD2, "huge"}}, ""},
      {"12a4 = x", {}, "12a is not a decimal number!\r\n"},
      {"-1 = x", {}, "EQU syntax error! Line 1\r\n"},
      {"=1 = x", {}, "EQU syntax error! Line 1\r\n"},
      {"\tx = 1", {}, "EQU syntax error! Line 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    // Some lines give only a message, so clearing here makes sure their empty table does not
    // depend on the case before.
    equ::ClearLabels();
    EXPECT_EQ(Load(Write("labels.equ", c.line)), c.output);
    EXPECT_EQ(Table(), c.entries);
    // The file counts as loaded even if its only line was rejected.
    EXPECT_EQ(equ::equLoaded, 1);
  }
}

TEST_F(EquFileTest, SampleFileGivesItsFourEntries) {
  const std::string path = Write("labels.equ",
                                 "/ work RAM\n"
                                 "$0100 = player_x\n"
                                 "$0102 = player_y        / vertical position\n"
                                 "$01a0=scroll_base\n"
                                 "4608 = frame count\n");
  EXPECT_EQ(Load(path), "");
  EXPECT_EQ(equ::equLoaded, 1);
  EXPECT_EQ(Table(), (Entries{{0x0100, "player_x"},
                              {0x0102, "player_y"},
                              {0x01A0, "scroll_base"},
                              {0x1200, "framecount"}}));
  EXPECT_EQ(Lookup(0x0102), "player_y");
  EXPECT_EQ(Lookup(0x1200), "framecount");
  EXPECT_EQ(Lookup(0x0104), "$0104");
}

TEST_F(EquFileTest, MessagesNameTheTrueLineNumber) {
  // Blank, space-only and comment lines count; so do lines with errors.
  const std::string path = Write("labels.equ",
                                 "\n"
                                 "/ comment\n"
                                 "    \r\n"
                                 "$0100 x\n"
                                 "$0100 = first\n"
                                 "$1Z = x\n"
                                 "bad\n"
                                 "$0100 = second\n"
                                 "$0200");
  EXPECT_EQ(Load(path),
            "EQU syntax error! Line 4\r\n"
            "1Z is not a hexadecimal number!\r\n"
            "EQU syntax error! Line 7\r\n"
            "EQU syntax error! Line 9\r\n");
  // Both entries of 0100 stay, in file order; the lookup takes the last.
  EXPECT_EQ(Table(), (Entries{{0x0100, "first"}, {0x0100, "second"}}));
  EXPECT_EQ(Lookup(0x0100), "second");

  std::string many;
  for (int i = 0; i < 70000; ++i) many += "/\n";
  many += "oops\n";
  EXPECT_EQ(Load(Write("many.equ", many)), "EQU syntax error! Line 70001\r\n");
}

TEST_F(EquFileTest, LongLinesAreReadWhole) {
  // A label line that begins past column 255.
  Load(Write("far.equ", std::string(300, ' ') + "$0100 = far"));
  EXPECT_EQ(Table(), (Entries{{0x0100, "far"}}));

  const std::string longLabel(100'000, 'n');
  // The second line puts its value at column 100001, so both the label and the leading spaces go
  // far beyond any small fixed buffer.
  Load(Write("long.equ", "$0200 = " + longLabel + "\n" + std::string(100'000, ' ') + "7 = seven\n"));
  EXPECT_EQ(Table(), (Entries{{0x0200, longLabel}, {0x0007, "seven"}}));
  EXPECT_EQ(Lookup(0x0200), longLabel);
}

TEST_F(EquFileTest, ParseEquLineTakesTheColumnOfTheValue) {
  // The value is 2^32 + 5, so a count cut to 32 bits would print 5.
  equ::equLine = 4'294'967'301;  // line numbers are not cut to 16 or 32 bits
  std::string out = CaptureOutput([] {
    // The column counts from 1: after 256 spaces the $ stands at 257, and after two spaces the x
    // stands at 3.
    equ::ParseEquLine(257, std::string(256, ' ') + "$beef = cow");
    equ::ParseEquLine(3, "  x = 1");
  });
  EXPECT_EQ(out, "EQU syntax error! Line 4294967301\r\n");
  EXPECT_EQ(Table(), (Entries{{0xBEEF, "cow"}}));
}

TEST_F(EquFileTest, EachFileFoundReplacesTheLabelsAndAMissingOneKeepsThem) {
  const std::string first = Write("first.equ", "$0100 = one\n$0200 = two\n");
  const std::string second = Write("second.equ", "$0300 = three\n");
  EXPECT_EQ(Load(first), "");
  EXPECT_EQ(Load(second), "");
  EXPECT_EQ(Table(), (Entries{{0x0300, "three"}}));
  EXPECT_EQ(Lookup(0x0100), "$0100");
  EXPECT_EQ(Lookup(0x0300), "three");

  const std::string absent = dir_ + "/absent.equ";
  // The labels are dropped only once a file has been found, so after this failed load the entry
  // from second.equ is still there.
  EXPECT_EQ(Load(absent), "EQU file \"" + absent + "\" not found!\r\n");
  EXPECT_EQ(Table(), (Entries{{0x0300, "three"}}));
  EXPECT_EQ(equ::equLoaded, 1);

  // The line count starts again with each file.
  EXPECT_EQ(Load(Write("third.equ", "x\n")), "EQU syntax error! Line 1\r\n");
  // A file that is found but holds no valid line still removes the earlier labels.
  EXPECT_EQ(Table(), Entries{});
}

TEST_F(EquFileTest, MissingFileChangesNothing) {
  // The index 4 equals the number of words here, so it points just past the last one.
  SetCommandLine({"gsudis", "rom.sfc", "8000", "-e"});
  // -e as the last argument: the name is empty.
  EXPECT_EQ(CaptureOutput([] { equ::LoadEquFile(4); }), "EQU file \"\" not found!\r\n");
  EXPECT_EQ(Load(dir_ + "/labels.txt"), "EQU file \"" + dir_ + "/labels.txt\" not found!\r\n");
  // A directory is no EQU file.
  EXPECT_EQ(Load(dir_), "EQU file \"" + dir_ + "\" not found!\r\n");
  // None of the three failed loads may set the flag, and lookups keep giving plain hex numbers.
  EXPECT_EQ(equ::equLoaded, 0);
  EXPECT_EQ(Table(), Entries{});
  EXPECT_EQ(Lookup(0x0ABC), "$0ABC");
}

TEST_F(EquFileTest, FileWithoutLabelLinesStillCountsAsLoaded) {
  EXPECT_EQ(Load(Write("comments.equ", "/ nothing here\n\n   / nor here\n")), "");
  EXPECT_EQ(equ::equLoaded, 1);
  EXPECT_EQ(Table(), Entries{});
  // A file of zero bytes is a valid EQU file too: no message, and the flag stays set.
  EXPECT_EQ(Load(Write("empty.equ", "")), "");
  EXPECT_EQ(equ::equLoaded, 1);
  EXPECT_EQ(Lookup(0x0000), "$0000");
}

}  // namespace
