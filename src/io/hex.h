// The one reader of hexadecimal text: bare digits with an optional H suffix.
#pragma once
#include <cstdint>
#include <string_view>

// Malformed text gives 0; more than 16 digits keep the value of the last 16.
int64_t HexToInt(std::string_view text);

// The characters HexToInt reads as digits.
inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// True when HexToInt reads the text as a number rather than as malformed;
// digits are then the digits it reads (the text without its H suffix).
bool ReadsAsHexNumber(std::string_view text, std::string_view& digits);

// Reads a number as our own options take it: hexadecimal digits written bare
// (2AF), with an H suffix (2AFh), or after "$" or "0x" (which HexToInt reads
// as 0). At most 8 significant digits; true when the whole text is such a number.
bool ReadOptionHex(std::string_view text, uint32_t& value);
