/*
 * Defines the 64-byte-aligned, zero-initialised ROM buffer and its size.
 */
#include "driver/image.h"

namespace image {

alignas(64) uint8_t romImage[kImageSize + kImagePad];
int32_t romSize = 0;

}  // namespace image
