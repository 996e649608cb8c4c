// Number formatting for listing lines and messages: digits come from a lookup
// table and are written straight into the caller's buffer, with no formatted
// print in the per-line path. Each routine returns the position past what it wrote.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "io/cartmap.h"

namespace hexfmt {

inline constexpr char kDigits[] = "0123456789ABCDEF";

// The two digits of every byte value, so a byte is one two-character copy.
struct Thex_pairs {
  char digits[256][2];
};

constexpr Thex_pairs MakeHexPairs() {
  Thex_pairs pairs{};
  for (unsigned v = 0; v < 256; ++v) {
    pairs.digits[v][0] = kDigits[v >> 4];
    pairs.digits[v][1] = kDigits[v & 15];
  }
  return pairs;
}

inline constexpr Thex_pairs kHexPairs = MakeHexPairs();

// Two upper-case hexadecimal digits of a byte.
inline char* Hex2(char* p, uint8_t v) {
  std::memcpy(p, kHexPairs.digits[v], 2);
  return p + 2;
}

// Four upper-case hexadecimal digits of a 16-bit value.
inline char* Hex4(char* p, uint16_t v) {
  p = Hex2(p, static_cast<uint8_t>(v >> 8));
  return Hex2(p, static_cast<uint8_t>(v));
}

// A decimal number without leading zeros.
inline char* Dec(char* p, uint64_t v) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Upper-case hexadecimal digits of a 32-bit value, at least minDigits of them
// (at most 8), written in place.
inline char* HexDigits(char* p, uint32_t v, int minDigits) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  for (int i = n; i < minDigits; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// The same as text, for messages and file names (not for listing lines).
inline std::string HexText(uint32_t v, int minDigits) {
  char text[8];
  return std::string(text, HexDigits(text, v, minDigits < 8 ? minDigits : 8));
}

// An offset as the listing file's name and the messages show it: at least 6 digits.
inline std::string OffsetText(int32_t offset) { return HexText(static_cast<uint32_t>(offset), 6); }

// Copies a text of known length.
inline char* Put(char* p, const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = s[i];
  return p + n;
}

}  // namespace hexfmt

namespace hexfmt {

// "$BB:AAAA" of a 24-bit bus address.
inline char* BusAddressColumn(char* p, uint32_t bus) {
  *p++ = '$';
  p = Hex2(p, static_cast<uint8_t>(bus >> 16));
  *p++ = ':';
  return Hex4(p, static_cast<uint16_t>(bus));
}

// The address column of 65816 lines and data rows: "$", bank, ":", address,
// with bank = bits 16-23 of the offset and address = $8000 + its low 15 bits;
// with a map chosen (--map), the offset's bus address under it.
inline char* CpuAddressColumn(char* p, int32_t offset) {
  if (cartmap::mapKind != cartmap::Tmap_kind::none) [[unlikely]] {
    return BusAddressColumn(p, cartmap::BusOf(offset));
  }
  uint32_t o = static_cast<uint32_t>(offset);
  *p++ = '$';
  p = Hex2(p, static_cast<uint8_t>(o >> 16));
  *p++ = ':';
  return Hex4(p, static_cast<uint16_t>((o & 0x7FFF) | 0x8000));
}

}  // namespace hexfmt
