// Readers of the logs that emulators keep of what a game ran and read: the
// Mesen2 code/data log (with its "CDLv2" header, or the older form of flag
// bytes only) and the bsnes-plus usage map. Each fills byteMap (map.h) for the
// loaded ROM image, checked against it; none of them ends the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace regions {

// What reading a log gave.
struct Tlog_read {
  std::string error;                  // why the log cannot be used; empty when it was read
  std::vector<std::string> warnings;  // to be said before the listing, in this order
  std::string format;                 // the format's name, for a written script's header
};

// Sizes of the usage map: the S-CPU's 16 MiB and the sound CPU's 64 KiB, then
// the SuperFX's 8 MiB, or an SA-1's 16 MiB (not read).
inline constexpr uint64_t kUsageMapPlain = 0x1010000;                 // 16,842,752
inline constexpr uint64_t kUsageMapSuperFx = kUsageMapPlain + 0x800000;  // 25,231,360
inline constexpr uint64_t kUsageMapSa1 = kUsageMapPlain + 0x1000000;     // 33,619,968
// Bytes before the flags of a "CDLv2" log: the magic and a CRC-32.
inline constexpr uint64_t kCdlHeaderSize = 9;

// Reads the log at path (its kind from its size and first bytes; a size that
// no log can have is refused before anything is read) into byteMap, with
// image::romSize entries.
Tlog_read ReadLogFile(const std::string& path);

// The same for a log held in memory; name is what the messages call it.
Tlog_read ReadLogBytes(const uint8_t* data, size_t size, const std::string& name);

// CRC-32 as zip and PNG compute it (reflected polynomial EDB88320).
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace regions
