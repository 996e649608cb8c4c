// The readers of symbol files. A file is read whole and each line recognised
// by its shape:
//   TYPE:ADDRESS[-END]:NAME[:COMMENT]    an emulator's label file (.mlb)
//   [SECTION]                            sections of a WLA-DX symbol file; only [labels] is read
//   BB:AAAA NAME  or  BBAAAA NAME        a bus address and a name (WLA-DX, bass, and the like)
//   NAME = VALUE, NAME equ VALUE         an assembler's definitions
//   constant NAME(VALUE)                 bass's definitions
// The names' texts stay in the file's text, which the store keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/console.h"
#include "io/crew.h"
#include "symbols/symbols.h"

namespace symbols {
namespace {

constexpr uint32_t kMostWarnings = 8;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads all of text as hexadecimal digits (1 to 8 of them).
bool ReadHex(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int v = HexValue(c);
    if (v < 0) return false;
    value = value << 4 | static_cast<uint32_t>(v);
  }
  return true;
}

// A definition's value: $hex, 0xhex, hex with a trailing h, or decimal.
bool ReadValue(std::string_view text, uint32_t& value) {
  if (text.size() > 1 && text[0] == '$') return ReadHex(text.substr(1), value);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ReadHex(text.substr(2), value);
  if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H') && IsDigit(text[0])) {
    return ReadHex(text.substr(0, text.size() - 1), value);
  }
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// Names of the other formats may also hold dots (a sublabel's "main.loop").
bool IsSymbolName(std::string_view name) {
  if (name.empty() || IsDigit(name[0]) || name[0] == '.') return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '@' && c != '.') return false;
  }
  return true;
}

// Memory types of the label file, long and short names, and where their
// offsets lie.
enum class Tplace : uint8_t { kRom, kWorkRam, kSaveRam, kRegister, kGsuRam };

struct Tmemory_type {
  std::string_view name;
  Tplace place;
};

constexpr std::array<Tmemory_type, 9> kMemoryTypes = {{
    {"SnesPrgRom", Tplace::kRom},
    {"PRG", Tplace::kRom},
    {"SnesWorkRam", Tplace::kWorkRam},
    {"WORK", Tplace::kWorkRam},
    {"SnesSaveRam", Tplace::kSaveRam},
    {"SAVE", Tplace::kSaveRam},
    {"SnesRegister", Tplace::kRegister},
    {"REG", Tplace::kRegister},
    {"GsuWorkRam", Tplace::kGsuRam},
}};

// The key of an offset into a memory, or kNoKey past its end; mapUsed is set
// where the key depends on the cartridge's map.
uint32_t KeyOfPlace(Tplace place, uint32_t offset, bool& mapUsed) {
  switch (place) {
    case Tplace::kRom:
      return offset + static_cast<uint32_t>(romBase) < 0x1000000 ? kRomKey | (offset + static_cast<uint32_t>(romBase))
                                                                 : kNoKey;
    case Tplace::kWorkRam:
      return offset < 0x20000 ? KeyOfBus(0x7E0000 + offset) : kNoKey;
    case Tplace::kSaveRam:
      mapUsed = true;
      if (map == cartmap::Tmap_kind::hirom) {
        // $20-$3F:6000-7FFF, 8 KiB a bank.
        return offset < 0x40000 ? (0x20 + (offset >> 13)) << 16 | (0x6000 + (offset & 0x1FFF)) : kNoKey;
      }
      // $70-$7D:0000-7FFF, 32 KiB a bank.
      return offset < 0x70000 ? (0x70 + (offset >> 15)) << 16 | (offset & 0x7FFF) : kNoKey;
    case Tplace::kRegister:
      // Bank $00 below $8000 is the same in every map.
      mapUsed = mapUsed || offset >= 0x8000;
      return offset < 0x10000 ? KeyOfBus(offset) : kNoKey;
    case Tplace::kGsuRam:
      return offset < 0x80000 ? 0x700000 + offset : kNoKey;
  }
  return kNoKey;
}

// Characters by class for the label-file lines read fast: what a hexadecimal
// digit is worth, and whether a character may begin or continue a name.
constexpr std::array<int8_t, 256> kHexOf = [] {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(HexValue(static_cast<char>(c)));
  return table;
}();
constexpr uint8_t kNameFirst = 1;
constexpr uint8_t kNameNext = 2;
constexpr std::array<uint8_t, 256> kCharClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (IsLetter(ch) || ch == '_' || ch == '@') {
      table[static_cast<size_t>(c)] = kNameFirst;
    } else if (IsDigit(ch)) {
      table[static_cast<size_t>(c)] = kNameNext;
    }
  }
  return table;
}();

enum class Tline_fault : uint8_t {
  kNone,
  kUnknown,     // none of the forms
  kBadName,     // the name has characters a name cannot have
  kLongName,    // longer than kLongestName
  kBadRange,    // an end before its start
  kPastEnd,     // an address past its memory or the bus
  kOtherType,   // a label-file line of a memory type that has no place here
};

const char* FaultText(Tline_fault fault) {
  switch (fault) {
    case Tline_fault::kUnknown: return "is none of the symbol forms (TYPE:ADDRESS:NAME, BB:AAAA NAME, NAME = VALUE)";
    case Tline_fault::kBadName: return "holds no name (letters, digits, _ and @, not a digit first)";
    case Tline_fault::kLongName: return "holds a name longer than 120 characters";
    case Tline_fault::kBadRange: return "has an address range that ends before it starts";
    case Tline_fault::kPastEnd: return "has an address past the end of its memory";
    default: break;
  }
  return "";
}

struct Treader {
  std::string_view file;
  Tformat format = Tformat::kAny;
  Tread_counts counts{};
  bool inSection = false;   // after a [SECTION] line
  bool inLabels = false;    // in [labels]
  const Tmemory_type* lastType = nullptr;  // the type of the last label-file line read fast
  bool mapUsed = false;     // a key was made through the cartridge's map

  Tline_fault Name(uint32_t key, uint32_t size, std::string_view name, std::string_view comment, bool labelRule) {
    if (!(labelRule ? IsLabelName(name) : IsSymbolName(name))) return Tline_fault::kBadName;
    if (name.size() > kLongestName) return Tline_fault::kLongName;
    if (key == kNoKey) return Tline_fault::kPastEnd;
    Keep(key, size, name.data(), comment.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(comment.size()));
    return Tline_fault::kNone;
  }

  // TYPE:ADDRESS[-END]:NAME[:COMMENT]; false when the line has not that shape.
  bool LabelLine(std::string_view line, Tline_fault& fault) {
    size_t i = 0;
    while (i < line.size() && IsLetter(line[i])) ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return false;
    const std::string_view type = line.substr(0, i);
    const size_t second = line.find(':', i + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view range = line.substr(i + 1, second - i - 1);
    const size_t dash = range.find('-');
    uint32_t start = 0;
    uint32_t end = 0;
    if (!ReadHex(range.substr(0, dash), start)) return false;
    if (dash != std::string_view::npos && !ReadHex(range.substr(dash + 1), end)) return false;
    if (dash == std::string_view::npos) end = start;

    std::string_view rest = line.substr(second + 1);
    const size_t third = rest.find(':');
    const std::string_view name = rest.substr(0, third);
    const std::string_view comment = third == std::string_view::npos ? std::string_view() : rest.substr(third + 1);
    const Tmemory_type* type_row = nullptr;
    for (const Tmemory_type& row : kMemoryTypes) {
      if (row.name == type) type_row = &row;
    }
    if (type_row == nullptr) {
      ++counts.otherTypes;
      return true;
    }
    // A line with a comment and no name names nothing.
    if (name.empty()) return true;
    if (end < start) {
      fault = Tline_fault::kBadRange;
      return true;
    }
    if (end - start >= kLargestSize) {
      fault = Tline_fault::kPastEnd;
      return true;
    }
    const uint32_t key = KeyOfPlace(type_row->place, start, mapUsed);
    if (KeyOfPlace(type_row->place, end, mapUsed) == kNoKey) {
      fault = Tline_fault::kPastEnd;
      return true;
    }
    fault = Name(key, end - start + 1, name, comment, true);
    return true;
  }

  // BB:AAAA NAME or ADDRESS NAME.
  bool AddressLine(std::string_view line, Tline_fault& fault) {
    size_t space = 0;
    while (space < line.size() && !IsSpace(line[space])) ++space;
    const std::string_view address = line.substr(0, space);
    const std::string_view name = Trim(line.substr(space));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return false;
    uint32_t bus = 0;
    const size_t colon = address.find(':');
    if (colon != std::string_view::npos) {
      uint32_t bank = 0;
      uint32_t low = 0;
      if (colon == 0 || colon > 2 || address.size() - colon - 1 > 4 || !ReadHex(address.substr(0, colon), bank) ||
          !ReadHex(address.substr(colon + 1), low)) {
        return false;
      }
      bus = bank << 16 | low;
    } else if (!ReadHex(address, bus)) {
      return false;
    }
    if (bus > 0xFFFFFF) {
      fault = Tline_fault::kPastEnd;
      return true;
    }
    mapUsed = true;
    fault = Name(KeyOfBus(bus), 1, name, {}, false);
    return true;
  }

  // NAME = VALUE, NAME equ VALUE, constant NAME(VALUE).
  bool DefinitionLine(std::string_view line, Tline_fault& fault) {
    std::string_view name;
    std::string_view value;
    if (line.size() > 9 && SameLetters(line.substr(0, 8), "constant") && IsSpace(line[8])) {
      const std::string_view rest = Trim(line.substr(9));
      const size_t open = rest.find('(');
      if (open == std::string_view::npos || rest.back() != ')') return false;
      name = Trim(rest.substr(0, open));
      value = Trim(rest.substr(open + 1, rest.size() - open - 2));
    } else {
      size_t end = 0;
      while (end < line.size() && !IsSpace(line[end]) && line[end] != '=') ++end;
      name = line.substr(0, end);
      std::string_view rest = Trim(line.substr(end));
      if (!rest.empty() && rest[0] == '=') {
        value = Trim(rest.substr(1));
      } else if (rest.size() > 4 && SameLetters(rest.substr(0, 3), "equ") && IsSpace(rest[3])) {
        value = Trim(rest.substr(4));
      } else {
        return false;
      }
    }
    uint32_t v = 0;
    if (name.empty() || !ReadValue(value, v)) return false;
    if (v > 0xFFFFFF) {
      fault = Tline_fault::kPastEnd;
      return true;
    }
    mapUsed = true;
    fault = Name(KeyOfBus(v), 1, name, {}, false);
    return true;
  }

  // The names read, handed to the store in batches, in the order of their
  // lines: small ones, since a text read in pieces has a reader for each,
  // all made at once in fresh memory just before they start.
  static constexpr size_t kBatch = 32;
  Theld_name batch[kBatch];
  size_t batched = 0;

  void Keep(uint32_t key, uint32_t size, const char* name, const char* comment, uint32_t nameLength,
            uint32_t commentLength) {
    batch[batched++] = Theld_name{key, size, name, comment, nameLength, commentLength};
    if (batched == kBatch) Flush();
    ++counts.names;
  }

  void Flush() {
    if (inPiece) {
      PutHeldNames(put, std::span<const Theld_name>(batch, batched), tally[sawSection ? 1 : 0]);
    } else {
      AddHeldNames(std::span<const Theld_name>(batch, batched));
    }
    batched = 0;
  }

  // --- A piece of a large text, read on a helper ---------------------------
  // Its names go to the store's room from `put` on. Its warnings are held for
  // the reader of the whole text, which alone knows the line numbers and the
  // count before the piece: the first ones before its first [SECTION] line
  // and the first ones from it on. A piece is read as if it began in
  // [labels] or before any section (the same for every line that is not a
  // section line); should it begin in another section, the whole text's
  // reader takes only what follows its first section line, and counts the
  // lines before that line as lines of another section.
  bool inPiece = false;
  Tput_place put{};
  // Its names before its first section line, and from it on.
  Tname_tally tally[2];
  struct Theld_warning {
    uint32_t line;
    Tline_fault fault;
  };
  Theld_warning held[2][kMostWarnings];
  uint32_t heldCount[2] = {};
  // Lines before the first section line that are neither empty nor a section line.
  uint32_t filledLines = 0;
  bool sawSection = false;
  // The piece as it stood at its first section line.
  struct Tmark {
    Tput_place put{};
    Tread_counts counts{};
    uint32_t filledLines = 0;
  } mark;

  void MarkSection() {
    if (!inPiece || sawSection) return;
    Flush();
    sawSection = true;
    mark = Tmark{put, counts, filledLines};
  }

  // "TYPE:" of the line before, for a compare in two loads: its first 8
  // bytes (masked to its length) and its last 8.
  uint64_t typeHead = 0;
  uint64_t typeHeadMask = 0;
  uint64_t typeTail = 0;
  size_t typeLength = 0;

  void SetLastType(const Tmemory_type* row) {
    lastType = row;
    char text[24] = {};
    unsigned char mask[8] = {};
    std::memcpy(text, row->name.data(), row->name.size());
    text[row->name.size()] = ':';
    typeLength = row->name.size() + 1;
    for (size_t i = 0; i < 8 && i < typeLength; ++i) mask[i] = 0xFF;
    std::memcpy(&typeHead, text, 8);
    std::memcpy(&typeHeadMask, mask, 8);
    typeHead &= typeHeadMask;
    std::memcpy(&typeTail, text + (typeLength > 8 ? typeLength - 8 : 0), 8);
  }

  bool SameTypeAsBefore(const char* p, const char* end) const {
    if (lastType == nullptr) return false;
    if (end - p >= 16) {
      uint64_t head;
      uint64_t tail;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + (typeLength > 8 ? typeLength - 8 : 0), 8);
      return (head & typeHeadMask) == typeHead && (typeLength <= 8 || tail == typeTail);
    }
    const std::string_view name = lastType->name;
    return static_cast<size_t>(end - p) > name.size() && std::string_view(p, name.size()) == name && p[name.size()] == ':';
  }

  // The end of the run of name characters from p.
  static const char* NameEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Letters of either case by their lower case; bytes from $80 on are negative and in no range.
      const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
      const __m128i digit =
          _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
      const __m128i mark = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('_')), _mm_cmpeq_epi8(c, _mm_set1_epi8('@')));
      const unsigned in = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark)));
      if (in != 0xFFFF) return p + __builtin_ctz(~in);
      p += 16;
    }
#endif
    while (p < end && kCharClass[static_cast<uint8_t>(*p)] != 0) ++p;
    return p;
  }

  // The usual label-file line read in one pass over its characters, for a
  // large file: returns the position past the line, or null where the line
  // is anything but a well-formed one of a known type (which Line then reads,
  // with its warning). A file's lines mostly share their type with the line
  // before, which is tried first.
  const char* FastLabelLine(const char* p, const char* end) {
    const Tmemory_type* row = lastType;
    if (SameTypeAsBefore(p, end)) {
      p += typeLength;
    } else {
      const char* type = p;
      while (p < end && IsLetter(*p)) ++p;
      if (p == type || p >= end || *p != ':') return nullptr;
      const std::string_view typeName(type, static_cast<size_t>(p - type));
      row = nullptr;
      for (const Tmemory_type& r : kMemoryTypes) {
        if (r.name == typeName) row = &r;
      }
      if (row == nullptr) return nullptr;
      SetLastType(row);
      ++p;
    }
    uint32_t start = 0;
    uint32_t last = 0;
    if (!FastHex(p, end, start)) return nullptr;
    last = start;
    if (p < end && *p == '-' && !FastHex(++p, end, last)) return nullptr;
    if (p >= end || *p != ':') return nullptr;
    const char* name = ++p;
    if (p >= end || kCharClass[static_cast<uint8_t>(*p)] != kNameFirst) return nullptr;
    p = NameEnd(p + 1, end);
    const size_t nameLength = static_cast<size_t>(p - name);
    const char* comment = p;
    size_t commentLength = 0;
    if (p < end && *p == ':') {
      const char* from = ++p;
      const void* eol = std::memchr(p, '\n', static_cast<size_t>(end - p));
      p = eol != nullptr ? static_cast<const char*>(eol) : end;
      const char* to = p;
      if (to > from && to[-1] == '\r') --to;
      while (to > from && IsSpace(to[-1])) --to;
      comment = from;
      commentLength = static_cast<size_t>(to - from);
    } else {
      if (p < end && *p == '\r') ++p;
      if (p < end && *p != '\n') return nullptr;
    }
    if (last < start || last - start >= kLargestSize || nameLength > kLongestName) return nullptr;
    uint32_t key;
    if (row->place == Tplace::kRom) {
      // The usual place, inline: a ROM offset.
      const uint32_t base = static_cast<uint32_t>(romBase);
      if (start + base >= 0x1000000 || last + base >= 0x1000000) return nullptr;
      key = kRomKey | (start + static_cast<uint32_t>(romBase));
    } else {
      key = KeyOfPlace(row->place, start, mapUsed);
      if (key == kNoKey || KeyOfPlace(row->place, last, mapUsed) == kNoKey) return nullptr;
    }
    Keep(key, last - start + 1, name, comment, static_cast<uint32_t>(nameLength), static_cast<uint32_t>(commentLength));
    return p < end ? p + 1 : p;
  }

  static bool FastHex(const char*& p, const char* end, uint32_t& value) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      // The digits found at once, and their value made from 8 bytes in a few
      // steps: no branch a digit, whose count varies from line to line.
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
      const __m128i digit =
          _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
      const __m128i letter =
          _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
      const unsigned hex = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
      const unsigned n = static_cast<unsigned>(__builtin_ctz(~hex));
      if (n == 0 || n > 8) return false;
      uint64_t x;
      std::memcpy(&x, p, 8);
      // The first digit the most significant, the last in the lowest byte.
      x = __builtin_bswap64(x) >> (8 * (8 - n));
      // '0'-'9' are $30-$39, 'A'-'F' $41-$46 and 'a'-'f' $61-$66: a letter's
      // low four bits and 9.
      x = (x & 0x0F0F0F0F0F0F0F0Fu) + ((x >> 6) & 0x0101010101010101u) * 9;
      x = (x | x >> 4) & 0x00FF00FF00FF00FFu;
      x = (x | x >> 8) & 0x0000FFFF0000FFFFu;
      value = static_cast<uint32_t>(x | x >> 16);
      p += n;
      return true;
    }
#endif
    const char* from = p;
    value = 0;
    for (int8_t v; p < end && (v = kHexOf[static_cast<uint8_t>(*p)]) >= 0; ++p) {
      value = value << 4 | static_cast<uint32_t>(v);
    }
    return p > from && p - from <= 8;
  }

  uint32_t lineNumber = 0;
  std::string quoted;

  void Start(std::string_view name, Tformat form) {
    file = name;
    format = form;
    quoted = "symbols file \"" + std::string(file) + "\"";
  }

  // Starts a text of about `bytes` bytes.
  void Begin(std::string_view name, Tformat form, size_t bytes) {
    Start(name, form);
    // Room for the names at once: a line that names something takes some 8 bytes at least.
    Expect(std::min<size_t>(bytes / 8 + 1, size_t{1} << 22));
  }

  // Reads the lines of a piece of the text, which ends at a line end (or at
  // the text's end). The pieces' texts stay where they are: names point into them.
  void Feed(std::string_view text) {
    const bool labelLines = format == Tformat::kAny || format == Tformat::kMlb;
    while (!text.empty()) {
      ++lineNumber;
      if (labelLines && (!inSection || inLabels)) {
        if (const char* next = FastLabelLine(text.data(), text.data() + text.size()); next != nullptr) {
          text.remove_prefix(static_cast<size_t>(next - text.data()));
          ++filledLines;
          continue;
        }
      }
      const void* found = std::memchr(text.data(), '\n', text.size());
      const size_t length =
          found == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(found) - text.data());
      std::string_view line = text.substr(0, length);
      text.remove_prefix(found == nullptr ? length : length + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const Tline_fault fault = Line(line);
      if (fault == Tline_fault::kNone) continue;
      ++counts.bad;
      if (inPiece) {
        uint32_t& count = heldCount[sawSection ? 1 : 0];
        if (count < kMostWarnings) held[sawSection ? 1 : 0][count++] = Theld_warning{lineNumber, fault};
      } else if (counts.bad <= kMostWarnings) {
        Warn(lineNumber, fault);
      }
    }
  }

  void Warn(uint32_t line, Tline_fault fault) const {
    console::Warning(quoted + ", line " + std::to_string(line) + " " + FaultText(fault) + "; it is skipped");
  }

  // Ends the text: the last names to the store, and the warnings of the counts.
  Tread_counts Finish() {
    Flush();
    if (counts.bad > kMostWarnings) {
      console::Warning(quoted + ": " + std::to_string(counts.bad - kMostWarnings) + " more lines skipped");
    }
    if (counts.otherTypes > 0) {
      console::Warning(quoted + ": " + std::to_string(counts.otherTypes) +
                       " lines of memory types that are not named in the listing (such as SnesSpcRam) skipped");
    }
    return counts;
  }

  Tline_fault Line(std::string_view line) {
    line = Trim(line);
    if (line.empty()) return Tline_fault::kNone;
    if (format == Tformat::kAny || format == Tformat::kWla) {
      if (line[0] == '[') {
        MarkSection();
        const size_t close = line.find(']');
        inSection = true;
        inLabels = close != std::string_view::npos && SameLetters(line.substr(1, close - 1), "labels");
        return Tline_fault::kNone;
      }
      ++filledLines;
      if (inSection && !inLabels) {
        ++counts.otherSections;
        return Tline_fault::kNone;
      }
    }
    if (line[0] == ';' || line[0] == '#' || line.substr(0, 2) == "//") return Tline_fault::kNone;
    Tline_fault fault = Tline_fault::kNone;
    if ((format == Tformat::kAny || format == Tformat::kMlb) && LabelLine(line, fault)) return fault;
    if (format == Tformat::kMlb) return Tline_fault::kUnknown;
    // Other forms end their lines with a comment.
    const size_t comment = std::min(line.find(';'), line.find("//"));
    line = Trim(line.substr(0, comment));
    if (line.empty()) return Tline_fault::kNone;
    if ((format == Tformat::kAny || format == Tformat::kDefinitions) && DefinitionLine(line, fault)) return fault;
    if ((format == Tformat::kAny || format == Tformat::kWla || format == Tformat::kAddress) &&
        AddressLine(line, fault)) {
      return fault;
    }
    return Tline_fault::kUnknown;
  }
};

struct Tformat_name {
  std::string_view name;
  Tformat format;
};

constexpr std::array<Tformat_name, 4> kFormatNames = {{
    {"mlb", Tformat::kMlb},
    {"wla", Tformat::kWla},
    {"bass", Tformat::kAddress},
    {"defs", Tformat::kDefinitions},
}};


}  // namespace

bool IsLabelName(std::string_view name) {
  if (name.empty() || IsDigit(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '@') return false;
  }
  return true;
}

std::string_view SplitFormat(std::string_view argument, Tformat& format) {
  format = Tformat::kAny;
  const size_t colon = argument.find(':');
  if (colon == std::string_view::npos) return argument;
  for (const Tformat_name& row : kFormatNames) {
    if (SameLetters(argument.substr(0, colon), row.name)) {
      format = row.format;
      return argument.substr(colon + 1);
    }
  }
  return argument;
}

namespace {

// Texts from this size on are read in pieces on the crew's helpers, if there
// are any: a piece then takes a few hundred microseconds to read, against
// some tens to hand it to a helper and back.
constexpr size_t kLeastPieced = size_t{256} << 10;
// And up to this size: the pieces' room, a name for each byte at most, is
// only reserved, but the system must lend it.
constexpr size_t kMostPieced = size_t{16} << 20;
// Regular files from this size on are mapped, where they may be (mayMapFiles):
// no copy, and no fresh memory to read them into.
constexpr size_t kLeastMapped = size_t{64} << 10;

// The line ends of a text.
size_t LineEnds(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  size_t count = 0;
#if defined(__SSE2__)
  // Byte counters in a register, summed before any can pass 255.
  while (end - p >= 16) {
    __m128i counters = _mm_setzero_si128();
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(c, _mm_set1_epi8('\n')));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

// A piece of a text that ends at a line end (or at the text's end), read on
// a helper. Its names go to the store's room from the place of its first
// line on: each piece counts its own lines for the pieces after it, and those
// of the pieces before it that are not counted yet (no piece waits for another).
constexpr size_t kUncounted = SIZE_MAX;

struct Tpiece {
  std::string_view text;
  std::atomic<size_t> lines{kUncounted};
  Tpiece* first = nullptr;  // the text's first piece
  size_t index = 0;         // of this one
  Tput_place room{};        // the room's first place
  Tput_place start{};       // where its names go
  Treader reader;

  size_t Lines() {
    size_t count = lines.load(std::memory_order_relaxed);
    if (count == kUncounted) {
      count = LineEnds(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
      lines.store(count, std::memory_order_relaxed);
    }
    return count;
  }
};

void ReadPiece(void* arg) {
  Tpiece& piece = *static_cast<Tpiece*>(arg);
  piece.Lines();
  size_t before = 0;
  for (size_t i = 0; i < piece.index; ++i) before += piece.first[i].Lines();
  piece.start = Tput_place{piece.room.entry + before, piece.room.comment + before};
  piece.reader.put = piece.start;
  piece.reader.Feed(piece.text);
  piece.reader.Flush();
}

// Gives the whole text's reader a piece's names, counts and warnings, as if
// it had read the piece's lines itself.
void TakePiece(Treader& whole, const Tpiece& piece) {
  const Treader& read = piece.reader;
  Tput_place from = piece.start;
  Tread_counts before{};
  unsigned firstGroup = 0;
  if (whole.inSection && !whole.inLabels) {
    // In another section: the piece's lines up to its first section line are
    // that section's; from that line on, it was read as the whole text's
    // reader reads it.
    whole.counts.otherSections += read.sawSection ? read.mark.filledLines : read.filledLines;
    if (!read.sawSection) {
      whole.lineNumber += read.lineNumber;
      return;
    }
    from = read.mark.put;
    before = read.mark.counts;
    firstGroup = 1;
  }
  if (read.sawSection) {
    if (firstGroup == 0) KeepPutNames(from, read.mark.put, read.tally[0]);
    KeepPutNames(read.mark.put, read.put, read.tally[1]);
  } else {
    KeepPutNames(from, read.put, read.tally[0]);
  }
  whole.counts.names += read.counts.names - before.names;
  whole.counts.otherTypes += read.counts.otherTypes - before.otherTypes;
  whole.counts.otherSections += read.counts.otherSections - before.otherSections;
  // The warnings in their order, while the whole text's first ones are not all said.
  const uint32_t firstBad = read.sawSection ? read.mark.counts.bad : read.counts.bad;
  const uint32_t bad[2] = {firstBad, read.counts.bad - firstBad};
  for (unsigned group = firstGroup; group < 2; ++group) {
    for (uint32_t k = 0; k < read.heldCount[group] && whole.counts.bad + k < kMostWarnings; ++k) {
      whole.Warn(whole.lineNumber + read.held[group][k].line, read.held[group][k].fault);
    }
    whole.counts.bad += bad[group];
  }
  if (read.sawSection) {
    whole.inSection = read.inSection;
    whole.inLabels = read.inLabels;
  }
  whole.lineNumber += read.lineNumber;
}

}  // namespace

namespace {

// A text's pieces: each ends at the first line end from its cut on.
struct Tpieces {
  std::unique_ptr<Tpiece[]> pieces;
  size_t count = 0;
};

// The first line start of text at or after offset `at` (its end where none is).
size_t LineStartFrom(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  if (at == 0 || text[at - 1] == '\n') return at;
  const size_t eol = text.find('\n', at);
  return eol == std::string_view::npos ? text.size() : eol + 1;
}

// This many pieces of a text, in order, to be read as that file's.
Tpieces MakePieces(size_t count, std::string_view file, Tformat format) {
  Tpieces made{std::unique_ptr<Tpiece[]>(new Tpiece[count]), count};
  for (size_t i = 0; i < count; ++i) {
    Tpiece& piece = made.pieces[i];
    piece.first = made.pieces.get();
    piece.index = i;
    piece.reader.file = file;
    piece.reader.format = format;
    piece.reader.inPiece = true;
  }
  return made;
}

Tpieces CutPieces(std::string_view text, std::string_view file, Tformat format, std::span<const size_t> cuts,
                  Tput_place room) {
  std::vector<size_t> borders{0};
  for (size_t cut : cuts) {
    const size_t at = LineStartFrom(text, cut);
    if (at > borders.back() && at < text.size()) borders.push_back(at);
  }
  borders.push_back(text.size());
  Tpieces cut = MakePieces(borders.size() - 1, file, format);
  for (size_t i = 0; i < cut.count; ++i) {
    cut.pieces[i].text = text.substr(borders[i], borders[i + 1] - borders[i]);
    cut.pieces[i].room = room;
  }
  return cut;
}

// The pieces' names, counts and warnings, as those of the whole text.
Tread_counts TakePieces(const Tpieces& cut, std::string_view file, Tformat format) {
  Treader whole;
  whole.Start(file, format);
  for (size_t i = 0; i < cut.count; ++i) TakePiece(whole, cut.pieces[i]);
  return whole.Finish();
}

// Cuts at these many equal shares of a text.
size_t EvenCuts(size_t bytes, size_t shares, size_t (&cuts)[crew::kMostAsked]) {
  shares = std::clamp<size_t>(shares, 1, crew::kMostAsked);
  for (size_t i = 1; i < shares; ++i) cuts[i - 1] = bytes / shares * i;
  return shares - 1;
}

}  // namespace

Tread_counts ReadTextInPieces(std::string_view text, std::string_view file, Tformat format,
                              std::span<const size_t> cuts) {
  // A name a line at most: room for as many names as the text has bytes
  // (untouched room costs nothing).
  const Tput_place room = MakeNameRoom(text.size() + 1);
  MakeNamesPresent(room);
  const Tpieces cut = CutPieces(text, file, format, cuts, room);
  for (size_t i = 1; i < cut.count; ++i) crew::Give(ReadPiece, &cut.pieces[i]);
  ReadPiece(&cut.pieces[0]);
  crew::WaitAll();
  return TakePieces(cut, file, format);
}

namespace {

// True for the sizes of texts read in pieces, where there are helpers.
bool PieceSized(size_t bytes) { return bytes >= kLeastPieced && bytes <= kMostPieced; }

// True when a text of this size is read in pieces.
bool ReadInPieces(size_t bytes) { return PieceSized(bytes) && crew::Helpers() > 0 && !crew::OnHelper(); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The first symbols file, read in pieces on the helpers while the run's
// thread loads the ROM, under the map and copier header guessed from the
// command line and the ROM file's size (see ReadAhead). The run's thread
// clears the store, gives the helpers their work, and adds the register
// names and makes the names' room (whose first touch of a huge page takes
// 0.5 ms or more here) while one helper opens, maps and cuts the file; all
// of them count the pieces' lines (making the file's pages present), then
// read the pieces once the room is made. From then on the store is the
// helpers' until the run joins them (WaitAhead).
struct Tahead {
  std::string argument;  // as ReadAhead was given it
  std::string path;
  Tformat format = Tformat::kAny;
  bool registers = false;
  cartmap::Tmap_kind map = cartmap::Tmap_kind::lorom;
  int32_t romBase = 0;
  bool given = false;     // work handed to the crew, not joined yet
  bool read = false;      // the pieces hold the file's names
  bool accepted = false;  // the guesses held (TakeAhead): ReadFile takes the pieces
  struct stat identity {};
  size_t size = 0;
  std::string_view text;
  Tpieces cut;
  size_t cuts[crew::kMostAsked] = {};
  Tput_place room{};
  std::atomic<bool> roomMade{false};    // the registers' names and the room are made
  std::atomic<bool> settled{false};     // the pieces are cut, or the helper has given up
  std::atomic<size_t> nextCount{0};     // the next piece whose lines to count
  std::atomic<size_t> counted{0};       // pieces whose lines are counted
  std::atomic<bool> allCounted{false};  // counted is the pieces' count
  std::atomic<size_t> next{0};          // the next piece to read
};
Tahead ahead;

// The most helpers that read a file ahead.
constexpr unsigned kAheadHelpers = 8;

// The register names, where asked, and the names' room past them with its
// first page present, made on the run's thread once the helpers are given
// their work: the room's first touch takes 0.5 ms or more, while the file is
// opened, mapped and its lines counted.
void MakeAheadRoom() {
  // The room first, so that the registers' names are its first (no heap room to grow and leave).
  const size_t registers = ahead.registers ? Registers().size() : 0;
  MakeNameRoom(registers + ahead.size + 1);
  if (ahead.registers) AddRegisters();
  ahead.room = MakeNameRoom(ahead.size + 1);
  MakeNamesPresent(ahead.room);
  crew::Raise(ahead.roomMade);
}

// The start of piece i: the first line start at or after its cut.
size_t PieceStart(size_t i) { return i == 0 ? 0 : LineStartFrom(ahead.text, ahead.cuts[i - 1]); }

// Counts the pieces' lines, then reads them, the pieces not yet taken one
// after another: on each helper, and on the run's thread once it comes to
// join them. A piece's text is found by the thread that counts it.
void ReadAheadPieces() {
  const size_t count = ahead.cut.count;
  for (size_t i = ahead.nextCount.fetch_add(1); i < count; i = ahead.nextCount.fetch_add(1)) {
    Tpiece& piece = ahead.cut.pieces[i];
    const size_t start = PieceStart(i);
    piece.text = ahead.text.substr(start, (i + 1 < count ? PieceStart(i + 1) : ahead.text.size()) - start);
    piece.Lines();
    if (ahead.counted.fetch_add(1, std::memory_order_acq_rel) + 1 == count) crew::Raise(ahead.allCounted);
  }
  // The room takes the run's thread milliseconds; a helper that counts may
  // lose its processor for as long.
  crew::AwaitRaised(ahead.roomMade);
  crew::AwaitRaised(ahead.allCounted);
  for (size_t i = ahead.next.fetch_add(1); i < count; i = ahead.next.fetch_add(1)) {
    ahead.cut.pieces[i].room = ahead.room;
    ReadPiece(&ahead.cut.pieces[i]);
  }
}

// On a helper: what ReadFile would do with the file, but for what is said and
// the names' keeping, if it is still the regular file of the size that the
// run's thread found. Only a regular file is opened (without waiting, in case
// it became a pipe since it was looked at).
void ReadFileAhead(void*) {
  const int fd = ::open(ahead.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const char* mapped = nullptr;
  if (fd >= 0) {
    if (::fstat(fd, &ahead.identity) == 0 && S_ISREG(ahead.identity.st_mode) &&
        static_cast<size_t>(ahead.identity.st_size) == ahead.size) {
      // Its pages are made present as the pieces' lines are counted, on every helper.
      mapped = MapTextFile(fd, ahead.size, false);
    }
    ::close(fd);
  }
  if (mapped != nullptr) {
    ahead.text = std::string_view(mapped, ahead.size);
    // More pieces than threads, so that one that starts late, or the run's
    // thread when it comes to join them, takes what is left.
    const size_t count = EvenCuts(ahead.size, 2 * (crew::Helpers() + 1), ahead.cuts) + 1;
    ahead.cut = MakePieces(count, ahead.path, ahead.format);
    ahead.read = true;
  }
  crew::Raise(ahead.settled);
  if (mapped != nullptr) ReadAheadPieces();
}

// On the other helpers, given at once with ReadFileAhead: a helper woken
// later, while the others work, was seen to wait for a processor they held
// for as long as the reading took; one that starts with them gets its own.
// On the run's thread, what is left when it comes to join them.
void JoinAheadPieces(void*) {
  crew::AwaitRaised(ahead.settled);
  if (ahead.read) ReadAheadPieces();
}

// Forgets what was read ahead (its names were put past the names kept, and
// are not kept).
void DropAhead() {
  ahead.cut = Tpieces{};
  ahead.read = false;
  ahead.accepted = false;
}

}  // namespace

void WaitAhead() {
  if (!ahead.given) return;
  JoinAheadPieces(nullptr);
  crew::WaitAll();
  ahead.given = false;
}

void ReadAhead(std::string_view argument, bool registers, cartmap::Tmap_kind guessedMap, int32_t guessedRomBase) {
  WaitAhead();
  DropAhead();
  if (!mayMapFiles || crew::Helpers() == 0 || crew::OnHelper()) return;
  ahead.argument = std::string(argument);
  ahead.path = std::string(SplitFormat(argument, ahead.format));
  struct stat st {};
  if (::stat(ahead.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !PieceSized(static_cast<size_t>(st.st_size))) {
    return;
  }
  ahead.size = static_cast<size_t>(st.st_size);
  ahead.registers = registers;
  ahead.map = guessedMap;
  ahead.romBase = guessedRomBase;
  // The keys are made under the guesses; the run's thread sets its own once
  // it has joined the helpers.
  map = guessedMap;
  romBase = guessedRomBase;
  ahead.text = {};
  ahead.nextCount.store(0, std::memory_order_relaxed);
  ahead.counted.store(0, std::memory_order_relaxed);
  ahead.allCounted.store(false, std::memory_order_relaxed);
  ahead.next.store(0, std::memory_order_relaxed);
  ahead.roomMade.store(false, std::memory_order_relaxed);
  ahead.settled.store(false, std::memory_order_relaxed);
  ahead.given = true;
  Clear();
  // Helpers of their own: the reading is what the run then waits for.
  crew::Widen(kAheadHelpers);
  crew::Give(ReadFileAhead, nullptr);
  for (unsigned h = 1; h < crew::Helpers(); ++h) crew::Give(JoinAheadPieces, nullptr);
  MakeAheadRoom();
}

bool TakeAhead(bool registers, cartmap::Tmap_kind actualMap, int32_t actualRomBase) {
  WaitAhead();
  bool mapUsed = false;
  for (size_t i = 0; i < ahead.cut.count; ++i) mapUsed = mapUsed || ahead.cut.pieces[i].reader.mapUsed;
  ahead.accepted = ahead.read && registers == ahead.registers && actualRomBase == ahead.romBase &&
                   (actualMap == ahead.map || !mapUsed);
  if (!ahead.accepted) DropAhead();
  return ahead.accepted;
}

Tread_counts ReadText(std::string_view text, std::string_view file, Tformat format) {
  const unsigned helpers = crew::Helpers();
  if (ReadInPieces(text.size())) {
    size_t cuts[crew::kMostAsked];
    const size_t count = EvenCuts(text.size(), helpers + 1, cuts);
    return ReadTextInPieces(text, file, format, std::span<const size_t>(cuts, count));
  }
  Treader reader;
  reader.Begin(file, format, text.size());
  reader.Feed(text);
  return reader.Finish();
}

bool ReadFile(std::string_view argument) {
  WaitAhead();
  Tformat format = Tformat::kAny;
  const std::string path(SplitFormat(argument, format));
  if (ahead.accepted && argument == ahead.argument) {
    // Read ahead: taken unless the file has changed since.
    struct stat now {};
    const bool same = ::stat(path.c_str(), &now) == 0 && SameFile(now, ahead.identity);
    if (same) TakePieces(ahead.cut, path, format);
    DropAhead();
    if (same) return true;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  }
  if (err != 0) {
    if (fd >= 0) ::close(fd);
    console::Error("cannot read symbols file \"" + path + "\": " + std::strerror(err));
    return false;
  }
  const size_t size = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  if (mayMapFiles && size >= kLeastMapped) {
    const char* const mapped = MapTextFile(fd, size, true);
    if (mapped != nullptr) {
      ::close(fd);
      ReadText(std::string_view(mapped, size), path, format);
      return true;
    }
  }
  // Else the file is read in blocks of 128 KiB into room on huge pages, and
  // each block's lines read while they are still in the cache. A file that
  // grew while read, or a pipe, goes on in a text of its own.
  Treader reader;
  reader.Begin(path, format, size);
  const size_t room = size > 0 ? size + 1 : 0;
  char* const buffer = room > 0 ? TakeTextRoom(room) : nullptr;
  constexpr size_t kPiece = size_t{128} << 10;
  size_t got = 0;
  size_t fed = 0;
  std::string streamed;
  for (;;) {
    char block[65536];
    char* const to = got < room ? buffer + got : block;
    const size_t want = got < room ? std::min(room - got, kPiece) : sizeof block;
    const ssize_t n = ::read(fd, to, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      console::Error("cannot read symbols file \"" + path + "\": " + std::strerror(err));
      return false;
    }
    if (n == 0) break;
    if (to == block) {
      streamed.append(block, static_cast<size_t>(n));
      continue;
    }
    got += static_cast<size_t>(n);
    // The whole lines read so far.
    const char* const from = buffer + fed;
    const void* last = ::memrchr(from, '\n', got - fed);
    if (last != nullptr) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(last) - from) + 1;
      reader.Feed(std::string_view(from, length));
      fed += length;
    }
  }
  ::close(fd);
  if (streamed.empty()) {
    reader.Feed(std::string_view(buffer + fed, got - fed));
  } else {
    if (got > fed) streamed.insert(0, buffer + fed, got - fed);
    char* const held = TakeTextRoom(streamed.size());
    std::memcpy(held, streamed.data(), streamed.size());
    reader.Feed(std::string_view(held, streamed.size()));
  }
  reader.Finish();
  return true;
}

}  // namespace symbols
