#include "regions/map.h"

#include <sys/mman.h>

#include <new>

#include "io/image.h"

namespace regions {
namespace {

alignas(image::kImageSize) uint8_t mapStorage[image::kImageSize];
bool mapStorageTaken = false;

}  // namespace

uint8_t* TakeMapStorage(size_t bytes) {
  if (!mapStorageTaken && bytes <= sizeof mapStorage) {
    ::madvise(mapStorage, sizeof mapStorage, MADV_HUGEPAGE);  // only advice
    mapStorageTaken = true;
    return mapStorage;
  }
  return static_cast<uint8_t*>(::operator new(bytes));
}

void GiveMapStorage(uint8_t* p) {
  if (p == mapStorage) {
    mapStorageTaken = false;
  } else {
    ::operator delete(p);
  }
}

}  // namespace regions
