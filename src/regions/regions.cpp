// The regions step and the script writer.
//
// The map may say two things of one offset (a byte that both processors ran,
// an instruction whose operand bytes another instruction's start lies in).
// The reading kept is the one that starts instructions at the most logged
// opcodes. The map is taken in runs: bytes where an instruction may start,
// with fewer than four bytes between them, and room for the last one's
// instruction; between runs lie only bytes of data, taken many at a time. No
// instruction crosses from one run into the next, so each run is read on its
// own. It is read in file order first: code decoded from its first byte, each
// instruction at the widths logged at its first byte. That reading keeps every
// logged opcode unless the log is at odds with itself; only then is it taken
// back, and one pass from the run's end to its start, which knows for every
// offset the most opcodes that a reading of the rest can keep, chooses the
// reading that a second pass from the start follows.
#include "regions/regions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cerrno>
#include <cstring>

#include "cpu/SNES_cpu.h"
#include "description/script.h"
#include "io/console.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/outfile.h"
#include "gsu/gsu.h"
#include "regions/map.h"

namespace regions {
namespace {

enum : uint8_t { kSuperFxKind = 0, kBytesKind = 1, kCpuKind = 5 };
enum : uint8_t { kChooseData = 0, kChooseCpu = 1, kChooseGsu = 2 };
// Bytes where an instruction may start.
constexpr uint8_t kMayStart = kCpuCode | kGsuOpcode;
// No instruction of either processor is longer.
constexpr int32_t kLongest = 4;

// The choice made at each offset of the run by the pass from its end; kept
// between runs and calls, so that it costs no fresh pages.
std::vector<uint8_t> choice;

// The decoders' lengths, asked once for every opcode and kept in tables:
// 65816 lengths by widths and opcode (they do not depend on the operand
// bytes), whether a 65816 step may change the widths (REP and SEP); SuperFX
// lengths by opcode when the next byte pairs with nothing (stop), and which
// next bytes the step takes together with a byte one long on its own (a with
// byte and a to or from byte: both logged as opcodes, listed as one line).
struct Tlengths {
  std::array<std::array<uint8_t, 256>, 4> cpu;
  std::array<bool, 256> cpuSetsWidths;
  std::array<uint8_t, 256> gsu;
  std::array<bool, 256> gsuMayPair;
  std::array<std::bitset<256>, 256> gsuPairs;
};

const Tlengths& Lengths() {
  static const Tlengths lengths = [] {
    Tlengths t{};
    uint8_t state;
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
      for (unsigned widths = 0; widths < 4; ++widths) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(opcode), 0xFF, 0xFF, 0xFF};
        uint8_t m = static_cast<uint8_t>(widths >> 1), x = static_cast<uint8_t>(widths & 1);
        t.cpu[widths][opcode] = static_cast<uint8_t>(SNES_cpu::StepCpuInstruction(bytes, m, x));
        // With every bit of the operand set, a change from all 16-bit or all 8-bit shows.
        if ((widths == 0 || widths == 3) && m * 2u + x != widths) t.cpuSetsWidths[opcode] = true;
      }
      const uint8_t alone[3] = {static_cast<uint8_t>(opcode), 0x00, 0x00};
      t.gsu[opcode] = static_cast<uint8_t>(gsu::StepGsuInstruction(alone, state));
      if (t.gsu[opcode] != 1) continue;
      for (unsigned next = 0; next < 256; ++next) {
        const uint8_t two[3] = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(next), 0x00};
        if (gsu::StepGsuInstruction(two, state) == 2) t.gsuPairs[opcode].set(next);
      }
      t.gsuMayPair[opcode] = t.gsuPairs[opcode].any();
    }
    return t;
  }();
  return lengths;
}

int32_t CpuLength(const Tlengths& lengths, uint8_t flags, uint8_t opcode) {
  return lengths.cpu[((flags & kCpuM8) != 0 ? 2 : 0) + ((flags & kCpuX8) != 0 ? 1 : 0)][opcode];
}

// The length of the SuperFX instruction at bytes and whether it is a with
// byte taken together with the byte after it.
int32_t GsuLength(const Tlengths& lengths, const uint8_t* bytes, bool& pair) {
  pair = lengths.gsuMayPair[bytes[0]] && lengths.gsuPairs[bytes[0]][bytes[1]];
  return pair ? 2 : lengths.gsu[bytes[0]];
}

// The flags of offsets i to i + 3 in one word, offset i in the low byte;
// offsets at or past size read as 0.
uint32_t FourFlags(const uint8_t* map, int32_t i, int32_t size) {
  uint32_t w = 0;
  if (size - i >= 4) [[likely]] {
    std::memcpy(&w, map + i, 4);
  } else {
    for (int32_t k = 0; k < size - i; ++k) w |= static_cast<uint32_t>(map[i + k]) << (8 * k);
    return w;
  }
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}
constexpr uint32_t Each(uint8_t flags) { return flags * 0x01010101u; }
// The bytes of an instruction of length 0 to 4 after its first.
constexpr std::array<uint32_t, 5> kInside = {0, 0, 0x0000FF00u, 0x00FFFF00u, 0xFFFFFF00u};

void Widths(uint8_t flags, uint8_t& m, uint8_t& x) {
  m = (flags & kCpuM8) != 0 ? 1 : 0;
  x = (flags & kCpuX8) != 0 ? 1 : 0;
}

// Pass from the end of the run [start, end): best[i] is the most logged
// opcodes that a reading of offsets i to end - 1 keeps; only the next few
// are ever needed.
void ChooseReadings(const uint8_t* map, const uint8_t* rom, int32_t start, int32_t end) {
  const Tlengths& lengths = Lengths();
  if (choice.size() < static_cast<size_t>(end - start)) choice.resize(static_cast<size_t>(end - start));
  uint8_t* chosenAt = choice.data() - start;
  std::array<int32_t, 8> best{};
  auto at = [&best](int32_t i) -> int32_t& { return best[static_cast<size_t>(i) & 7]; };
  at(end) = 0;
  for (int32_t i = end - 1; i >= start; --i) {
    const uint8_t flags = map[i];
    int32_t value = at(i + 1);
    uint8_t chosen = kChooseData;
    if ((flags & kCpuCode) != 0) {
      const int32_t length = CpuLength(lengths, flags, rom[i]);
      bool allCode = i + length <= end;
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
      const int32_t length = GsuLength(lengths, rom + i, pair);
      if (i + length <= end) {
        const int32_t kept = 1 + (pair && (map[i + 1] & kGsuOpcode) != 0 ? 1 : 0) + at(i + length);
        if (kept >= value) {
          value = kept;
          chosen = kChooseGsu;
        }
      }
    }
    at(i) = value;
    chosenAt[i] = chosen;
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

// An offset as hexfmt::OffsetText shows it (at least six digits), written in
// place: the script's lines are made without an allocation each.
char* Offset6(char* p, int32_t offset) { return hexfmt::HexDigits(p, static_cast<uint32_t>(offset), 6); }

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
    text += hexfmt::OffsetText(conflicts.first[k]);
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

// The regions made so far: the last one grows while the next bytes belong to it.
struct Tbuilder {
  uint8_t m = 0, x = 0;       // the widths the listing tracks in the last 65816 region
  bool dataSeen = false;      // whether the last byte region holds bytes seen
};
Tbuilder built;

// Whether the last region ends at offset and is of kind.
bool Continues(int32_t offset, uint8_t kind) {
  const std::vector<script::Tscript_data>& table = script::scriptTable;
  return !table.empty() && table.back().end == offset && table.back().kind == kind;
}

void AddRegion(const script::Tscript_data& region, std::string_view note) {
  script::scriptTable.push_back(region);
  regionNotes.emplace_back(note);
}

// The first offset from `from` on, below `to`, whose flags masked by `mask`
// are not `want`; eight offsets a step where all eight agree.
int32_t SkipWhile(const uint8_t* map, int32_t from, int32_t to, uint8_t mask, uint8_t want) {
  const uint64_t masks = mask * 0x0101010101010101ull, wants = want * 0x0101010101010101ull;
  while (to - from >= 8) {
    uint64_t w;
    std::memcpy(&w, map + from, 8);
    if ((w & masks) != wants) break;
    from += 8;
  }
  while (from < to && (map[from] & mask) == want) ++from;
  return from;
}

// Bytes [from, to) as byte rows, those never seen in regions of their own.
void AddDataBytes(const uint8_t* map, int32_t from, int32_t to) {
  while (from < to) {
    const bool seen = (map[from] & kSeen) != 0;
    const int32_t next = SkipWhile(map, from + 1, to, kSeen, seen ? kSeen : 0);
    if (!Continues(from, kBytesKind) || built.dataSeen != seen) {
      AddRegion({from, from, kBytesKind, 16, 0, 0}, seen ? std::string_view() : unseenNote);
      built.dataSeen = seen;
    }
    script::scriptTable.back().end = next;
    from = next;
  }
}

// The common case of the reading in file order, taken many instructions at a
// time: SuperFX instructions that go on the SuperFX region ending at i, while
// nothing else is logged at their bytes. Returns where they stop; last is the
// last offset where an instruction may start.
int32_t PlainGsuInstructions(const Tlengths& lengths, const uint8_t* map, const uint8_t* rom, int32_t i,
                             int32_t end, int32_t& last) {
  while (i < end) {
    const uint8_t flags = map[i];
    if ((flags & (kGsuOpcode | kCpuOpcode | kCpuCode)) != kGsuOpcode) break;
    bool pair;
    const int32_t length = GsuLength(lengths, rom + i, pair);
    const uint32_t paired = pair ? uint32_t{kGsuOpcode} << 8 : 0;
    if (i + length > end ||
        (FourFlags(map, i, end) & kInside[length] & Each(kCpuOpcode | kCpuCode | kGsuOpcode) & ~paired) != 0) {
      break;
    }
    last = pair ? i + 1 : i;
    i += length;
  }
  return i;
}

// The same for 65816 instructions that go on the 65816 region ending at i at
// the widths logged at each, REP and SEP left to the general path.
int32_t PlainCpuInstructions(const Tlengths& lengths, const uint8_t* map, const uint8_t* rom, int32_t i,
                             int32_t end, int32_t& last) {
  const uint8_t widths = static_cast<uint8_t>((built.m != 0 ? kCpuM8 : 0) | (built.x != 0 ? kCpuX8 : 0));
  const auto& length = lengths.cpu[built.m * 2 + built.x];
  while (i < end) {
    const uint8_t flags = map[i];
    if ((flags & (kCpuCode | kCpuM8 | kCpuX8 | kGsuOpcode | kGsuCode)) != (kCpuCode | widths) ||
        lengths.cpuSetsWidths[rom[i]]) {
      break;
    }
    const int32_t n = length[rom[i]];
    const uint32_t inside = FourFlags(map, i, end) & kInside[n];
    if (i + n > end || (inside & Each(kCpuCode)) != (kInside[n] & Each(kCpuCode)) ||
        (inside & Each(kGsuOpcode | kCpuOpcode | kGsuCode)) != 0) {
      break;
    }
    last = i + n - 1;  // every byte of it is 65816 code
    i += n;
  }
  return i;
}

// Adds the run from start to end to the regions: as ChooseReadings chose, or,
// without its choices, in file order (at each offset an instruction of the
// first processor that can start there, SuperFX before 65816, else a byte of
// data). In file order the run's end is found on the way: end is given as the
// map's size, and set to the offset kLongest past the last one where an
// instruction may start, or left at the map's end. Returns the number of
// logged opcodes where no instruction starts. When the reading in file order
// keeps them all, no reading keeps more and the pass from the end would
// choose the same.
int32_t AddRun(const uint8_t* map, const uint8_t* rom, int32_t start, int32_t& runEnd, const uint8_t* chosenAt) {
  const Tlengths& lengths = Lengths();
  int32_t end = runEnd;  // a copy the compiler can keep in a register
  int32_t dropped = 0;
  int32_t last = start;  // the last offset so far where an instruction may start
  int32_t i = start;
  while (i < end) {
    if (chosenAt == nullptr) {
      if (i - last >= kLongest) {
        runEnd = i;
        break;
      }
      const int32_t from = i;
      if (Continues(i, kSuperFxKind)) {
        i = PlainGsuInstructions(lengths, map, rom, i, end, last);
      } else if (Continues(i, kCpuKind)) {
        i = PlainCpuInstructions(lengths, map, rom, i, end, last);
      }
      if (i != from) {
        script::scriptTable.back().end = i;
        continue;
      }
    }
    const uint8_t flags = map[i];
    const uint32_t four = FourFlags(map, i, end);
    int32_t length = 1;
    bool pair = false;
    uint8_t chosen = kChooseData;
    if (chosenAt != nullptr) {
      chosen = chosenAt[i];
      if (chosen == kChooseGsu) length = GsuLength(lengths, rom + i, pair);
    } else {
      if ((flags & kGsuOpcode) != 0) {
        length = GsuLength(lengths, rom + i, pair);
        if (i + length <= end) chosen = kChooseGsu;
      }
      if (chosen == kChooseData && (flags & kCpuCode) != 0) {
        const int32_t cpu = CpuLength(lengths, flags, rom[i]);
        const uint32_t code = kInside[cpu] & Each(kCpuCode);
        if (i + cpu <= end && (four & code) == code) chosen = kChooseCpu;
      }
    }
    switch (chosen) {
      case kChooseGsu: {
        if (!Continues(i, kSuperFxKind)) AddRegion({i, i, kSuperFxKind, 0, 0, 0}, {});
        if ((flags & (kCpuOpcode | kCpuCode)) != 0) CountConflict(i);
        // Only an instruction over what the log says of another is looked at byte by byte.
        const uint32_t paired = pair ? uint32_t{kGsuOpcode} << 8 : 0;
        if ((four & kInside[length] & Each(kCpuOpcode | kCpuCode | kGsuOpcode) & ~paired) != 0) {
          for (int32_t k = 1; k < length; ++k) {
            const uint8_t inside = map[i + k];
            const bool pairedOpcode = pair && k == 1;
            if ((inside & kCpuOpcode) != 0 || ((inside & kGsuOpcode) != 0 && !pairedOpcode)) ++dropped;
            if ((inside & (kCpuOpcode | kCpuCode)) != 0 || ((inside & kGsuOpcode) != 0 && !pairedOpcode)) {
              CountConflict(i + k);
            }
          }
        }
        break;
      }
      case kChooseCpu: {
        uint8_t loggedM, loggedX;
        Widths(flags, loggedM, loggedX);
        if (!Continues(i, kCpuKind) || loggedM != built.m || loggedX != built.x) {
          AddRegion({i, i, kCpuKind, 0, loggedM, loggedX}, {});
          built.m = loggedM;
          built.x = loggedX;
        }
        // The listing's own tracking of REP and SEP.
        length = lengths.cpuSetsWidths[rom[i]] ? SNES_cpu::StepCpuInstruction(rom + i, built.m, built.x)
                                               : lengths.cpu[built.m * 2 + built.x][rom[i]];
        if ((flags & kGsuOpcode) != 0 || BothProcessors(flags)) CountConflict(i);
        if ((four & kInside[length] & Each(kGsuOpcode | kCpuOpcode | kGsuCode)) != 0) {
          for (int32_t k = 1; k < length; ++k) {
            const uint8_t inside = map[i + k];
            if ((inside & (kGsuOpcode | kCpuOpcode)) != 0) ++dropped;
            if ((inside & (kGsuOpcode | kCpuOpcode)) != 0 || BothProcessors(inside)) CountConflict(i + k);
          }
        }
        break;
      }
      default:
        AddDataBytes(map, i, i + 1);
        if ((flags & (kGsuOpcode | kCpuOpcode)) != 0) ++dropped;
        if ((flags & (kGsuOpcode | kCpuOpcode | kCpuCode)) != 0) CountConflict(i);
        if ((flags & kMayStart) != 0) last = i;
        ++i;
        continue;
    }
    if (const uint32_t later = four & kInside[length] & Each(kMayStart); later != 0) {
      last = i + (std::bit_width(later) - 1) / 8;
    } else {
      last = i;  // where this instruction starts
    }
    i += length;
    script::scriptTable.back().end = i;
  }
  return dropped;
}

}  // namespace

void MakeRegions(int32_t size) {
  if (size < 0) size = 0;
  if (size > image::kImageSize) size = image::kImageSize;
  // Offsets that the map does not reach read as never seen.
  if (byteMap.size() < static_cast<size_t>(size)) byteMap.resize(static_cast<size_t>(size), 0);
  const uint8_t* map = byteMap.data();
  script::scriptTable.clear();
  regionNotes.clear();
  // Room for more regions than a map of this size usually makes: pages that
  // are never written cost nothing, and the tables are not copied as they grow.
  script::scriptTable.reserve(static_cast<size_t>(size) / 64 + 64);
  regionNotes.reserve(static_cast<size_t>(size) / 64 + 64);
  conflicts = Tconflicts{};
  int32_t i = 0;
  while (i < size) {
    const int32_t start = SkipWhile(map, i, size, kMayStart, 0);
    AddDataBytes(map, i, start);
    if (start == size) break;
    int32_t end = size;
    // The reading in file order first; where it leaves out a logged opcode,
    // what it added is taken back and the run read again as chosen.
    const size_t regionsBefore = script::scriptTable.size();
    const int32_t lastEnd = regionsBefore > 0 ? script::scriptTable.back().end : 0;
    const Tbuilder builtBefore = built;
    const uint32_t conflictsBefore = conflicts.count;
    if (AddRun(map, image::romImage, start, end, nullptr) > 0) {
      script::scriptTable.resize(regionsBefore);
      regionNotes.resize(regionsBefore);
      if (regionsBefore > 0) script::scriptTable.back().end = lastEnd;
      built = builtBefore;
      conflicts.count = conflictsBefore;
      if (conflicts.first.size() > conflictsBefore) conflicts.first.resize(conflictsBefore);
      ChooseReadings(map, image::romImage, start, end);
      AddRun(map, image::romImage, start, end, choice.data() - start);
    }
    i = end;
  }
  WarnConflicts();
}

Tregion_counts CountRegions() {
  Tregion_counts n;
  for (size_t k = 0; k < script::scriptTable.size(); ++k) {
    switch (script::scriptTable[k].kind) {
      case kSuperFxKind:
        ++n.superFx;
        break;
      case kCpuKind:
        ++n.cpu;
        break;
      default:
        ++n.data;
        if (k < regionNotes.size() && regionNotes[k] == unseenNote) ++n.unseen;
        break;
    }
  }
  return n;
}

std::string RegionCounts() {
  const Tregion_counts n = CountRegions();
  return std::to_string(n.superFx) + " SuperFX code, " + std::to_string(n.cpu) + " 65816 code, " +
         std::to_string(n.data) + " data regions (" + std::to_string(n.unseen) + " of them never seen)";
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
  outfile::WriteWholeFile(path, ScriptText(header), "cannot write script file \"" + path + "\"");
}

}  // namespace regions
