// The script file reader: regions and their kinds, numbers and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "description/script.h"
#include "description_fixture.h"

using namespace std::string_literals;
using script::Tscript_data;

namespace {

class ScriptFileTest : public DescriptionFileTest {
 protected:
  void SetUp() override {
    DescriptionFileTest::SetUp();
    script::scriptTable.clear();
    script::scriptLoaded = 0;
    script::scriptLine = 0;
    script::scriptColumn = 0;
  }

  // Reads the file as "-s FILE" would and returns the messages written.
  std::string Load(const std::string& path) {
    SetCommandLine({"gsudis", "rom.sfc", "8000", "-s", path, "-c"});
    return CaptureOutput([] { script::LoadScriptFile(4); });
  }

};

// One record as text, so that a failed comparison shows every field.
std::string Describe(const Tscript_data& r) {
  char text[96];
  std::snprintf(text, sizeof text, "kind %u perRow %u m %u x %u start %X end %X", r.kind, r.perRow,
                r.mBit, r.xBit, static_cast<unsigned>(r.start), static_cast<unsigned>(r.end));
  return text;
}

std::vector<std::string> DescribeAll(const std::vector<Tscript_data>& records) {
  std::vector<std::string> texts;
  for (const Tscript_data& r : records) texts.push_back(Describe(r));
  return texts;
}

// Fields in declaration order: start, end, kind, perRow, mBit, xBit.
constexpr Tscript_data kZero{};
constexpr int32_t Offset(uint32_t bits) { return static_cast<int32_t>(bits); }

TEST_F(ScriptFileTest, EachLineFormGivesItsRecordOrMessage) {
  const std::string error = "Script sytax error! Line 1\r\n";
  struct Case {
    std::string line;
    std::vector<Tscript_data> records;
    std::string output;
  };
  const Case cases[] = {
      {"code 8000 9000", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"   CODE 8000 9000", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"/CODE 8000 9000", {}, ""},
      {"   / CODE 8000 9000", {}, ""},
      {"CODE 8000", {{0x8000, 0, 0, 0, 0, 0}}, ""},
      {"CODE $8000 $9000", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"DATA b 8000 9000", {{0x8000, 0x9000, 1, 16, 0, 0}}, ""},
      {"DATA B12 8000 9000", {{0x8000, 0x9000, 1, 12, 0, 0}}, ""},
      {"DATA w0 8000 9000", {{0x8000, 0x9000, 2, 0, 0, 0}}, ""},
      {"DATA b123 8000 9000", {{0x3, 0x8000, 1, 12, 0, 0}}, ""},
      {"DATA b8000 9000", {{0x0, 0x9000, 1, 80, 0, 0}}, ""},
      {"DATA a8000 9000", {{0x8000, 0x9000, 3, 0, 0, 0}}, ""},
      {"DATA ascii 8000 9000", {{0xC, 0x8000, 3, 0, 0, 0}}, ""},
      {"SNES mx 8000 9000", {{0x8000, 0x9000, 5, 0, 0, 0}}, ""},
      {"SNES MX11 8000 9000", {{0x8000, 0x9000, 5, 0, 1, 1}}, ""},
      {"SNES mx23 8000 9000", {{0x8000, 0x9000, 5, 0, 0, 1}}, ""},
      {"SNES mx1 8000 9000", {{0x8000, 0x9000, 5, 0, 1, 0}}, ""},
      {"SNES b 8000 9000", {{0x8000, 0x9000, 1, 16, 0, 0}}, ""},
      {"DATA mx10 8000 9000", {{0x8000, 0x9000, 5, 0, 1, 0}}, ""},
      {"DATAX b 8000 9000", {{0x8000, 0x9000, 1, 16, 0, 0}}, ""},
      {"CODE8000 9000", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"HELLO 8000 9000", {}, ""},
      {"DATA", {kZero}, error},
      {"CODE", {kZero}, ""},
      // Beyond the worked rows.
      {"", {}, ""},
      {"     ", {}, ""},
      {"COD", {}, ""},
      {"\tCODE 8000 9000", {}, ""},  // a tab is no blank: the keyword is "\tCOD"
      {"data B 8000 9000", {{0x8000, 0x9000, 1, 16, 0, 0}}, ""},
      {"SnEs Mx01 8000 9000", {{0x8000, 0x9000, 5, 0, 0, 1}}, ""},
      {"DATA w99 1 2", {{0x1, 0x2, 2, 99, 0, 0}}, ""},
      {"DATA\tb 8000 9000", {{0x8000, 0x9000, 1, 16, 0, 0}}, ""},
      {"DATA ", {kZero}, error},
      {"DATA b", {{0, 0, 1, 16, 0, 0}}, ""},
      {"SNES mx", {{0, 0, 5, 0, 0, 0}}, ""},
      {"DATA a5", {{0, 0, 3, 0, 0, 0}}, ""},  // the start column is the last: no number read
      // No kind letter: reported, and the record stays zero whatever an
      // earlier line left behind.
      {"DATA x", {kZero}, error},
      {"DATA 8000 9000", {kZero}, error},
      {"SNES m x 1 2", {kZero}, error},
      {"CODE 8000 ", {{0x8000, 0, 0, 0, 0, 0}}, ""},
      {"CODE 8000 9000 A000 junk", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"CODE 8000h 9000H", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"CODE 80x00 9000", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"CODE 8000\t9000", {{Offset(0x80009000), 0, 0, 0, 0, 0}}, ""},
      {"CODE FFFFFFFF 100000000", {{-1, 0, 0, 0, 0, 0}}, ""},
      {"CODE 12345678ABCDEF0123 1", {{Offset(0xCDEF0123), 1, 0, 0, 0, 0}}, ""},
      // NULs are passed over like spaces before a number, but inside one they
      // are ordinary characters that a space still ends.
      {"CODE \0 \0008000 \0009000"s, {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
      {"CODE 80\0 9000"s, {{0x80, 0x9000, 0, 0, 0, 0}}, ""},
      {"CODE 8000 9000\r\n", {{0x8000, 0x9000, 0, 0, 0, 0}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(Load(Write("regions.txt", c.line)), c.output);
    EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll(c.records));
  }
}

TEST_F(ScriptFileTest, SampleScriptGivesItsSixRegions) {
  const std::string path = Write("regions.txt",
                                 "/ regions of the cartridge\n"
                                 "CODE 8000 9000\n"
                                 "  DATA b8 9000 9100\n"
                                 "DATA w 9100 9200\n"
                                 "data a 9200 9400\n"
                                 "SNES mx10 18000 18800\n"
                                 "DATA b 9400\n");
  EXPECT_EQ(Load(path), "");
  EXPECT_EQ(script::scriptLoaded, 1);
  const std::vector<Tscript_data> expected = {
      {0x8000, 0x9000, 0, 0, 0, 0},   {0x9000, 0x9100, 1, 8, 0, 0},
      {0x9100, 0x9200, 2, 16, 0, 0},  {0x9200, 0x9400, 3, 0, 0, 0},
      {0x18000, 0x18800, 5, 0, 1, 0}, {0x9400, 0, 1, 16, 0, 0},
  };
  EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll(expected));
}

TEST_F(ScriptFileTest, MessagesNameTheTrueLineNumber) {
  const std::string path = Write("regions.txt",
                                 "\n"
                                 "/ comment\n"
                                 "    \r\n"
                                 "DATA\n"
                                 "HELLO\n"
                                 "CODE 1 2\n"
                                 "SNES 1 2\r\n"
                                 "DATA b 3 4\n"
                                 "data");
  EXPECT_EQ(Load(path),
            "Script sytax error! Line 4\r\n"
            "Script sytax error! Line 7\r\n"
            "Script sytax error! Line 9\r\n");
  const std::vector<Tscript_data> expected = {kZero, {1, 2, 0, 0, 0, 0}, kZero, {3, 4, 1, 16, 0, 0}, kZero};
  EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll(expected));

  std::string many;
  for (int i = 0; i < 70000; ++i) many += "CODE 0 1\n";
  many += "DATA\n";
  EXPECT_EQ(Load(Write("many.txt", many)), "Script sytax error! Line 70001\r\n");
  ASSERT_EQ(script::scriptTable.size(), 70001u);  // the table has no fixed limit
  EXPECT_EQ(Describe(script::scriptTable[69999]), Describe({0, 1, 0, 0, 0, 0}));
}

TEST_F(ScriptFileTest, LongLinesAreReadWhole) {
  const std::string path = Write("regions.txt",
                                 std::string(300, ' ') + "CODE 8000 9000\n" +
                                 "DATA" + std::string(300, ' ') + "w12 A000 B000\n" +
                                 "CODE 8000" + std::string(100'000, ' ') + "9000\n");
  EXPECT_EQ(Load(path), "");
  const std::vector<Tscript_data> expected = {
      {0x8000, 0x9000, 0, 0, 0, 0}, {0xA000, 0xB000, 2, 12, 0, 0}, {0x8000, 0x9000, 0, 0, 0, 0}};
  EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll(expected));

  // The steps take full-width columns too.
  script::scriptTable.clear();
  script::scriptLine = 5'000'000'000;
  std::string out = CaptureOutput([] {
    script::ParseScriptKeyword(301, std::string(300, ' ') + "SNES mx11 C000 D000");
    script::ParseScriptKeyword(301, std::string(300, ' ') + "SNES");
  });
  EXPECT_EQ(out, "Script sytax error! Line 5000000000\r\n");
  const std::vector<Tscript_data> direct = {{0xC000, 0xD000, 5, 0, 1, 1}, kZero};
  EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll(direct));
}

TEST_F(ScriptFileTest, EachCallStartsTheTableAgain) {
  const std::string first = Write("first.txt", "CODE 1 2\nCODE 3 4\n");
  const std::string second = Write("second.txt", "DATA b 5 6\n");
  EXPECT_EQ(Load(first), "");
  EXPECT_EQ(Load(second), "");
  EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll({{5, 6, 1, 16, 0, 0}}));
  EXPECT_EQ(script::scriptLoaded, 1);

  // A missing file still empties the table; the flag is never cleared here.
  const std::string absent = dir_ + "/absent.txt";
  EXPECT_EQ(Load(absent), "Script file \"" + absent + "\" not found!\r\n");
  EXPECT_TRUE(script::scriptTable.empty());
  EXPECT_EQ(script::scriptLoaded, 1);
}

TEST_F(ScriptFileTest, MissingFileReadsNothing) {
  SetCommandLine({"gsudis", "rom.sfc", "8000", "-s"});
  // -s as the last argument: the name is empty.
  EXPECT_EQ(CaptureOutput([] { script::LoadScriptFile(4); }), "Script file \"\" not found!\r\n");
  EXPECT_EQ(script::scriptLine, 1u);
  EXPECT_EQ(Load(dir_ + "/regions.txt"), "Script file \"" + dir_ + "/regions.txt\" not found!\r\n");
  // A directory is no script file.
  EXPECT_EQ(Load(dir_), "Script file \"" + dir_ + "\" not found!\r\n");
  EXPECT_EQ(script::scriptLoaded, 0);
  EXPECT_TRUE(script::scriptTable.empty());
}

// The lines a written script is made of are read in one pass of their own;
// each must give what the steps give it: the record, the column the steps
// leave, and the messages on both outputs (an empty region's warning).
TEST_F(ScriptFileTest, WrittenScriptLinesReadAsTheStepsReadThem) {
  const std::string lines[] = {
      // As --write-script writes them.
      "CODE 000057 00005A", "DATA b 000030 000057", "DATA w 100000 140000", "DATA a 180000 200000",
      "SNES mx11 000000 00002E", "SNES mx00 080000 100000", "SNES mx10 1 2", "SNES mx01 0 1",
      // Near them: digits, case and blanks the one pass must leave to the steps or read alike.
      "SNES mx29 8000 9000", "CODE abcdef ABCDEF", "CODE 123456789 1", "CODE 8000 8000", "CODE 9000 8000",
      "DATA b 5 5", "SNES mx11 9 2", "DATA B 8000 9000", "DATA b16 8000 9000", "DATA b  8000 9000",
      "CODE 8000  9000", "CODE 8000 9000 ", "CODE 8000 9000h", "CODE 8g00 9000", "SNES MX11 8000 9000",
      "SNES mx1 8000 9000", "SNES mx11 8000", "DATA b 8000", "code 8000 9000", "DATA x 8000 9000",
      "CODE 8000\t9000", "CODE 8000 90\x00"s + "0",
  };
  const std::string stderrPath = dir_ + "/stderr";
  // Messages on standard output, then those on standard error.
  const auto capture = [&](const std::function<void()>& run) {
    const int fd = ::open(stderrPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    std::string out = CaptureOutput(run);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(stderrPath, std::ios::binary);
    return out + "|" + std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    script::scriptColumn = 99;
    SetCommandLine({"gsudis", "rom.sfc", "8000", "-s", Write("regions.txt", line + "\n"), "-c"});
    const std::string read = capture([] { script::LoadScriptFile(4); });
    const std::vector<std::string> records = DescribeAll(script::scriptTable);
    const size_t column = script::scriptColumn;

    script::scriptTable.clear();
    script::scriptLine = 1;
    script::scriptColumn = 99;
    const std::string stepped = capture([&] { script::ParseScriptKeyword(1, line); });
    EXPECT_EQ(read, stepped);
    EXPECT_EQ(records, DescribeAll(script::scriptTable));
    EXPECT_EQ(column, script::scriptColumn);
  }
}

TEST_F(ScriptFileTest, OnlyRegionLinesSetTheFlag) {
  EXPECT_EQ(Load(Write("none.txt", "/ nothing\n\nHELLO 1 2\n")), "");
  EXPECT_EQ(script::scriptLoaded, 0);
  EXPECT_TRUE(script::scriptTable.empty());
  EXPECT_EQ(Load(Write("empty.txt", "")), "");
  EXPECT_EQ(script::scriptLoaded, 0);

  // A faulty DATA line is still a region line.
  EXPECT_EQ(Load(Write("faulty.txt", "DATA\n")), "Script sytax error! Line 1\r\n");
  EXPECT_EQ(script::scriptLoaded, 1);
  EXPECT_EQ(DescribeAll(script::scriptTable), DescribeAll({kZero}));
}

}  // namespace
