// End-to-end runs of the names: the demo cartridge listed with the hardware's
// register names, names written from a trace and read back into the same
// names, later files winning a clash, and the mistakes that end a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asar_assembler.h"
#include "run_helpers.h"

using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

const std::string kDemo = GSUDIS_SOURCE_DIR "/examples/demo.sfc";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Names, RegistersNameTheDemosStoresAndNothingElseChanges) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  auto plain = testrun::Run(dir.path(), {"demo.sfc", "--trace", "-o", "plain.asm"});
  auto named = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--registers", "-o", "named.asm"});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
  const std::string a = ReadFile(dir / "plain.asm");
  const std::string b = ReadFile(dir / "named.asm");
  EXPECT_TRUE(Holds(a, "$00:8311 8D 1E 30    STA $301E\r\n"));
  EXPECT_TRUE(Holds(b, "$00:8311 8D 1E 30    STA GSU_R15\r\n"));
  EXPECT_TRUE(Holds(b, "$00:8320 8D 1F 30    STA GSU_R15+1\r\n"));
  EXPECT_TRUE(Holds(b, "STZ GSU_PBR\r\n"));
  // Only the named operands differ: as many lines, the same columns before them.
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), std::count(b.begin(), b.end(), '\n'));
  // Writing the names changes nothing in the listing.
  auto written = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--write-symbols", "x.mlb", "-o", "w.asm"});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(ReadFile(dir / "w.asm"), a);
}

TEST(Names, WrittenNamesReadBackAsTheSameNames) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  auto first = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--write-symbols", "demo.mlb", "-o", "1.asm"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string mlb = ReadFile(dir / "demo.mlb");
  EXPECT_TRUE(Holds(mlb, "SnesPrgRom:100:cpu_008100:reached first from reset\n")) << mlb;
  EXPECT_TRUE(Holds(mlb, "SnesPrgRom:0:gsu_008000:reached first from SuperFX start point")) << mlb;

  // Read back, through the label file and through a WLA-DX symbol file.
  auto again = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--symbols", "demo.mlb", "--write-symbols",
                                         "again.mlb", "-o", "2.asm"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(dir / "again.mlb"), mlb);
  auto wla = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--symbols", "demo.mlb", "--write-symbols",
                                       "demo.sym", "-o", "3.asm"});
  ASSERT_EQ(wla.status, 0) << wla.err;
  EXPECT_TRUE(Holds(ReadFile(dir / "demo.sym"), "[labels]\n"));
  EXPECT_TRUE(Holds(ReadFile(dir / "demo.sym"), "00:8100 cpu_008100\n"));
  auto back = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--symbols", "wla:demo.sym", "--write-symbols",
                                        "back.mlb", "-o", "4.asm"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ReadFile(dir / "back.mlb"), mlb);
  // The names print where the code uses them.
  const std::string listing = ReadFile(dir / "2.asm");
  EXPECT_TRUE(Holds(listing, "JSR cpu_008340\r\n")) << listing;
  EXPECT_TRUE(Holds(listing, "JML cpu_008100\r\n")) << listing;
}

TEST(Names, LaterFilesWinAClashWithOneWarning) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  WriteFile(dir / "a.mlb", "SnesPrgRom:340:wait_a\nSnesPrgRom:100:main_a\n");
  WriteFile(dir / "b.inc", "wait_b = $008340\nmain_b equ $8100\nGSU_GO = $301E\n");
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--registers", "--symbols", "a.mlb", "--symbols",
                                     "b.inc", "-o", "out.asm"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: 2 names replace another name of the same address given before; the later files' "
                   "names are used\n");
  const std::string listing = ReadFile(dir / "out.asm");
  EXPECT_TRUE(Holds(listing, "JSR wait_b\r\n"));
  EXPECT_TRUE(Holds(listing, "STA GSU_GO\r\n"));
  EXPECT_FALSE(Holds(listing, "wait_a"));
}

TEST(Names, MistakesEndTheRunBeforeAnythingIsWritten) {
  struct Tcase {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const Tcase cases[] = {
      {{"demo.sfc", "0", "--symbols", "missing.mlb"}, 1,
       "error: cannot read symbols file \"missing.mlb\": No such file or directory\n"},
      {{"demo.sfc", "0", "--symbols", "mlb:missing.mlb"}, 1,
       "error: cannot read symbols file \"missing.mlb\": No such file or directory\n"},
      {{"demo.sfc", "0", "--write-symbols", "demo.sfc"}, 2,
       "error: --write-symbols names the ROM file \"demo.sfc\"; choose another name\n"},
      {{"demo.sfc", "0", "--symbols", "in.mlb", "--write-symbols", "./in.mlb"}, 2,
       "error: --write-symbols names the symbols file \"in.mlb\"; choose another name\n"},
      {{"demo.sfc", "0", "--symbols"}, 2, "error: --symbols needs a value; see gsudis --help\n"},
  };
  for (const Tcase& c : cases) {
    TempDir dir;
    WriteFile(dir / "demo.sfc", ReadFile(kDemo));
    WriteFile(dir / "in.mlb", "SnesPrgRom:0:x\n");
    auto r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.back();
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(ReadFile(dir / "demo.sfc"), ReadFile(kDemo));
    EXPECT_EQ(ReadFile(dir / "in.mlb"), "SnesPrgRom:0:x\n");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"demo.sfc", "in.mlb"})) << c.arguments.back();
  }
}

TEST(Names, AsarSourceUsesTheNamesAndStillRebuildsTheRom) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  // A label at code, sized SuperFX RAM names, names asar would not take (a dot,
  // a directive), one that two addresses share, registers' names replaced.
  WriteFile(dir / "game.mlb", "SnesPrgRom:340:wait_gsu\nGsuWorkRam:20-23:points\nGsuWorkRam:1000:frame\n");
  WriteFile(dir / "more.sym", "[labels]\n00:8100 main.loop\n00:3030 status\n00:3034 status\n00:301E org\n");
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--asm", "demo.asm", "--symbols", "game.mlb",
                                     "--symbols", "more.sym"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "warning: --asm: 2 names are written otherwise for asar: characters other than letters, digits "
                   "and _ as _, and a _ before a name that begins with a digit or that asar would read as a "
                   "register or as a label of the source's own\n");
  const std::string source = ReadFile(dir / "demo.asm");
  const std::vector<std::string> wanted = {
      // Definitions at the top: RAM names in 16 bits, the others as bus addresses.
      "\r\nlorom\r\n\r\npoints = $0020\r\nframe = $1000\r\n_org = $00301E\r\nstatus = $003030\r\n",
      "\r\nwait_gsu:\r\n", "  jsr.w wait_gsu ", "\r\nmain_loop:\r\n", "  brl main_loop ",
      "  lms r3,(points) ", "  lms r4,(points+2) ", "  sm (frame),r3 ", "  sta.w _org ",
      // A name read for an address replaces the register's, its size too.
      "  sta.w $301F ",
      "  lda.w status ",
      // The second address of a name keeps its number; the register's own name is gone.
      "  stz.w $3034 ",
  };
  for (const std::string& part : wanted) EXPECT_TRUE(Holds(source, part)) << part << "\n" << source;
  EXPECT_FALSE(Holds(source, "GSU_PBR"));
  EXPECT_FALSE(Holds(source, "cpu_008340"));
  const std::string rom = ReadFile(kDemo);
  const asar_test::Tassembled rebuilt = asar_test::Assemble(source, {});
  ASSERT_TRUE(rebuilt.errors.empty()) << rebuilt.errors.front();
  EXPECT_TRUE(rebuilt.bytes == std::vector<uint8_t>(rom.begin(), rom.end()));
}

}  // namespace
