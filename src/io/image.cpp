#include "io/image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace image {

// Aligned to a 2 MiB huge page, so that the loader can ask for the image to be
// one page (PrepareImagePages) instead of 512 small ones, each a page fault.
alignas(kImageSize) uint8_t romImage[kImageSize + kImagePad];
int32_t romSize = 0;

namespace {
size_t mappedBytes = 0;
}  // namespace

bool MapRomFile(int fd, int64_t bytes) {
  const bool mapped = mappedBytes != 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (mapped || bytes <= 0 || page <= 0 || reinterpret_cast<uintptr_t>(romImage) % static_cast<uintptr_t>(page) != 0) {
    return false;
  }
  const size_t length = static_cast<size_t>(bytes < kImageSize ? bytes : kImageSize);
  const size_t pages = (length + static_cast<size_t>(page) - 1) & ~(static_cast<size_t>(page) - 1);
  // Read only: a writable private mapping would be copied page by page as it is made present.
  void* at = ::mmap(romImage, pages, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return false;
  mappedBytes = pages;
  return true;
}

bool InMappedFile(const void* address) {
  const auto* at = static_cast<const uint8_t*>(address);
  return at >= romImage && at < romImage + mappedBytes;
}

void PrepareImagePages() {
  // Only advice: where huge pages are off, the image stays in small pages.
  ::madvise(romImage, kImageSize, MADV_HUGEPAGE);
}

}  // namespace image
