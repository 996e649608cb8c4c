// The log readers. A log is read in blocks of at most 32 KiB, into the map or
// into buffers that are used again and again: a 25 MB usage map costs the copies of the
// 14 MB that can map to a 2 MiB ROM. Mapping the file instead was slower here:
// a page fault for every few pages touched, where the copies stay in the cache.
#include "regions/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "io/crew.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "regions/map.h"

namespace regions {
namespace {

// --- Flags, each log's byte to the map's ---

// Mesen2: 01 code, 02 data, 04 jump target, 08 subroutine entry, 10 index
// 8-bit, 20 accumulator 8-bit, 40 SuperFX, 80 Cx4. SuperFX opcodes are 41, the
// SuperFX's operand bytes and the bytes it reads 42. A jump target or a
// subroutine entry is where a 65816 instruction starts.
constexpr uint8_t CdlToMap(unsigned f) {
  if (f == 0) return 0;
  unsigned m = kSeen;
  if ((f & 0x40) != 0) {
    if ((f & 0x01) != 0) m |= kGsuOpcode | kGsuCode;
    if ((f & 0x02) != 0) m |= kData;
  } else if ((f & 0x80) != 0) {
    m |= kData;  // Cx4 code or data: listed as bytes
  } else {
    if ((f & 0x01) != 0) {
      m |= kCpuCode;
      if ((f & 0x20) != 0) m |= kCpuM8;
      if ((f & 0x10) != 0) m |= kCpuX8;
      if ((f & 0x0C) != 0) m |= kCpuOpcode;
    }
    if ((f & 0x02) != 0) m |= kData;
  }
  return static_cast<uint8_t>(m);
}

// The usage map's flags are converted without branches, so that the loop over
// a block can take many bytes at a time.
constexpr uint8_t Flag(bool on, uint8_t flag) { return on ? flag : 0; }

// bsnes-plus, S-CPU: 80 read, 40 write, 20 executed, 10 opcode (left out by
// older versions), 04 emulation mode (both widths 8-bit), 02 M, 01 X.
constexpr uint8_t CpuUsageToMap(uint8_t f) {
  const bool code = (f & 0x30) != 0;
  return Flag(f != 0, kSeen) | Flag(code, kCpuCode) | Flag((f & 0x10) != 0, kCpuOpcode) |
         Flag(code & ((f & 0x06) != 0), kCpuM8) | Flag(code & ((f & 0x05) != 0), kCpuX8) |
         Flag((f & 0xC0) != 0, kData);
}

// bsnes-plus, SuperFX: 80 read, 40 write, 20 fetched (operand bytes, and the
// byte after the last one run), 10 opcode, 02 ALT2, 01 ALT1.
constexpr uint8_t GsuUsageToMap(uint8_t f) {
  return Flag(f != 0, kSeen) | Flag((f & 0x10) != 0, kGsuOpcode | kGsuCode) | Flag((f & 0x20) != 0, kGsuCode) |
         Flag((f & 0xC0) != 0, kData);
}

template <uint8_t (*Convert)(unsigned)>
constexpr std::array<uint8_t, 256> FlagTable() {
  std::array<uint8_t, 256> table{};
  for (unsigned f = 0; f < 256; ++f) table[f] = Convert(f);
  return table;
}

constexpr std::array<uint8_t, 256> kCdlToMap = FlagTable<CdlToMap>();

// --- CRC-32, eight bytes a step ---

constexpr std::array<std::array<uint32_t, 256>, 8> CrcTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t c = v;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][v] = c;
  }
  for (uint32_t v = 0; v < 256; ++v) {
    for (size_t k = 1; k < 8; ++k) t[k][v] = (t[k - 1][v] >> 8) ^ t[0][t[k - 1][v] & 0xFF];
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kCrc = CrcTables();

// --- Where the log's bytes come from ---

struct Tlog_source {
  int fd;                 // the file, or -1 for bytes in memory
  const uint8_t* bytes;   // the bytes in memory
  uint64_t size;
  std::string name;       // as messages call it
};

// Reads count bytes at offset; false with errno set when the file gives fewer.
bool ReadAt(const Tlog_source& source, uint64_t offset, uint8_t* into, size_t count) {
  if (source.fd < 0) {
    std::memcpy(into, source.bytes + offset, count);
    return true;
  }
  while (count > 0) {
    const ssize_t n = ::pread(source.fd, into, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;  // the file grew shorter since its size was taken
      return false;
    }
    into += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kBlock = 0x8000;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string ReadFailure(const Tlog_source& source) {
  return "cannot read log " + Quoted(source.name) + ": " + std::strerror(errno);
}

// The size of the ROM data that an emulator saw: the file without a copier
// header that --skip-header left out.
uint64_t RomDataSize() {
  const int64_t size = image::RomDataSize();
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// The most flag bytes a log of the ROM can have: the emulator pads the ROM to
// a multiple of 4 KiB; a power of two is allowed as well.
uint64_t MostFlags(uint64_t romData) {
  uint64_t padded = (romData + 0xFFF) & ~uint64_t{0xFFF};
  uint64_t power = 0x1000;
  while (power < romData) power <<= 1;
  return std::max(padded, power);
}

// The loader has warned of a probable copier header; a log that is short by
// just that much names it as the cause.
using image::LooksHeadered;

void FillFromCdl(const Tlog_source& source, uint64_t flagsAt, Tlog_read& result) {
  const size_t count = static_cast<size_t>(image::romSize);
  byteMap.resize(count);
  for (size_t at = 0; at < count; at += kBlock) {
    const size_t n = std::min(kBlock, count - at);
    uint8_t* out = byteMap.data() + at;
    if (!ReadAt(source, flagsAt + at, out, n)) {
      result.error = ReadFailure(source);
      return;
    }
    for (size_t k = 0; k < n; ++k) out[k] = kCdlToMap[out[k]];
  }
}

void ReadCdl(const Tlog_source& source, bool versioned, Tlog_read& result) {
  const uint64_t flagsAt = versioned ? kCdlHeaderSize : 0;
  const uint64_t flags = source.size - flagsAt;
  const uint64_t romData = RomDataSize();
  result.format = versioned ? "Mesen2 code/data log (CDLv2)" : "Mesen2 code/data log, older form (flag bytes only)";
  if (versioned) {
    uint8_t crcBytes[4];
    if (!ReadAt(source, 5, crcBytes, 4)) {
      result.error = ReadFailure(source);
      return;
    }
    const uint32_t logged = static_cast<uint32_t>(crcBytes[0]) | static_cast<uint32_t>(crcBytes[1]) << 8 |
                            static_cast<uint32_t>(crcBytes[2]) << 16 | static_cast<uint32_t>(crcBytes[3]) << 24;
    const size_t loaded = static_cast<size_t>(image::romSize);
    // Only a ROM whose data the image holds whole can be checked.
    if (romData == loaded) {
      const uint32_t crc = Crc32(image::romImage, loaded);
      const bool headerExplains = LooksHeadered() && loaded > 512 &&
                                  Crc32(image::romImage + 512, loaded - 512) == logged;
      if (crc != logged && !headerExplains) {
        result.warnings.push_back("log " + Quoted(source.name) + " was made from another ROM: its CRC-32 is " +
                                  hexfmt::HexText(logged, 8) + ", the ROM's is " + hexfmt::HexText(crc, 8) +
                                  "; the regions may not fit this ROM");
      }
    }
  }
  if (flags < romData) {
    result.error = "log " + Quoted(source.name) + " has " + std::to_string(flags) +
                   " flag bytes, fewer than the ROM's " + std::to_string(romData) + " bytes: ";
    // The loader has warned of the header already; this says it is the cause.
    result.error += LooksHeadered() && flags + image::kCopierHeaderSize == romData
                        ? "512 fewer, as when the emulator leaves out a copier header; use --skip-header"
                        : "it is cut short, or was made from another ROM";
    return;
  }
  if (flags > MostFlags(romData)) {
    result.error = "log " + Quoted(source.name) + " has " + std::to_string(flags) +
                   " flag bytes, more than a log of a ROM of " + std::to_string(romData) + " bytes has (at most " +
                   std::to_string(MostFlags(romData)) + "): it was made from another ROM";
    return;
  }
  FillFromCdl(source, flagsAt, result);
}

// Bus addresses to file offsets as SuperFX cartridges map their ROM, taken
// the other way: for each 32 KiB piece k of the ROM, every index of the map
// that reaches it.
// The usage map's blocks of 32 KiB of ROM [first, last), read into the byte
// map; each block on its own, so that helpers may read some at once. errno of
// a read that failed, or 0.
struct Tusage_share {
  const Tlog_source* source;
  bool superFx;
  size_t first;
  size_t last;
  int error;
};

void ReadUsageBlocks(void* arg) {
  Tusage_share& share = *static_cast<Tusage_share*>(arg);
  const Tlog_source& source = *share.source;
  const bool superFx = share.superFx;
  constexpr uint64_t kGsuBase = kUsageMapPlain;
  const size_t count = static_cast<size_t>(image::romSize);
  // A block read, and the SuperFX's flags of a piece of the ROM gathered (the
  // S-CPU's are gathered in the map itself): each share's own, on the stack
  // of whichever thread reads it.
  uint8_t readBlock[kBlock];
  uint8_t gsuBlock[kBlock];
  share.error = 0;
  for (size_t at = share.first * kBlock; at < count && at < share.last * kBlock; at += kBlock) {
    const size_t n = std::min(kBlock, count - at);
    const uint64_t k = at / kBlock;  // below 0x40: the image is at most 2 MiB
    const uint64_t half = (k & 1) << 15;
    // S-CPU banks 00-3F and 80-BF at 8000-FFFF; banks 40-5F and C0-DF whole.
    // SuperFX banks 00-3F whole (the lower half mirrors the upper) and 40-5F.
    uint64_t cpu[4] = {k << 16 | 0x8000, (k | 0x80) << 16 | 0x8000, (0x40 | k >> 1) << 16 | half,
                       (0xC0 | k >> 1) << 16 | half};
    uint64_t gsu[3] = {kGsuBase + (k << 16), kGsuBase + (k << 16 | 0x8000),
                       kGsuBase + ((0x40 | k >> 1) << 16 | half)};
    const int cpuReads = superFx ? 4 : 2;
    const int gsuReads = superFx ? 3 : 0;
    uint8_t* out = byteMap.data() + at;
    bool ok = ReadAt(source, cpu[0], out, n);
    for (int r = 1; r < cpuReads && ok; ++r) {
      ok = ReadAt(source, cpu[r], readBlock, n);
      for (size_t j = 0; j < n; ++j) out[j] |= readBlock[j];
    }
    if (gsuReads > 0 && ok) ok = ReadAt(source, gsu[0], gsuBlock, n);
    for (int r = 1; r < gsuReads && ok; ++r) {
      ok = ReadAt(source, gsu[r], readBlock, n);
      for (size_t j = 0; j < n; ++j) gsuBlock[j] |= readBlock[j];
    }
    if (!ok) {
      share.error = errno;
      return;
    }
    if (superFx) {
      for (size_t j = 0; j < n; ++j) out[j] = CpuUsageToMap(out[j]) | GsuUsageToMap(gsuBlock[j]);
    } else {
      for (size_t j = 0; j < n; ++j) out[j] = CpuUsageToMap(out[j]);
    }
  }
}

void ReadUsageMap(const Tlog_source& source, bool superFx, Tlog_read& result) {
  result.format = superFx ? "bsnes-plus usage map (S-CPU, sound CPU and SuperFX)"
                          : "bsnes-plus usage map (S-CPU and sound CPU)";
  byteMap.resize(static_cast<size_t>(image::romSize));
  // The map is read some 7 times over (every place the ROM shows at): the
  // helpers take shares of the blocks while the run reads the first.
  const size_t blocks = (static_cast<size_t>(image::romSize) + kBlock - 1) / kBlock;
  const size_t shares = std::min<size_t>(crew::Helpers() + 1, std::max<size_t>(blocks, 1));
  Tusage_share share[crew::kMostAsked];
  for (size_t s = 0; s < shares; ++s) {
    share[s] = Tusage_share{&source, superFx, blocks * s / shares, blocks * (s + 1) / shares, 0};
  }
  for (size_t s = 1; s < shares; ++s) crew::Give(ReadUsageBlocks, &share[s]);
  ReadUsageBlocks(&share[0]);
  crew::WaitAll();
  for (size_t s = 0; s < shares; ++s) {
    if (share[s].error != 0) {
      errno = share[s].error;
      result.error = ReadFailure(source);
      return;
    }
  }
}

std::string Expected(uint64_t romData) {
  const std::string least = std::to_string(romData), most = std::to_string(MostFlags(romData));
  return "expected a Mesen2 code/data log (\"CDLv2\", a CRC-32, then " + least + " to " + most +
         " flag bytes), its older form (" + least + " to " + most +
         " flag bytes only), or a bsnes-plus usage map (" + std::to_string(kUsageMapSuperFx) + " or " +
         std::to_string(kUsageMapPlain) + " bytes)";
}

Tlog_read ReadLog(const Tlog_source& source) {
  Tlog_read result;
  byteMap.clear();
  const std::string name = Quoted(source.name);
  if (source.size == 0) {
    result.error = "log " + name + " is empty";
    return result;
  }
  uint8_t head[5] = {};
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(source.size, 5));
  if (!ReadAt(source, 0, head, headSize)) {
    result.error = ReadFailure(source);
    return result;
  }
  const std::string_view magic(reinterpret_cast<const char*>(head), headSize);
  if (magic == "CDLv2") {
    if (source.size < kCdlHeaderSize) {
      result.error = "log " + name + " ends inside its header: " + std::to_string(source.size) +
                     " bytes, where a Mesen2 code/data log has " + std::to_string(kCdlHeaderSize) +
                     " (\"CDLv2\" and a CRC-32) before its flag bytes";
      return result;
    }
    ReadCdl(source, true, result);
  } else if (magic.substr(0, 4) == "CDLv") {
    std::string shown;
    for (unsigned char c : magic) shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    result.error = "log " + name + " begins with \"" + shown +
                   "\": a version of the Mesen2 code/data log that gsudis does not read (expected \"CDLv2\")";
  } else if (source.size == kUsageMapSuperFx || source.size == kUsageMapPlain) {
    ReadUsageMap(source, source.size == kUsageMapSuperFx, result);
  } else if (source.size == kUsageMapSa1) {
    result.error = "log " + name + " is a bsnes-plus usage map of an SA-1 cartridge (" +
                   std::to_string(kUsageMapSa1) + " bytes): only maps of SuperFX cartridges (" +
                   std::to_string(kUsageMapSuperFx) + " bytes) and of cartridges without a coprocessor (" +
                   std::to_string(kUsageMapPlain) + " bytes) are read";
  } else if (LooksHeadered() && source.size + image::kCopierHeaderSize == RomDataSize()) {
    ReadCdl(source, false, result);  // flag bytes only, the header's short: its error says so
  } else if (source.size < RomDataSize() || source.size > MostFlags(RomDataSize())) {
    result.error = "log " + name + " (" + std::to_string(source.size) + " bytes) is no log that gsudis reads: " +
                   Expected(RomDataSize());
  } else {
    ReadCdl(source, false, result);
  }
  if (!result.error.empty()) byteMap.clear();
  return result;
}

}  // namespace

namespace {

// Eight bytes a step by the tables, then byte by byte: `c` is the running
// register (before the final inversion).
uint32_t Crc32Tables(uint32_t c, const uint8_t* data, size_t size) {
  while (size >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, data, 4);
    std::memcpy(&hi, data + 4, 4);
    lo ^= c;
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = kCrc[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define GSUDIS_CRC_CLMUL 1
// The ROM's CRC is taken on every --asm run: folding 64 bytes a step by
// carry-less multiplication is some ten times the tables' speed. The constants
// are x^n mod P for the bit-reflected polynomial (n = 4*128+32, 4*128-32,
// 128+32, 128-32, 64), then P and the Barrett constant floor(x^64 / P).
// Takes a multiple of 16 bytes, at least 64; `c` as for Crc32Tables.
#define GSUDIS_CLMUL __attribute__((target("pclmul,sse4.1")))

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x folded 128 bits on by k's low half and high half, then `next` added.
GSUDIS_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), lo);
}

GSUDIS_CLMUL uint32_t Crc32Folded(uint32_t c, const uint8_t* data, size_t size) {
  alignas(16) static constexpr uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(Load16(data), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load16(data + 16);
  __m128i x3 = Load16(data + 32);
  __m128i x4 = Load16(data + 48);
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  data += 64;
  size -= 64;
  while (size >= 64) {
    x1 = Fold(x1, x0, Load16(data));
    x2 = Fold(x2, x0, Load16(data + 16));
    x3 = Fold(x3, x0, Load16(data + 32));
    x4 = Fold(x4, x0, Load16(data + 48));
    data += 64;
    size -= 64;
  }
  // Four lanes into one, then the 16-byte rest.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, x0, x2);
  x1 = Fold(x1, x0, x3);
  x1 = Fold(x1, x0, x4);
  while (size >= 16) {
    x1 = Fold(x1, x0, Load16(data));
    data += 16;
    size -= 16;
  }
  // 128 bits to 64, then Barrett's reduction to 32.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x00), x2);
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x10), x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

bool HasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
#ifdef GSUDIS_CRC_CLMUL
  static const bool clmul = HasClmul();
  if (clmul && size >= 64) {
    const size_t folded = size & ~size_t{15};
    c = Crc32Folded(c, data, folded);
    data += folded;
    size -= folded;
  }
#endif
  return Crc32Tables(c, data, size) ^ 0xFFFFFFFFu;
}

Tlog_read ReadLogBytes(const uint8_t* data, size_t size, const std::string& name) {
  return ReadLog(Tlog_source{-1, data, size, name});
}

Tlog_read ReadLogFile(const std::string& path) {
  Tlog_read result;
  byteMap.clear();
  // Without waiting for a writer, should the name be a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = "cannot read log " + Quoted(path) + ": " + std::strerror(errno);
    return result;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    result.error = "cannot read log " + Quoted(path) + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    result.error = "log " + Quoted(path) + " is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    result.error = "log " + Quoted(path) + " is not a regular file";
  } else {
    result = ReadLog(Tlog_source{fd, nullptr, static_cast<uint64_t>(st.st_size), path});
  }
  ::close(fd);
  return result;
}

}  // namespace regions
