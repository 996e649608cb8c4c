/*
 * Lends one static block to a single holder at a time and turns to the heap when that block is out
 * or too small; two unguarded flags track it, so calls must not overlap.
 */
#include "regions/map.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "io/image.h"

namespace regions {
namespace {

alignas(image::kImageSize) uint8_t mapStorage[image::kImageSize];
bool mapStorageTaken = false;
// Never handed out: all zero, as the program began.
bool mapStorageClean = true;

}  // namespace

uint8_t* TakeMapStorage(size_t bytes) {
  if (!mapStorageTaken && bytes <= sizeof mapStorage) {
    ::madvise(mapStorage, sizeof mapStorage, MADV_HUGEPAGE);  // only advice
    mapStorageTaken = true;
    mapStorageClean = false;
    return mapStorage;
  }
  return static_cast<uint8_t*>(::operator new(bytes));
}

uint8_t* TakeClearMapStorage(size_t bytes) {
  // Worked out before TakeMapStorage, which clears mapStorageClean; heap bytes always need the
  // memset.
  const bool clean = !mapStorageTaken && mapStorageClean && bytes <= sizeof mapStorage;
  uint8_t* p = TakeMapStorage(bytes);
  if (!clean) std::memset(p, 0, bytes);
  return p;
}

void GiveMapStorage(uint8_t* p) {
  if (p == mapStorage) {
    // mapStorageClean stays false, since the holder may have written here.
    mapStorageTaken = false;
  } else {
    ::operator delete(p);
  }
}

}  // namespace regions
