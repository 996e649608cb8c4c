// What each offset of the ROM file is, as an emulator's log saw it or as the
// code followed from the cartridge's entry points found it: one byte of flags
// per offset. The log readers and the tracer fill it; MakeRegions turns it
// into the regions that the run lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace regions {

enum : uint8_t {
  kGsuOpcode = 0x01,  // a SuperFX instruction starts here
  kGsuCode = 0x02,    // a byte of SuperFX code (its opcode or an operand byte)
  kCpuOpcode = 0x04,  // a 65816 instruction starts here
  kCpuCode = 0x08,    // a byte of 65816 code (its opcode or an operand byte)
  kCpuM8 = 0x10,      // at a 65816 opcode: the accumulator was 8-bit (M = 1)
  kCpuX8 = 0x20,      // at a 65816 opcode: the index registers were 8-bit (X = 1)
  kData = 0x40,       // read as data (or code of another chip, such as the Cx4)
  kSeen = 0x80,       // the log saw the byte at all, or a path reached it
};

// Where the map's bytes live. The first map of up to 2 MiB takes a static
// block aligned to a huge page (as the ROM image does), since 2 MiB of fresh
// small pages cost some 6 ms in page faults here, more than reading a log and
// making its regions together; any other map comes from the heap.
uint8_t* TakeMapStorage(size_t bytes);
void GiveMapStorage(uint8_t* p);
// The same storage with its `bytes` all zero: the static block is cleared only
// when it was handed out before (as it comes, it is zero, and clearing it would
// touch a megabyte for nothing).
uint8_t* TakeClearMapStorage(size_t bytes);

template <class T>
struct Tmap_allocator {
  static_assert(sizeof(T) == 1, "for maps of bytes");
  using value_type = T;
  Tmap_allocator() = default;
  template <class U>
  Tmap_allocator(const Tmap_allocator<U>&) {}
  T* allocate(size_t n) { return reinterpret_cast<T*>(TakeMapStorage(n)); }
  void deallocate(T* p, size_t) { GiveMapStorage(reinterpret_cast<uint8_t*>(p)); }
  template <class U>
  bool operator==(const Tmap_allocator<U>&) const { return true; }
};

using Tbyte_map = std::vector<uint8_t, Tmap_allocator<uint8_t>>;

// One entry per byte of the ROM file (offset 0 to romSize - 1).
inline Tbyte_map byteMap;

// A comment for each region of script::scriptTable as MakeRegions made it
// (index for index), written before the region's line in a written script;
// empty for none. MakeRegions says which regions hold bytes no log saw; the
// tracer may then say which entry point reached each code region first.
inline std::vector<std::string> regionNotes;

}  // namespace regions
