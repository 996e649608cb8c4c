// The regions step and the script writer.
//
// The map may say two things of one offset (a byte that both processors ran,
// an instruction whose operand bytes another instruction's start lies in).
// The reading kept is the one that starts instructions at the most logged
// opcodes: found by one pass from the end of the file to its start, which
// knows for every offset the most opcodes that a reading of the rest can keep,
// and one pass from the start that follows the choices made and builds the
// regions. Without conflicts this is the plain reading in file order: code
// decoded from the first byte of each run, each instruction at the widths
// logged at its first byte.
#include "regions/regions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "cpu/SNES_cpu.h"
#include "description/script.h"
#include "driver/console.h"
#include "driver/hexfmt.h"
#include "driver/image.h"
#include "gsu/gsu.h"
#include "regions/map.h"

namespace regions {
namespace {

enum : uint8_t { kSuperFxKind = 0, kBytesKind = 1, kCpuKind = 5 };
enum : uint8_t { kChooseData = 0, kChooseCpu = 1, kChooseGsu = 2 };

// The choice made at each offset by the pass from the end; kept between calls
// so that a second run of the step costs no fresh pages.
std::vector<uint8_t> choice;

// The length of the SuperFX instruction at bytes and whether it is a with
// byte taken together with the to or from byte after it (both logged as
// opcodes, listed as one line).
int GsuLength(const uint8_t* bytes, bool& pair) {
  uint8_t state;
  const int length = gsu::StepGsuInstruction(bytes, state);
  pair = false;
  if (length == 2) {
    // The same byte followed by one that pairs with nothing (stop) shows
    // whether the second byte is an operand or an instruction of its own.
    const uint8_t alone[3] = {bytes[0], 0x00, 0x00};
    pair = gsu::StepGsuInstruction(alone, state) == 1;
  }
  return length;
}

void Widths(uint8_t flags, uint8_t& m, uint8_t& x) {
  m = (flags & kCpuM8) != 0 ? 1 : 0;
  x = (flags & kCpuX8) != 0 ? 1 : 0;
}

// Pass from the end: best[i] is the most logged opcodes that a reading of
// offsets i to size - 1 keeps; only the next five are ever needed.
void ChooseReadings(const uint8_t* map, const uint8_t* rom, int32_t size) {
  choice.resize(static_cast<size_t>(size));
  std::array<int32_t, 8> best{};
  auto at = [&best](int32_t i) -> int32_t& { return best[static_cast<size_t>(i) & 7]; };
  at(size) = 0;
  for (int32_t i = size - 1; i >= 0; --i) {
    const uint8_t flags = map[i];
    int32_t value = at(i + 1);
    uint8_t chosen = kChooseData;
    if ((flags & (kCpuCode | kGsuOpcode)) != 0) [[unlikely]] {
      if ((flags & kCpuCode) != 0) {
        uint8_t m, x;
        Widths(flags, m, x);
        const int32_t length = SNES_cpu::StepCpuInstruction(rom + i, m, x);
        bool allCode = i + length <= size;
        for (int32_t k = 1; allCode && k < length; ++k) allCode = (map[i + k] & kCpuCode) != 0;
        if (allCode) {
          const int32_t kept = ((flags & kCpuOpcode) != 0 ? 1 : 0) + at(i + length);
          if (kept >= value) {
            value = kept;
            chosen = kChooseCpu;
          }
        }
      }
      if ((flags & kGsuOpcode) != 0) {
        bool pair;
        const int32_t length = GsuLength(rom + i, pair);
        if (i + length <= size) {
          const int32_t kept = 1 + (pair && (map[i + 1] & kGsuOpcode) != 0 ? 1 : 0) + at(i + length);
          if (kept >= value) {
            value = kept;
            chosen = kChooseGsu;
          }
        }
      }
    }
    at(i) = value;
    choice[static_cast<size_t>(i)] = chosen;
  }
}

// The offsets whose logged reading the chosen one does not keep: a logged
// opcode where no instruction of its processor starts (the to or from byte
// that a with byte takes along excepted), a byte of 65816 code outside the
// 65816 instructions, a byte that both processors ran.
void CountConflict(int32_t offset) {
  if (conflicts.first.size() < kConflictsNamed) conflicts.first.push_back(offset);
  ++conflicts.count;
}

bool BothProcessors(uint8_t flags) {
  return (flags & (kGsuCode | kGsuOpcode)) != 0 && (flags & kCpuCode) != 0;
}

// An offset as the listing's file names show it: at least six hexadecimal digits.
char* Offset6(char* p, int32_t offset) {
  uint32_t v = static_cast<uint32_t>(offset);
  char digits[8];
  int n = 0;
  do {
    digits[n++] = hexfmt::kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  for (int i = n; i < 6; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

std::string OffsetText(int32_t offset) {
  char buffer[12];
  return std::string(buffer, Offset6(buffer, offset));
}

void WarnConflicts() {
  if (conflicts.count == 0 || !warnConflicts) return;
  std::string text = std::to_string(conflicts.count);
  text += conflicts.count == 1 ? " offset does" : " offsets do";
  text +=
      " not fit one reading of the log (code of both processors, an instruction over another's "
      "start, or code that no instruction can take); kept the reading with the most logged "
      "opcodes: ";
  for (size_t k = 0; k < conflicts.first.size(); ++k) {
    if (k > 0) text += ", ";
    text += OffsetText(conflicts.first[k]);
  }
  if (conflicts.count > conflicts.first.size()) {
    text += " and " + std::to_string(conflicts.count - conflicts.first.size()) + " more";
  }
  console::Warning(text);
}

// Comment text goes on one line of the script whatever it holds.
void AppendComment(std::string& out, std::string_view text) {
  out += "/ ";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  out += "\r\n";
}

}  // namespace

void MakeRegions(int32_t size) {
  if (size < 0) size = 0;
  if (size > image::kImageSize) size = image::kImageSize;
  // Offsets that the map does not reach read as never seen.
  if (byteMap.size() < static_cast<size_t>(size)) byteMap.resize(static_cast<size_t>(size), 0);
  const uint8_t* map = byteMap.data();
  const uint8_t* rom = image::romImage;
  script::scriptTable.clear();
  regionNotes.clear();
  conflicts = Tconflicts{};
  ChooseReadings(map, rom, size);

  std::vector<script::Tscript_data>& table = script::scriptTable;
  uint8_t m = 0, x = 0;          // the widths the listing tracks in the current 65816 region
  bool lastDataSeen = false;     // whether the current byte region holds bytes seen
  int32_t i = 0;
  while (i < size) {
    const uint8_t flags = map[i];
    script::Tscript_data* last = table.empty() ? nullptr : &table.back();
    const bool follows = last != nullptr && last->end == i;
    int32_t length = 1;
    switch (choice[static_cast<size_t>(i)]) {
      case kChooseGsu: {
        bool pair;
        length = GsuLength(rom + i, pair);
        if (!follows || last->kind != kSuperFxKind) {
          table.push_back({i, i, kSuperFxKind, 0, 0, 0});
          regionNotes.emplace_back();
        }
        if ((flags & (kCpuOpcode | kCpuCode)) != 0) CountConflict(i);
        for (int32_t k = 1; k < length; ++k) {
          const uint8_t inside = map[i + k];
          const bool pairedOpcode = pair && k == 1;
          if ((inside & (kCpuOpcode | kCpuCode)) != 0 || ((inside & kGsuOpcode) != 0 && !pairedOpcode)) {
            CountConflict(i + k);
          }
        }
        break;
      }
      case kChooseCpu: {
        uint8_t loggedM, loggedX;
        Widths(flags, loggedM, loggedX);
        if (!follows || last->kind != kCpuKind || loggedM != m || loggedX != x) {
          table.push_back({i, i, kCpuKind, 0, loggedM, loggedX});
          regionNotes.emplace_back();
          m = loggedM;
          x = loggedX;
        }
        length = SNES_cpu::StepCpuInstruction(rom + i, m, x);
        if ((flags & kGsuOpcode) != 0 || BothProcessors(flags)) CountConflict(i);
        for (int32_t k = 1; k < length; ++k) {
          const uint8_t inside = map[i + k];
          if ((inside & (kGsuOpcode | kCpuOpcode)) != 0 || BothProcessors(inside)) CountConflict(i + k);
        }
        break;
      }
      default: {
        const bool seen = (flags & kSeen) != 0;
        if (!follows || last->kind != kBytesKind || seen != lastDataSeen) {
          table.push_back({i, i, kBytesKind, 16, 0, 0});
          regionNotes.emplace_back(seen ? std::string_view() : unseenNote);
          lastDataSeen = seen;
        }
        if ((flags & (kGsuOpcode | kCpuOpcode | kCpuCode)) != 0) CountConflict(i);
        break;
      }
    }
    i += length;
    table.back().end = i;
  }
  WarnConflicts();
}

std::string RegionCounts() {
  size_t superFx = 0, cpu = 0, data = 0, unseen = 0;
  for (size_t k = 0; k < script::scriptTable.size(); ++k) {
    switch (script::scriptTable[k].kind) {
      case kSuperFxKind:
        ++superFx;
        break;
      case kCpuKind:
        ++cpu;
        break;
      default:
        ++data;
        if (k < regionNotes.size() && regionNotes[k] == unseenNote) ++unseen;
        break;
    }
  }
  return std::to_string(superFx) + " SuperFX code, " + std::to_string(cpu) + " 65816 code, " +
         std::to_string(data) + " data regions (" + std::to_string(unseen) + " of them never seen)";
}

std::string ScriptText(const std::vector<std::string>& header) {
  const std::vector<script::Tscript_data>& table = script::scriptTable;
  std::string out;
  out.reserve(table.size() * 28 + 256);
  for (const std::string& line : header) AppendComment(out, line);
  char buffer[64];
  for (size_t k = 0; k < table.size(); ++k) {
    if (k < regionNotes.size() && !regionNotes[k].empty()) AppendComment(out, regionNotes[k]);
    const script::Tscript_data& r = table[k];
    char* p = buffer;
    switch (r.kind) {
      case kSuperFxKind:
        p = hexfmt::Put(p, "CODE ", 5);
        break;
      case kCpuKind:
        p = hexfmt::Put(p, "SNES mx", 7);
        *p++ = static_cast<char>('0' + (r.mBit & 1));
        *p++ = static_cast<char>('0' + (r.xBit & 1));
        *p++ = ' ';
        break;
      default:
        // Only byte rows are made here; their count stays the default of 16.
        p = hexfmt::Put(p, "DATA b ", 7);
        break;
    }
    p = Offset6(p, r.start);
    *p++ = ' ';
    p = Offset6(p, r.end);
    *p++ = '\r';
    *p++ = '\n';
    out.append(buffer, p);
  }
  return out;
}

void WriteScriptFile(const std::string& path, const std::vector<std::string>& header) {
  const std::string text = ScriptText(header);
  const std::string what = "cannot write script file \"" + path + "\"";
  // Written beside its place and renamed into it, so that a failed write
  // leaves any older file of that name as it was.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) console::FailIo(what, errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  const char* p = text.data();
  size_t left = text.size();
  int err = 0;
  while (left > 0 && err == 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    console::FailIo(what, err);
  }
}

}  // namespace regions
