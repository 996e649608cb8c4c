// Room io/, the ground floor: the ROM image, numbers in and hexadecimal text out, our messages,
// the argument list and the listing file. It includes nothing from any other folder of src/.
// The ROM image: the ROM file's bytes at their file offsets, zero past its end.
#pragma once
#include <cstdint>

namespace image {

inline constexpr int32_t kImageSize = 0x200000;
// Zero bytes past the image, so that an instruction or word that starts in the
// image's last bytes reads its operand bytes as 0 without a test.
inline constexpr int32_t kImagePad = 16;

extern uint8_t romImage[kImageSize + kImagePad];
extern int32_t romSize;
// The ROM file's own size in bytes, before --skip-header took anything off.
inline int64_t romFileSize = 0;
// 1 when --skip-header left the file's first 512 bytes (a copier header) out of the image.
inline uint8_t headerSkipped = 0;
inline constexpr int32_t kCopierHeaderSize = 512;

// True when the ROM file's size says it probably begins with a copier header
// (512 more than a multiple of 1 KiB) and --skip-header did not leave it out.
inline bool LooksHeadered() { return headerSkipped == 0 && romFileSize % 1024 == kCopierHeaderSize; }
// The ROM file's size without a header that --skip-header left out.
inline int64_t RomDataSize() { return romFileSize - (headerSkipped != 0 ? kCopierHeaderSize : 0); }

// Asks for the image to be backed by one huge page; called before it is first written.
void PrepareImagePages();
// Puts the first `bytes` bytes of a regular file (at most kImageSize) in the
// image by mapping the file's pages in place of the image's own: no copy and
// no fresh memory for the bytes read. The rest of the last page reads as zero,
// as the image past the file must; the mapped pages are read only. False when
// the file cannot be mapped there (the image is then read as before); at most
// once a run.
bool MapRomFile(int fd, int64_t bytes);
// True when the address lies in the image's pages that MapRomFile mapped: a
// fault there means the file was cut short while the run read it.
bool InMappedFile(const void* address);

// True when an instruction or row item may start at this file offset.
inline bool InImage(int64_t offset) { return offset >= 0 && offset < kImageSize; }

}  // namespace image
