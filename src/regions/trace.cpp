// The trace as a whole: its entry points (the vectors, the SuperFX start
// points, the hand entries, a log's opcodes) in their order, what both
// processors' paths share, its warnings, and the notes that name the entry
// point that reached each code region first. The path rules of each
// processor are in trace_cpu.cpp and trace_gsu.cpp.
#include "regions/trace.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "description/script.h"
#include "io/console.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/trace_paths.h"

namespace trace {
using namespace paths;
namespace {

// Where the 65816 starts, by index into header::kVectors: reset in emulation
// mode; the native vectors; the emulation ones. Every vector begins with both
// widths 8-bit.
constexpr uint8_t kStartOrder[] = {5, 2, 3, 1, 0, 4, 6};

// Here i is a position in the start order, not an index into header::kVectors: 0 gives
// kVectors[5], 1 gives kVectors[2]. OriginText looks a kVector origin up through this same
// function, so such an origin has to hold the position too.
const header::Tvector& VectorEntry(uint32_t i) { return header::kVectors[kStartOrder[i]]; }

// A vector that a cartridge leaves unused holds $0000 or $FFFF.
bool IsUnusedVector(uint16_t address) { return address == 0x0000 || address == 0xFFFF; }

// Set by the first TraceCode and never cleared, so later runs in the same process reuse the
// actions already made.
bool actionsMade = false;

}  // namespace

namespace paths {

// The offset is stored only while the count is still 0, so it has a meaning only once the count is
// not 0. WarnAboutTrace therefore tests each count before it reads the matching offset.
void Count(uint32_t& count, int32_t& first, int32_t at) {
  if (count++ == 0) first = at;
}

// A negative offset stands for no place to report and is not counted.
void CountNoRom(int32_t from) {
  if (from >= 0) Count(counts.noRom, counts.firstNoRom, from);
}

// Records [start, end) as code reached from origin; an empty range is dropped. A piece that
// continues the last segment under the same origin extends it: 10 to 12 and then 12 to 15 leaves
// one segment, 10 to 15. Only the last segment is looked at, so pieces added out of file order
// stay apart until NoteOrigins sorts them.
void AddSegment(int32_t start, int32_t end, uint32_t origin) {
  if (end <= start) return;
  if (!segments.empty() && segments.back().end == start && segments.back().origin == origin) {
    segments.back().end = end;
    return;
  }
  segments.push_back(Tsegment{start, end, origin});
}

// Tells whether an instruction of length bytes fits below limit without running into code. The
// loop starts at 1 because the first byte is Open's to judge. With length 3 at offset 100, a limit
// of 102 fails (103 > 102), while a limit of 103 passes on to test bytes 101 and 102.
bool Free(int32_t at, int length, int32_t limit) {
  if (at + length > limit) {
    // Only a limit at the end of the map counts as running off the file; a path that meets a
    // nearer limit ends without a count.
    if (limit >= mapSize) Count(counts.offTheEnd, counts.firstOffTheEnd, at);
    return false;
  }
  for (int i = 1; i < length; ++i) {
    if ((map[at + i] & (regions::kCpuCode | regions::kGsuCode)) != 0) {
      Count(counts.overlaps, counts.firstOverlap, at);
      return false;
    }
  }
  return true;
}

// True only if the byte at this offset is not code yet, so a path may go on there. Every other
// case ends the path, and the flags merely decide what is counted. An offset at or past the limit
// is refused before the map is read, but a negative one is not tested, so callers must pass 0 or
// more.
bool Open(int32_t at, int32_t limit, uint8_t opcodeFlag, uint8_t widths) {
  if (at >= limit) {
    if (limit >= mapSize) Count(counts.offTheEnd, counts.firstOffTheEnd, at);
    return false;
  }
  const uint8_t flags = map[at];
  if ((flags & (regions::kCpuCode | regions::kGsuCode)) == 0) return true;
  // Code without the caller's opcode flag is either the inside of an instruction or the other
  // processor's code. An opcode of the caller's own kind is an ordinary meeting of two paths and
  // goes uncounted, unless it is 65816 code with different widths. For SuperFX callers the widths
  // argument has no effect.
  if ((flags & opcodeFlag) == 0) {
    Count(counts.overlaps, counts.firstOverlap, at);
  } else if (opcodeFlag == regions::kCpuOpcode && (flags & (regions::kCpuM8 | regions::kCpuX8)) != widths) {
    Count(counts.otherWidths, counts.firstOtherWidths, at);
  }
  return false;
}

// The returned index is also a rank: NoteOrigins names the lowest one that touches a region, so
// the order of these calls decides which entry point gets the credit. What index means depends on
// kind: a place in startPoints or handEntries, or the offset of the stop for a restart.
uint32_t AddOrigin(OriginKind kind, uint32_t index) {
  origins.push_back(Torigin{kind, index});
  return static_cast<uint32_t>(origins.size() - 1);
}

}  // namespace paths

namespace {

// Reads startPoints and handEntries by the stored index, so both lists must stay as they were
// during the trace until the notes are written.
std::string OriginText(const Torigin& origin) {
  switch (origin.kind) {
    case OriginKind::kVector:
      return VectorEntry(origin.index).name;
    case OriginKind::kStartPoint:
      return "SuperFX start point found at offset " + hexfmt::OffsetText(startPoints[origin.index].foundAt);
    case OriginKind::kHand: {
      const Thand_entry& e = handEntries[origin.index];
      std::string text = "hand entry ";
      text += e.processor == Processor::kCpu ? "cpu:" : "gsu:";
      text += header::Hex(static_cast<uint32_t>(e.offset), 1);
      if (e.processor == Processor::kCpu) {
        text += ":mx";
        // The bits become digits: mBit 1 and xBit 0 give ":mx10".
        text += static_cast<char>('0' + e.mBit);
        text += static_cast<char>('0' + e.xBit);
      }
      return text;
    }
    case OriginKind::kLog:
      return "an opcode of the log";
    case OriginKind::kRestart:
      return "a restart after the stop at offset " + hexfmt::OffsetText(static_cast<int32_t>(origin.index));
  }
  return "";
}

std::string CountText(uint32_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

void WarnAboutTrace(const std::string& notFollowed) {
  if (!notFollowed.empty()) console::Warning("vectors not followed: " + notFollowed);
  const Tcounts& c = counts;
  if (c.otherWidths != 0) {
    console::Warning("65816 code was reached again with other widths " +
                     CountText(c.otherWidths, "time", "times") + " (first at offset " +
                     hexfmt::OffsetText(c.firstOtherWidths) + "); it keeps the widths that reached it first");
  }
  if (c.overlaps != 0) {
    console::Warning(CountText(c.overlaps, "path stops", "paths stop") +
                     " where the next instruction would overlap code already traced (first at offset " +
                     hexfmt::OffsetText(c.firstOverlap) + ")");
  }
  if (c.offTheEnd != 0) {
    console::Warning(CountText(c.offTheEnd, "path runs", "paths run") + " off the end of the file (first at offset " +
                     hexfmt::OffsetText(c.firstOffTheEnd) + ")");
  }
  if (c.noRom != 0) {
    console::Warning(CountText(c.noRom, "jump, call or branch leads", "jumps, calls or branches lead") +
                     " to no ROM of the file and " + (c.noRom == 1 ? "is" : "are") +
                     " not followed (first from offset " + hexfmt::OffsetText(c.firstNoRom) + ")");
  }
  if (c.uncopiedRam != 0) {
    console::Warning(CountText(c.uncopiedRam, "jump or call into RAM", "jumps or calls into RAM") +
                     " that no block move of known operands filled " + (c.uncopiedRam == 1 ? "is" : "are") +
                     " not followed (first from offset " + hexfmt::OffsetText(c.firstUncopiedRam) + ")");
  }
  if (c.unknownStarts != 0) {
    console::Warning("no SuperFX start point from " + CountText(c.unknownStarts, "store", "stores") +
                     " to R15 ($301F) of a value or program bank not known on the path (first at offset " +
                     hexfmt::OffsetText(c.firstUnknownStart) + "); such start points can be given with --entry gsu:OFFSET");
  }
}

}  // namespace

// Rebuilds the map and all trace state from nothing. The 65816 goes first, since the SuperFX start
// points come from stores on its paths and are checked against the code it marked. Within each
// processor the log's opcodes come after the hand entries, so they only fill what those left open.
void TraceCode(int32_t size, bool withLog) {
  if (!actionsMade) {
    MakeCpuActions();
    MakeGsuActions();
    actionsMade = true;
  }
  // Held between 0 and the image's size: a size of 100 with a romSize of 80 gives 80, and a
  // negative size gives 0, which leaves every loop over the map empty.
  mapSize = std::max<int32_t>(0, std::min(size, image::romSize));
  haveLog = withLog;
  logMap.clear();
  if (withLog) {
    // The log is moved out before byteMap is zeroed below. The resize pads a short log with 0,
    // that is, no flags, so the loops can index it at any offset below mapSize.
    logMap.swap(regions::byteMap);
    logMap.resize(static_cast<size_t>(mapSize), 0);
  }
  regions::byteMap.assign(static_cast<size_t>(mapSize), 0);
  // Taken after the assign, which may move the storage. byteMap must not be resized while paths
  // still write through this pointer.
  map = regions::byteMap.data();
  counts = Tcounts{};
  ResetCpu();
  ResetGsu();
  segments.clear();
  origins.clear();

  // 65816: the vectors, the hand entries, the log's opcodes.
  const header::Tinternal_header h = header::FindInternalHeader();
  std::string notFollowed;
  // Each set bit is one check passed. A weak header only causes the warning; its vectors are still
  // followed.
  if (h.offset >= 0 && std::popcount(h.checks) < 2) {
    console::Warning("the internal header at file offset " + hexfmt::OffsetText(h.offset) +
                     " passes only 1 of 3 checks: its vectors may lead to no code");
  }
  // Vectors into RAM wait for the copies that the other paths make.
  std::vector<uint32_t> ramVectors;
  const auto notFollowedVector = [&notFollowed](uint32_t i) {
    const uint16_t address = header::HeaderWord(VectorEntry(i).address);
    if (!notFollowed.empty()) notFollowed += ", ";
    notFollowed += std::string(VectorEntry(i).name) + " " + header::AddressText(0, address) + " (" +
                   header::Where(0, address) + ")";
  };
  unusedVectors.clear();
  if (h.offset >= 0) {
    std::vector<const header::Tvector*> unused;
    for (uint32_t i = 0; i < std::size(kStartOrder); ++i) {
      const header::Tvector& v = VectorEntry(i);
      const uint16_t address = header::HeaderWord(v.address);
      if (IsUnusedVector(address)) {
        unused.push_back(&v);
        continue;
      }
      uint32_t wram;
      if (header::IsWorkRam(0, address, wram)) {
        ramVectors.push_back(i);
        continue;
      }
      if (!StartCpuVector(i, v.emulation, address)) notFollowedVector(i);
    }
    // In the order the cartridge lists them, as --info does.
    std::sort(unused.begin(), unused.end(),
              [](const header::Tvector* a, const header::Tvector* b) { return a->address < b->address; });
    for (const header::Tvector* v : unused) unusedVectors.emplace_back(v->infoName);
  } else if (mapSize > 0) {
    console::Warning("no internal header found: no vectors to follow; starting points can be given with --entry");
  }
  // Shared by the hand entries of both processors, so that one warning covers them all.
  uint32_t outside = 0;
  int32_t firstOutside = 0;
  for (uint32_t i = 0; i < handEntries.size(); ++i) {
    const Thand_entry& e = handEntries[i];
    if (e.processor != Processor::kCpu) continue;
    // The right side runs only if the start failed, so outside counts failures alone, and the old
    // value 0 picks out the first. The origin is added before the attempt; a failed entry leaves
    // one that no segment uses.
    if (!StartCpuAt(AddOrigin(OriginKind::kHand, i), e.mBit, e.xBit, e.offset) && outside++ == 0) {
      firstOutside = e.offset;
    }
  }
  if (withLog) {
    const uint32_t origin = AddOrigin(OriginKind::kLog, 0);
    for (int32_t at = 0; at < mapSize; ++at) {
      const uint8_t flags = logMap[static_cast<size_t>(at)];
      // The map is read afresh at each offset because a path just started may have marked the
      // opcodes that follow. If a start at 200 makes code up to 240, the logged opcodes before 240
      // start nothing.
      if ((flags & regions::kCpuOpcode) == 0 || (map[at] & (regions::kCpuCode | regions::kGsuCode)) != 0) continue;
      StartCpuAt(origin, (flags & regions::kCpuM8) != 0, (flags & regions::kCpuX8) != 0, at);
    }
  }
  // Jumps into RAM whose copy a later path made.
  FollowDeferredJumps();
  // Second and last attempt for these vectors, after the deferred jumps have run; one that fails
  // now joins the same list as the others.
  for (uint32_t i : ramVectors) {
    const header::Tvector& v = VectorEntry(i);
    if (!StartCpuVector(i, v.emulation, header::HeaderWord(v.address))) notFollowedVector(i);
  }

  // SuperFX: the start points found, the hand entries, the log's opcodes.
  uint32_t onOtherCode = 0;
  uint32_t firstOnOtherCode = 0;
  for (uint32_t i = 0; i < startPoints.size(); ++i) {
    const Tstart_point& s = startPoints[i];
    if (s.offset < 0 || s.offset >= mapSize) {
      console::Warning("SuperFX start point " + header::AddressText(s.bank, s.address) + " found at offset " +
                       hexfmt::OffsetText(s.foundAt) + " lies outside the file; not followed");
      continue;
    }
    // Caught here so that these start points get a warning of their own that names both the target
    // and the place where it was found.
    if ((map[s.offset] & regions::kCpuCode) != 0) {
      if (onOtherCode++ == 0) firstOnOtherCode = i;
      continue;
    }
    StartGsu(AddOrigin(OriginKind::kStartPoint, i), s.bank, s.address, s.offset);
  }
  if (onOtherCode != 0) {
    const Tstart_point& s = startPoints[firstOnOtherCode];
    console::Warning(CountText(onOtherCode, "SuperFX start point lands", "SuperFX start points land") +
                     " on 65816 code and " + (onOtherCode == 1 ? "is" : "are") + " not followed (first " +
                     header::AddressText(s.bank, s.address) + " at offset " + hexfmt::OffsetText(s.offset) +
                     ", found at offset " + hexfmt::OffsetText(s.foundAt) + ")");
  }
  for (uint32_t i = 0; i < handEntries.size(); ++i) {
    const Thand_entry& e = handEntries[i];
    if (e.processor != Processor::kGsu) continue;
    if (e.offset < 0 || e.offset >= mapSize) {
      if (outside++ == 0) firstOutside = e.offset;
      continue;
    }
    uint8_t bank;
    uint16_t address;
    // A hand entry gives only a file offset, while StartGsu also takes a bank and address, so they
    // are derived from it.
    header::GsuAddressOf(e.offset, bank, address);
    StartGsu(AddOrigin(OriginKind::kHand, i), bank, address, e.offset);
  }
  if (withLog) {
    const uint32_t origin = AddOrigin(OriginKind::kLog, 0);
    for (int32_t at = 0; at < mapSize; ++at) {
      if ((logMap[static_cast<size_t>(at)] & regions::kGsuOpcode) == 0 ||
          (map[at] & (regions::kCpuCode | regions::kGsuCode)) != 0) {
        continue;
      }
      uint8_t bank;
      uint16_t address;
      header::GsuAddressOf(at, bank, address);
      StartGsu(origin, bank, address, at);
    }
    // Bytes that no path made code keep what the log saw.
    for (int32_t at = 0; at < mapSize; ++at) {
      // Must come after the last start: code flags copied in earlier would make Open and Free turn
      // paths away. Bytes that the trace made code keep the trace's reading, even where the log
      // differs.
      if ((map[at] & (regions::kCpuCode | regions::kGsuCode)) == 0) map[at] = logMap[static_cast<size_t>(at)];
    }
    // Swapping with a temporary frees the log's memory at once; clear() would keep the capacity.
    regions::Tbyte_map().swap(logMap);
  }
  if (outside != 0) {
    console::Warning(CountText(outside, "entry lies", "entries lie") + " outside the file and " +
                     (outside == 1 ? "is" : "are") + " not followed (first at offset " +
                     hexfmt::OffsetText(firstOutside) + ")");
  }
  WarnAboutTrace(notFollowed);
}

// Needs the segments and origins of the last TraceCode and a scriptTable already filled in file
// order, because first only moves forward. Sorting the segments loses the order in which they were
// found, but each origin's index still holds it.
void NoteOrigins() {
  std::sort(segments.begin(), segments.end(),
            [](const Tsegment& a, const Tsegment& b) { return a.start < b.start; });
  regions::regionNotes.resize(script::scriptTable.size());
  size_t first = 0;
  std::vector<uint32_t> restarts;
  for (size_t i = 0; i < script::scriptTable.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    if (r.kind != 0 && r.kind != 5) continue;
    while (first < segments.size() && segments[first].end <= r.start) ++first;
    uint32_t best = UINT32_MAX;
    restarts.clear();
    // k runs ahead while first stays, because one segment can span several regions: a segment from
    // 100 to 200 counts for a region ending at 150 and again for the one starting there.
    for (size_t k = first; k < segments.size() && segments[k].start < r.end; ++k) {
      best = std::min(best, segments[k].origin);
      if (origins[segments[k].origin].kind == OriginKind::kRestart) restarts.push_back(segments[k].origin);
    }
    // A region that no segment touches keeps its note unchanged.
    if (best == UINT32_MAX) continue;
    std::string& note = regions::regionNotes[i];
    if (!note.empty()) note += "; ";
    note += "reached first from " + OriginText(origins[best]);
    // Code that only restarts after stop reach is said to be so, even where
    // an entry point reached the region first.
    std::sort(restarts.begin(), restarts.end());
    restarts.erase(std::unique(restarts.begin(), restarts.end()), restarts.end());
    restarts.erase(std::remove(restarts.begin(), restarts.end(), best), restarts.end());
    if (restarts.size() == 1) {
      note += "; also by " + OriginText(origins[restarts[0]]);
    } else if (restarts.size() > 1) {
      // The first here is the restart that was added earliest, which need not be the one with the
      // lowest offset.
      note += "; also by " + std::to_string(restarts.size()) + " restarts after stop, the first after the stop at offset " +
              hexfmt::OffsetText(static_cast<int32_t>(origins[restarts[0]].index));
    }
  }
}

}  // namespace trace
