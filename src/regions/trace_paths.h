// What the tracer's 65816 rules (trace_cpu.cpp) and SuperFX rules
// (trace_gsu.cpp) share with the trace as a whole (trace.cpp): the byte map
// the paths fill, whether an instruction may go at an offset, the runs of
// code each path claimed and the entry points they began at. For those three
// files only; the tracer's users include regions/trace.h.
#pragma once
#include <cstdint>
#include <vector>

#include "regions/map.h"
#include "regions/trace.h"

namespace trace::paths {

// A run of instructions that one path claimed, and the entry point it began at.
struct Tsegment {
  int32_t start;
  int32_t end;
  uint32_t origin;
};

enum class OriginKind : uint8_t { kVector, kStartPoint, kHand, kLog, kRestart };

struct Torigin {
  OriginKind kind;
  uint32_t index;  // into the vectors, startPoints or handEntries; a restart's stop's offset
};

// The trace's state, set up by TraceCode.
inline uint8_t* map = nullptr;  // regions::byteMap's bytes
inline int32_t mapSize = 0;
inline regions::Tbyte_map logMap;  // a log's flags, when the trace has one
inline bool haveLog = false;
inline std::vector<Tsegment> segments;
inline std::vector<Torigin> origins;

// Counts a thing met, keeping the offset of the first.
void Count(uint32_t& count, int32_t& first, int32_t at);
// A transfer from the instruction at `from` to no ROM of the file; from is
// -1 for the places where a path begins, which say so themselves.
void CountNoRom(int32_t from);
void AddSegment(int32_t start, int32_t end, uint32_t origin);
uint32_t AddOrigin(OriginKind kind, uint32_t index);
// Whether the bytes [at, at + length) may become an instruction of the path:
// none is code yet and all lie before limit. Counts why not.
bool Free(int32_t at, int length, int32_t limit);
// Whether a path may start an instruction at `at`: false when it lies past
// its window or is code already (counted unless it is the same processor's
// instruction, reached again alike; widths are the 65816's map flags).
bool Open(int32_t at, int32_t limit, uint8_t opcodeFlag, uint8_t widths);

// 65816 paths.
void MakeCpuActions();
void ResetCpu();
// A vector at a bank-0 address, both widths 8-bit: false when it leads to no
// code that can be known (no ROM, or RAM that no block move filled).
bool StartCpuVector(uint32_t vector, bool emulation, uint16_t address);
// A path in native mode from a file offset (a hand entry or a log's opcode);
// false when the offset lies outside the file.
bool StartCpuAt(uint32_t origin, uint8_t mBit, uint8_t xBit, int32_t offset);
// Jumps into RAM whose copy a later path made; counts those still waiting.
void FollowDeferredJumps();

// SuperFX paths.
void MakeGsuActions();
void ResetGsu();
void StartGsu(uint32_t origin, uint8_t bank, uint16_t address, int32_t offset);

}  // namespace trace::paths
