// --map: the listing's address column and both processors' branch targets as
// the cartridge's bus addresses; without it the classic columns stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using testrun::TempDir;
using testrun::WriteFile;

struct Tmap_case {
  std::vector<std::string> options;
  std::vector<std::string> lines;
};

TEST(Map, AddressColumnsAndBranchTargetsFollowTheMap) {
  // A 65816 branch at offset F8, a SuperFX branch at 10000 and a data row after it.
  std::string rom(0x20000, '\0');
  rom[0xF8] = '\xD0';
  rom[0x10000] = '\x05';
  rom[0x10001] = '\xFE';
  TempDir dir;
  WriteFile(dir / "rom.sfc", rom);
  WriteFile(dir / "rom.script", "SNES mx11 F8 FA\nCODE 10000 10002\nDATA b 10002 10004\n");
  const Tmap_case cases[] = {
      {{}, {"$00:80F8 D0 00       BNE $00    [$00FA]", "$01:8000 05 FE    bra $FE [$8000]", "$01:8002          db $00,$00"}},
      {{"--map", "lorom"},
       {"$00:80F8 D0 00       BNE $00    [$80FA]", "$02:8000 05 FE    bra $FE [$8000]", "$02:8002          db $00,$00"}},
      {{"--map", "hirom"},
       {"$C0:00F8 D0 00       BNE $00    [$00FA]", "$C1:0000 05 FE    bra $FE [$8000]", "$C1:0002          db $00,$00"}},
      // No internal header is sure of HiROM: LoROM.
      {{"--map", "auto"},
       {"$00:80F8 D0 00       BNE $00    [$80FA]", "$02:8000 05 FE    bra $FE [$8000]", "$02:8002          db $00,$00"}},
  };
  for (const Tmap_case& c : cases) {
    std::vector<std::string> arguments = {"rom.sfc", "0", "-s", "rom.script", "-o", "-"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    auto r = testrun::Run(dir.path(), arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testrun::Lines(c.lines)) << (c.options.empty() ? "classic" : c.options[1]);
  }
}

TEST(Map, AutoTakesHiRomFromASureHeaderAndAWrongNameIsAUsageError) {
  // A HiROM header at FFC0 that passes its checks: checksum pair, map mode $21, reset at $8000.
  std::string rom(0x10000, '\0');
  rom[0xFFD5] = '\x21';
  rom[0xFFDC] = '\xFF';
  rom[0xFFDD] = '\xFF';
  rom[0xFFFD] = '\x80';
  rom[0x8000] = '\xEA';
  TempDir dir;
  WriteFile(dir / "rom.sfc", rom);
  WriteFile(dir / "rom.script", "SNES mx11 8000 8001\n");
  auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "rom.script", "-o", "-", "--map", "auto"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testrun::Lines({"$C0:8000 EA          NOP"}));
  auto bad = testrun::Run(dir.path(), {"rom.sfc", "0", "--map", "LoROM"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "error: --map \"LoROM\" names no memory map: write lorom, hirom or auto; see gsudis --help\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"rom.script", "rom.sfc"}));
}

}  // namespace
