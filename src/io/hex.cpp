/*
 * Checking hexadecimal text is kept apart from converting it, since a 0 from HexToInt may be a
 * real zero or malformed text; ReadOptionHex converts only digits it has checked.
 */
#include "io/hex.h"

bool ReadsAsHexNumber(std::string_view text, std::string_view& digits) {
  if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  digits = text;
  return true;
}

int64_t HexToInt(std::string_view text) {
  if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return 0;
    }
    // Unsigned, so digits past the sixteenth push the oldest out at the top; 2AF builds up as 2,
    // 2A, 2AF.
    value = (value << 4) | digit;
  }
  return static_cast<int64_t>(value);
}

bool ReadOptionHex(std::string_view text, uint32_t& value) {
  // Only one marker is taken off: in $2AFh the h stays and fails the digit check.
  if (!text.empty() && text.front() == '$') {
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  } else if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Leading zeros are gone by now, so 0000000012 passes, and eight digits fit the 32-bit cast.
  if (text.size() > 8) return false;
  value = static_cast<uint32_t>(HexToInt(text));
  return true;
}
