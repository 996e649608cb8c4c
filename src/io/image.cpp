#include "io/image.h"

#include <sys/mman.h>

namespace image {

// Aligned to a 2 MiB huge page, so that the loader can ask for the image to be
// one page (PrepareImagePages) instead of 512 small ones, each a page fault.
alignas(kImageSize) uint8_t romImage[kImageSize + kImagePad];
int32_t romSize = 0;

void PrepareImagePages() {
  // Only advice: where huge pages are off, the image stays in small pages.
  ::madvise(romImage, kImageSize, MADV_HUGEPAGE);
}

}  // namespace image
