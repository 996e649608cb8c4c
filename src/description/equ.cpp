// The EQU file reader: each label line gives a 16-bit value and its name.
#include <string>
#include <utility>

#include "description/equ.h"
#include "description/textfile.h"
#include "io/args.h"
#include "io/console.h"
#include "io/hex.h"

namespace equ {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

void SyntaxError() { console::Report("EQU syntax error! Line " + std::to_string(equLine)); }

// "<digits><bad character> is not a ... number!", the digits as written.
void NumberError(std::string_view digitsAndBad, std::string_view what) {
  std::string text(digitsAndBad);
  text.append(what);
  console::Report(text);
}

}  // namespace

void LoadEquFile(int argIndex) {
  std::string_view name = args::Arg(argIndex);
  if (!textfile::Exists(name)) {
    std::string text = "EQU file \"";
    text.append(name);
    text.append("\" not found!");
    console::Report(text);
    textfile::ReportMissing("EQU file", name);
    return;
  }
  equLoaded = 1;
  equLine = 1;
  ClearLabels();
  textfile::ReadLines(name, [](std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] != '/') ParseEquLine(i + 1, line);
    ++equLine;
  }, "EQU file");
}

void ParseEquLine(size_t column, std::string_view line) {
  const size_t length = line.size();
  if (column == 0 || column > length) {
    SyntaxError();
    return;
  }
  // Columns are 1-based: the character at column c is line[c - 1].
  const char first = line[column - 1];
  size_t stop = 0;  // column of the space or "=" that ended the value; 0 if none did
  uint16_t value = 0;
  if (first == '$') {
    size_t i = column + 1;
    for (; i <= length; ++i) {
      char c = line[i - 1];
      if (c == ' ' || c == '=') break;
      if (!IsHexDigit(c)) {
        NumberError(line.substr(column, i - column), " is not a hexadecimal number!");
        return;
      }
    }
    if (i <= length) stop = i;
    value = static_cast<uint16_t>(HexToInt(line.substr(column, i - column - 1)));
  } else if (IsDecimalDigit(first)) {
    // Taken modulo 65536 digit by digit, so a value of any length is read.
    uint32_t decimal = static_cast<uint32_t>(first - '0');
    size_t i = column + 1;
    for (; i <= length; ++i) {
      char c = line[i - 1];
      if (c == ' ' || c == '=') break;
      if (!IsDecimalDigit(c)) {
        NumberError(line.substr(column - 1, i - column + 1), " is not a decimal number!");
        return;
      }
      decimal = (decimal * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
    }
    if (i <= length) stop = i;
    value = static_cast<uint16_t>(decimal);
  } else {
    SyntaxError();
    return;
  }

  if (stop == 0) {
    SyntaxError();
    return;
  }
  size_t separator = stop;
  if (line[stop - 1] != '=') {
    size_t found = line.find('=', stop);
    if (found == std::string_view::npos) {
      SyntaxError();
      return;
    }
    separator = found + 1;
  }
  // At least two characters must follow the "=".
  if (separator + 2 > length) {
    SyntaxError();
    return;
  }

  std::string label;
  for (size_t i = separator + 1; i <= length; ++i) {
    char c = line[i - 1];
    if (c == '/') break;
    if (c != ' ') label.push_back(c);
  }
  AddLabel(value, std::move(label));
}

}  // namespace equ
