// The text file reader beneath both description files: line ends, long lines,
// and the end of the program when a file cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "description/textfile.h"
#include "description_fixture.h"

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// Text file reader

std::vector<std::string> ReadAll(const std::string& path) {
  std::vector<std::string> lines;
  textfile::ReadLines(path, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

using TextFileTest = DescriptionFileTest;

TEST_F(TextFileTest, SplitsLinesAtLfAndCrLf) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},     // a CR inside a line is an ordinary character
      {"a\r\r\n", {"a\r"}},     // only one trailing CR is removed
      {"\ra\r\n", {"\ra"}},
      {"a\r", {"a"}},           // last line without LF: its trailing CR goes too
      {"\r", {""}},
      {"a\0b\n\0\n"s, {"a\0b"s, "\0"s}},
      {"\0"s, {"\0"s}},
      {"\t x \n", {"\t x "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(ReadAll(Write("f", c.bytes)), c.lines);
  }
}

TEST_F(TextFileTest, ReadsLongLinesAndLinesAcrossBlocksWhole) {
  // Lines of many lengths, some far longer than one read block, some ending
  // in CR LF, so that line ends fall at every kind of place in a block.
  std::vector<std::string> expected;
  std::string bytes;
  uint32_t seed = 12345;
  size_t total = 0;
  for (int n = 0; total < 3'000'000; ++n) {
    seed = seed * 1103515245 + 12345;
    size_t length = (n % 50 == 7) ? 400'000 + seed % 1000 : seed % 3000;
    std::string line(length, '\0');
    for (size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    if (length > 0 && n % 5 == 0) line[length / 2] = '\r';
    bytes += line;
    bytes += (n % 3 == 0) ? "\r\n" : "\n";
    total += length;
    expected.push_back(std::move(line));
  }
  expected.emplace_back(100'000, 'z');  // the last line, without a line end
  bytes += expected.back();
  EXPECT_EQ(ReadAll(Write("big", bytes)), expected);
}

TEST_F(TextFileTest, ExistsOnlyForFilesThatAreNotDirectories) {
  EXPECT_TRUE(textfile::Exists(Write("present", "x")));
  EXPECT_TRUE(textfile::Exists(Write("empty", "")));
  EXPECT_FALSE(textfile::Exists(dir_ + "/absent"));
  EXPECT_FALSE(textfile::Exists(dir_));
  EXPECT_FALSE(textfile::Exists(""));
}

TEST_F(TextFileTest, FileThatCannotBeReadEndsTheProgram) {
  const std::string absent = dir_ + "/absent";
  EXPECT_EXIT(ReadAll(absent), ::testing::ExitedWithCode(1),
              "^error: cannot read " + absent + ": No such file or directory\n$");
  EXPECT_EXIT(ReadAll(dir_), ::testing::ExitedWithCode(1),
              "^error: cannot read " + dir_ + ": Is a directory\n$");
}


}  // namespace
