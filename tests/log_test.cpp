// The log readers: one small ROM of 65816 code, SuperFX code and data, and
// the same runs written in each log format; each must give the same regions,
// or the regions that the format's own rules give. Then what a reader says
// of logs that do not fit the ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "description/script.h"
#include "io/image.h"
#include "regions/log.h"
#include "regions/map.h"
#include "regions/regions.h"
#include "log_fixture.h"

namespace {

using namespace regions;
using namespace logtest;

constexpr int32_t kRomSize = 0x100;

void LoadTestRom(int32_t size = kRomSize, int64_t fileSize = kRomSize, uint8_t headerSkipped = 0) {
  std::memset(image::romImage, 0, sizeof image::romImage);
  const std::string rom = TestRom(kRomSize);
  std::memcpy(image::romImage, rom.data(), rom.size());
  image::romSize = size;
  image::romFileSize = fileSize;
  image::headerSkipped = headerSkipped;
}

std::string CdlV2(const std::string& flags) {
  return "CDLv2" + Le32(Crc32(image::romImage, static_cast<size_t>(image::romSize))) + flags;
}

struct Case {
  const char* what;
  std::string log;
  std::string format;
  std::vector<std::string> regions;
  std::vector<std::string> warnings;
  uint32_t conflicts = 0;
};

TEST(LogReaders, EachFormatGivesItsRegions) {
  LoadTestRom();
  const std::string flags = FlagBytes(kRomSize, kCdlFlags);
  // A map without its SuperFX part reads the S-CPU's first rule only: what
  // banks 40 and C0 and the SuperFX saw is not seen. So lda loses its last
  // operand byte and sep is gone: lda and the byte after it cannot be code
  // (two conflicts), and what runs at 06 has no widths but the 16-bit ones.
  const std::vector<std::string> plainRegions = {
      "SNES mx11 000000 000002", "DATA b 000002 000004",
      "/ never seen", "DATA b 000004 000006",
      "SNES mx00 000006 000008", "/ never seen",
      "DATA b 000008 000020", "DATA b 000020 000024",
      "/ never seen", "DATA b 000024 000100"};
  std::string oldPadded = flags + std::string(0x1000 - kRomSize, '\x01');
  const uint32_t crc = Crc32(image::romImage, kRomSize);
  std::string badCrc = CdlV2(flags);
  badCrc[5] = static_cast<char>(badCrc[5] ^ 1);
  const Case cases[] = {
      {"code/data log", CdlV2(flags), "Mesen2 code/data log (CDLv2)", kCdlRegions, {}},
      {"code/data log, padded to 4 KiB", CdlV2(flags + std::string(0x1000 - kRomSize, '\x02')),
       "Mesen2 code/data log (CDLv2)", kCdlRegions, {}},
      {"older form, padding past the ROM ignored", oldPadded,
       "Mesen2 code/data log, older form (flag bytes only)", kCdlRegions, {}},
      {"code/data log of another ROM: read, with a warning", badCrc, "Mesen2 code/data log (CDLv2)",
       kCdlRegions,
       {"log \"test\" was made from another ROM: its CRC-32 is " + Hex8(crc ^ 1) + ", the ROM's is " +
        Hex8(crc) + "; the regions may not fit this ROM"}},
      {"usage map of a SuperFX cartridge", UsageMap(kUsageMapSuperFx, UsageFlags(true)),
       "bsnes-plus usage map (S-CPU, sound CPU and SuperFX)", kUsageRegions, {}},
      // Emulation mode at rep: both widths 8-bit though the M and X bits are clear.
      {"usage map, emulation mode", UsageMap(kUsageMapSuperFx, [] {
         auto f = UsageFlags(true);
         f[0].second = 0x34;
         return f;
       }()),
       "bsnes-plus usage map (S-CPU, sound CPU and SuperFX)", kUsageRegions, {}},
      {"usage map of an older version, without opcode bits", UsageMap(kUsageMapSuperFx, UsageFlags(false)),
       "bsnes-plus usage map (S-CPU, sound CPU and SuperFX)", kUsageRegions, {}},
      {"usage map of a cartridge without a coprocessor",
       UsageMap(kUsageMapPlain, [] {
         auto f = UsageFlags(true);
         std::erase_if(f, [](const auto& e) { return e.first >= kUsageMapPlain; });
         return f;
       }()),
       "bsnes-plus usage map (S-CPU and sound CPU)", plainRegions, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tlog_read read = ReadLogBytes(reinterpret_cast<const uint8_t*>(c.log.data()), c.log.size(), "test");
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.format, c.format);
    ASSERT_EQ(read.warnings.size(), c.warnings.size());
    for (size_t k = 0; k < c.warnings.size(); ++k) {
      EXPECT_EQ(read.warnings[k], c.warnings[k]);
    }
    ASSERT_EQ(byteMap.size(), static_cast<size_t>(kRomSize));
    MakeRegions(kRomSize);
    EXPECT_EQ(SplitCrLf(ScriptText({})), c.regions);
    EXPECT_EQ(conflicts.count, c.conflicts);
  }
}

// Logs that do not fit the ROM: the error that stops the run, after the
// warnings that come first.
TEST(LogReaders, LogsThatDoNotFitTheRomAreRefusedByName) {
  struct Bad {
    const char* what;
    std::string log;
    std::vector<std::string> warnings;
    std::string error;  // empty: the log is read
  };
  LoadTestRom();
  const std::string flags = FlagBytes(kRomSize, kCdlFlags);
  const std::string expected =
      "expected a Mesen2 code/data log (\"CDLv2\", a CRC-32, then 256 to 4096 flag bytes), its older form "
      "(256 to 4096 flag bytes only), or a bsnes-plus usage map (25231360 or 16842752 bytes)";
  const Bad cases[] = {
      {"empty", "", {}, "log \"test\" is empty"},
      {"cut inside the header", "CDLv2\x01\x02", {},
       "log \"test\" ends inside its header: 7 bytes, where a Mesen2 code/data log has 9 (\"CDLv2\" and a "
       "CRC-32) before its flag bytes"},
      {"cut short", CdlV2(flags.substr(0, 0xFF)), {},
       "log \"test\" has 255 flag bytes, fewer than the ROM's 256 bytes: it is cut short, or was made from "
       "another ROM"},
      {"older form cut short", flags.substr(0, 0x80), {},
       "log \"test\" (128 bytes) is no log that gsudis reads: " + expected},
      {"a version not read", "CDLv1" + flags, {},
       "log \"test\" begins with \"CDLv1\": a version of the Mesen2 code/data log that gsudis does not read "
       "(expected \"CDLv2\")"},
      {"far too long", CdlV2(std::string(0x1001, '\0')), {},
       "log \"test\" has 4097 flag bytes, more than a log of a ROM of 256 bytes has (at most 4096): it was "
       "made from another ROM"},
      {"older form far too long", std::string(0x1001, '\0'), {},
       "log \"test\" (4097 bytes) is no log that gsudis reads: " + expected},
      {"usage map of an SA-1 cartridge", std::string(kUsageMapSa1, '\0'), {},
       "log \"test\" is a bsnes-plus usage map of an SA-1 cartridge (33619968 bytes): only maps of SuperFX "
       "cartridges (25231360 bytes) and of cartridges without a coprocessor (16842752 bytes) are read"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    byteMap.assign(3, kSeen);
    const Tlog_read read = ReadLogBytes(reinterpret_cast<const uint8_t*>(c.log.data()), c.log.size(), "test");
    EXPECT_EQ(read.warnings, c.warnings);
    EXPECT_EQ(read.error, c.error);
    EXPECT_TRUE(byteMap.empty());
  }
}

// A ROM file 512 bytes longer than a multiple of 1024 may begin with a copier
// header that the emulator left out (the loader warns of it): a log 512
// entries short names it as the cause, and with --skip-header the log lines up.
TEST(LogReaders, ACopierHeaderIsNamedAsTheCauseAndSkipped) {
  constexpr int32_t kData = 0x400, kFile = kData + 512;
  // The header left in: the log is 512 entries short, and its CRC-32 is that
  // of the bytes after the header, which is no other ROM.
  LoadTestRom(kFile, kFile, 0);
  std::memmove(image::romImage + 512, image::romImage, kData);
  std::memset(image::romImage, 0xFF, 512);
  const std::string log = "CDLv2" + Le32(Crc32(image::romImage + 512, kData)) + FlagBytes(kData, kCdlFlags);
  Tlog_read read = ReadLogBytes(reinterpret_cast<const uint8_t*>(log.data()), log.size(), "test");
  EXPECT_EQ(read.warnings, std::vector<std::string>{});
  EXPECT_EQ(read.error,
            "log \"test\" has 1024 flag bytes, fewer than the ROM's 1536 bytes: 512 fewer, as when the emulator "
            "leaves out a copier header; use --skip-header");

  // The header skipped: entry i is offset i of the image.
  LoadTestRom(kData, kFile, 1);
  read = ReadLogBytes(reinterpret_cast<const uint8_t*>(log.data()), log.size(), "test");
  EXPECT_EQ(read.warnings, std::vector<std::string>{});
  EXPECT_EQ(read.error, "");
  MakeRegions(kData);
  const std::vector<std::string> lines = SplitCrLf(ScriptText({}));
  ASSERT_EQ(lines.size(), kCdlRegions.size());
  EXPECT_TRUE(std::equal(lines.begin(), lines.end() - 1, kCdlRegions.begin()));
  EXPECT_EQ(lines.back(), "DATA b 000032 000400");
}

TEST(LogReaders, Crc32OfKnownTexts) {
  const std::string nine = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(nine.data()), nine.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  // Every length up to 17 bytes, so that both the eight-byte steps and the
  // bytes after them are taken: against one byte at a time.
  std::string text = "The quick brown fox jumps";
  for (size_t n = 0; n <= 17; ++n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t k = 0; k < n; ++k) {
      c ^= static_cast<uint8_t>(text[k]);
      for (int b = 0; b < 8; ++b) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), n), c ^ 0xFFFFFFFFu) << n;
  }
}

}  // namespace

// The CRC of the ROM against the bit-at-a-time definition: lengths around the
// 8-byte table steps and the 16- and 64-byte folds, at unaligned starts, and
// the standard check value.
TEST(Crc32, MatchesTheBitwiseDefinition) {
  const auto bitwise = [](const uint8_t* d, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= d[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  std::vector<uint8_t> bytes(70000);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 200u, 4096u, 65599u}) {
    for (size_t start : {0u, 1u, 3u}) {
      EXPECT_EQ(Crc32(bytes.data() + start, n), bitwise(bytes.data() + start, n)) << n << " bytes from " << start;
    }
  }
  const std::vector<uint8_t> zeros(1000, 0);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), bitwise(zeros.data(), zeros.size()));
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}
