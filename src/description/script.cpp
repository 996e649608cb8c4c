// The script file reader: one region per CODE, DATA or SNES line.
#include <array>
#include <cstdint>
#include <string>

#include "description/script.h"
#include "description/textfile.h"
#include "io/args.h"
#include "io/console.h"
#include "io/hexfmt.h"

namespace script {
namespace {

// Columns are 1-based; a column past the end of the line holds no character.
char At(std::string_view line, size_t column) {
  return column >= 1 && column <= line.size() ? line[column - 1] : '\0';
}
bool Has(std::string_view line, size_t column) { return column >= 1 && column <= line.size(); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool IsDecimalDigit(std::string_view line, size_t column) {
  return Has(line, column) && line[column - 1] >= '0' && line[column - 1] <= '9';
}

// The record that the argument steps fill: the one ParseScriptKeyword has just added.
Tscript_data& Current() {
  if (scriptTable.empty()) scriptTable.push_back(Tscript_data{});
  return scriptTable.back();
}

// Reads a hexadecimal number from column c: spaces and NULs before it are
// passed over, then hexadecimal digits are collected and any other character
// is passed over, up to a space or the end of the line. Returns the low 32
// bits as a signed offset (the last eight digits: each digit shifts the ones
// before it up); `stop` is the column of that space, or the column after the
// last character.
int32_t ReadNumber(std::string_view line, size_t c, size_t& stop) {
  if (c == 0) c = 1;
  while (Has(line, c) && (line[c - 1] == ' ' || line[c - 1] == '\0')) ++c;
  uint32_t value = 0;
  for (; c <= line.size(); ++c) {
    const char ch = line[c - 1];
    if (ch == ' ') break;
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else {
      continue;
    }
    value = value << 4 | digit;
  }
  stop = c;
  return static_cast<int32_t>(value);
}

// Set when the line being read had its syntax error reported.
bool lineFaulty = false;

void SyntaxError() {
  console::Report("Script sytax error! Line " + std::to_string(scriptLine));
  lineFaulty = true;
}

// The line's first word as a message shows it: at most 24 characters, bytes
// that are not printable as \xNN.
std::string FirstWord(size_t column, std::string_view line) {
  std::string word;
  for (size_t c = column; Has(line, c) && line[c - 1] != ' ' && c < column + 24; ++c) {
    const auto ch = static_cast<unsigned char>(line[c - 1]);
    if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
      word.push_back(static_cast<char>(ch));
    } else {
      word += "\\x";
      word += hexfmt::HexText(ch, 2);
    }
  }
  return word;
}

void WarnUnknownKeyword(size_t column, std::string_view line) {
  console::Warning("script line " + std::to_string(scriptLine) + ": unknown keyword \"" +
                   FirstWord(column, line) + "\"; the line is ignored");
}

// A region line that names no byte to list, unless its fault was reported already.
void WarnIfEmpty(const Tscript_data& record) {
  if (lineFaulty || record.start < record.end) return;
  console::Warning("script line " + std::to_string(scriptLine) + ": region " + hexfmt::OffsetText(record.start) +
                   "-" + hexfmt::OffsetText(record.end) + " lists nothing");
}

// The value of every hexadecimal digit, and kNoDigit for any other byte: a
// script's thousands of numbers are read a table look-up a digit.
constexpr uint8_t kNoDigit = 0xFF;

constexpr std::array<uint8_t, 256> DigitValues() {
  std::array<uint8_t, 256> values{};
  for (unsigned c = 0; c < 256; ++c) {
    values[c] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
                : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                                       : kNoDigit;
  }
  return values;
}

constexpr std::array<uint8_t, 256> kDigitValues = DigitValues();

// Hexadecimal digits from line[i] on, as ReadNumber reads them; false when
// there is none there.
bool ReadDigits(std::string_view line, size_t& i, uint32_t& value) {
  const size_t first = i;
  value = 0;
  for (; i < line.size(); ++i) {
    const uint8_t digit = kDigitValues[static_cast<unsigned char>(line[i])];
    if (digit == kNoDigit) break;
    value = value << 4 | digit;
  }
  return i > first;
}

// The region line as a written script spells it, from its first column:
// "CODE S E", "DATA b S E", "DATA w S E", "DATA a S E" or "SNES mxMX S E",
// one blank between the parts and nothing but hexadecimal digits in the
// numbers. Read in one pass, with everything the steps below give such a line
// (the record, scriptColumn, the warning of an empty region); false for any
// other line, which is left to them. A script of thousands of regions is
// mostly such lines.
bool ReadUsualLine(std::string_view line) {
  if (line.size() < 8 || line[4] != ' ') return false;
  const std::string_view word = line.substr(0, 4);
  Tscript_data record{};
  size_t column = 0;  // scriptColumn as the steps leave it; 0: untouched
  size_t i = 5;       // the first number's first digit
  if (word == "CODE") {
  } else if (word == "DATA") {
    if (line[6] != ' ') return false;
    switch (line[5]) {
      case 'b': record.kind = 1; record.perRow = 16; break;
      case 'w': record.kind = 2; record.perRow = 16; break;
      case 'a': record.kind = 3; break;
      default: return false;
    }
    column = 7;
    i = 7;
  } else if (word == "SNES") {
    if (line.size() < 12 || line[5] != 'm' || line[6] != 'x' || line[9] != ' ') return false;
    const char m = line[7];
    const char x = line[8];
    if (m < '0' || m > '9' || x < '0' || x > '9') return false;
    record.kind = 5;
    record.mBit = static_cast<uint8_t>((m - '0') & 1);
    record.xBit = static_cast<uint8_t>((x - '0') & 1);
    column = 10;
    i = 10;
  } else {
    return false;
  }
  uint32_t start = 0;
  uint32_t end = 0;
  if (!ReadDigits(line, i, start) || i >= line.size() || line[i] != ' ') return false;
  ++i;
  if (!ReadDigits(line, i, end) || i != line.size()) return false;
  record.start = static_cast<int32_t>(start);
  record.end = static_cast<int32_t>(end);
  lineFaulty = false;
  if (column != 0) scriptColumn = column;
  scriptTable.push_back(record);
  WarnIfEmpty(scriptTable.back());
  return true;
}

}  // namespace

void LoadScriptFile(int argIndex) {
  scriptLine = 1;
  std::string_view name = args::Arg(argIndex);
  scriptTable.clear();
  if (!textfile::Exists(name)) {
    std::string text = "Script file \"";
    text.append(name);
    text.append("\" not found!");
    console::Report(text);
    textfile::ReportMissing("script file", name);
    return;
  }
  textfile::ReadLines(name, [](std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] != '/' && (i != 0 || !ReadUsualLine(line))) ParseScriptKeyword(i + 1, line);
    ++scriptLine;
  }, "script file");
  if (!scriptTable.empty()) scriptLoaded = 1;
}

void ParseScriptKeyword(size_t column, std::string_view line) {
  lineFaulty = false;
  if (column == 0 || column + 3 > line.size()) {  // no room for a keyword
    WarnUnknownKeyword(column, line);
    return;
  }
  char keyword[4];
  for (size_t k = 0; k < 4; ++k) keyword[k] = Upper(line[column - 1 + k]);
  std::string_view word(keyword, 4);
  if (word == "DATA" || word == "SNES") {
    scriptTable.push_back(Tscript_data{});
    ParseDataArgs(column + 4, line);
    WarnIfEmpty(scriptTable.back());
  } else if (word == "CODE") {
    scriptTable.push_back(Tscript_data{});
    ParseCodeArgs(column + 4, line);
    WarnIfEmpty(scriptTable.back());
  } else {
    WarnUnknownKeyword(column, line);
  }
}

void ParseDataArgs(size_t column, std::string_view line) {
  const size_t length = line.size();
  Tscript_data& record = Current();
  if (column >= length) {
    SyntaxError();
    return;
  }
  bool kindFound = false;
  for (size_t i = column; i <= length && !kindFound; ++i) {
    kindFound = true;
    switch (Lower(line[i - 1])) {
      case 'b':
        record.kind = 1;
        ParsePerRow(i + 1, line);
        break;
      case 'w':
        record.kind = 2;
        ParsePerRow(i + 1, line);
        break;
      case 'a':
        record.kind = 3;
        scriptColumn = i + 1;
        break;
      default:
        if (Lower(line[i - 1]) == 'm' && Lower(At(line, i + 1)) == 'x') {
          record.kind = 5;
          ParseMxBits(i + 2, line);
        } else {
          kindFound = false;
        }
    }
  }
  // Without a kind letter there is no telling where the numbers begin: the
  // line is reported and its record stays all zero.
  if (!kindFound) {
    SyntaxError();
    return;
  }
  size_t stop = 0;
  if (scriptColumn >= length) return;
  record.start = ReadNumber(line, scriptColumn, stop);
  if (stop >= length) return;
  record.end = ReadNumber(line, stop, stop);
}

void ParseCodeArgs(size_t column, std::string_view line) {
  Tscript_data& record = Current();
  size_t stop = 0;
  record.start = ReadNumber(line, column, stop);
  if (stop >= line.size()) return;
  record.end = ReadNumber(line, stop, stop);
}

void ParsePerRow(size_t column, std::string_view line) {
  Tscript_data& record = Current();
  record.perRow = 16;
  scriptColumn = column;
  if (!IsDecimalDigit(line, column)) return;
  record.perRow = static_cast<uint8_t>(line[column - 1] - '0');
  scriptColumn = column + 1;
  if (!IsDecimalDigit(line, column + 1)) return;
  record.perRow = static_cast<uint8_t>(record.perRow * 10 + (line[column] - '0'));
  scriptColumn = column + 2;
}

void ParseMxBits(size_t column, std::string_view line) {
  Tscript_data& record = Current();
  record.mBit = 0;
  record.xBit = 0;
  scriptColumn = column;
  if (!IsDecimalDigit(line, column)) return;
  record.mBit = static_cast<uint8_t>((line[column - 1] - '0') & 1);
  scriptColumn = column + 1;
  if (!IsDecimalDigit(line, column + 1)) return;
  record.xBit = static_cast<uint8_t>((line[column] - '0') & 1);
  scriptColumn = column + 2;
}

}  // namespace script
