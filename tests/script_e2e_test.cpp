// End-to-end runs with script files: regions of every kind in table order,
// the ALT state carried between SuperFX regions, the listing limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

using testrun::Exists;
using testrun::Lines;
using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

// Taking integers allows zero bytes and values above 0x7F, where a plain string literal would be
// cut at its first NUL.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The caller must keep offset + bytes.size() within size, since the indexing is unchecked.
std::string RomWith(size_t size, size_t offset, const std::string& bytes) {
  std::string rom(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) rom[offset + i] = bytes[i];
  return rom;
}

// Region ends are exclusive: CODE 100 102 lists offsets 100 and 101 and leaves out the second alt1
// at 102. The alt1 at 101 is still pending when the next region begins, so 5A at 200 reads as adc
// r10 and not add r10. The last region goes back to 100, showing that table order counts and not
// offset order. The indented lower-case line with a CR is accepted, and the HELLO line adds
// nothing.
TEST(Script, SuperFxRegionsInTableOrderCarryTheAltState) {
  TempDir dir;
  std::string rom(0x400, '\0');
  rom.replace(0x100, 3, Bytes({0x01, 0x3D, 0x3D}));  // nop, alt1 | alt1
  rom.replace(0x200, 2, Bytes({0x5A, 0x4C}));        // adc r10 after alt1, plot
  WriteFile(dir / "image.rom", rom);
  WriteFile(dir / "regions.txt",
            "/ the ALT prefix at 101 carries into the region at 200\n"
            "CODE 100 102\n"
            "   code 200 202\r\n"
            "HELLO 0 10\n"
            "CODE 100 101\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "8000", "9000", "-s", "regions.txt", "-c"});
  EXPECT_EQ(r.status, 0);
  std::string expected = Lines({
      "$00:8100 01       nop",
      "$00:8101 3D       alt1",
      "$00:8200 5A       adc r10",
      "$00:8201 4C       plot",
      "$00:8100 01       nop",
  });
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(ReadFile(dir / "dis_wscript.asm"), expected);
  // The range 8000 9000 was also given, but no listing for it appears: the script's regions take
  // its place.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"dis_wscript.asm", "image.rom", "regions.txt"}));
}

// SNES mx11 starts with 8-bit widths, and REP #$20 widens the accumulator, so A9 takes two operand
// bytes. The last region starts at 18002, past that REP, and still reads LDA #$1234 because mx
// without digits means 16 bits for both widths. The same six data bytes are then shown per kind:
// words are little-endian, so 48 45 becomes $4548, and b2 puts two bytes on a row, leaving one for
// the third row of a five-byte region.
TEST(Script, EveryRegionKindInOneListing) {
  TempDir dir;
  std::string rom(0x20000, '\0');
  rom.replace(0x10, 3, Bytes({0x3F, 0x60, 0xA5}));  // alt3; cmp r0 | (region end) ...
  rom.replace(0x18000, 6, Bytes({0xC2, 0x20, 0xA9, 0x34, 0x12, 0x6B}));
  rom.replace(0x100, 6, "HELLO!");
  WriteFile(dir / "image.rom", rom);
  // The label's value equals the operand of REP #$20, yet the expected line keeps the plain
  // immediate. Giving -e also changes the output name to dis_wscript_equ.asm.
  WriteFile(dir / "labels.txt", "$0020 = PLAYER_X\n");
  WriteFile(dir / "regions.txt",
            "CODE 10 12\n"
            "SNES mx11 18000 18006\n"
            "DATA b 100 106\n"
            "DATA w 100 106\n"
            "DATA a 100 106\n"
            "DATA b2 100 105\n"
            "SNES mx 18002 18005\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-e", "labels.txt", "-c"});
  EXPECT_EQ(r.status, 0);
  std::string expected = Lines({
      "$00:8010 3F       alt3",
      "$00:8011 60       cmp r0",
      "$01:8000 C2 20       REP #$20",
      "$01:8002 A9 34 12    LDA #$1234",
      "$01:8005 6B          RTL",
      "$00:8100          db $48,$45,$4C,$4C,$4F,$21",
      "$00:8100          dw $4548,$4C4C,$214F",
      "$00:8100          db 'HELLO!'",
      "$00:8100          db $48,$45",
      "$00:8102          db $4C,$4C",
      "$00:8104          db $4F",
      "$01:8002 A9 34 12    LDA #$1234",
  });
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(ReadFile(dir / "dis_wscript_equ.asm"), expected);
}

// Both regions cover the bytes A2 00 10. In the first, SEP #$30 has narrowed the index registers,
// so LDX takes one byte and 10 00 is left over as a BPL. The second starts again at 16 bits and
// reads LDX #$1000, so widths are not carried between regions as the ALT state is.
TEST(Script, SixtyFiveEightSixteenRegionsStartFromTheirOwnWidths) {
  TempDir dir;
  WriteFile(dir / "image.rom", RomWith(0x100, 0x10, Bytes({0xE2, 0x30, 0xA2, 0x00, 0x10})));
  WriteFile(dir / "regions.txt", "SNES mx00 10 15\nSNES mx00 12 15\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-c"});
  EXPECT_EQ(r.out, Lines({
                       "$00:8010 E2 30       SEP #$30",
                       "$00:8012 A2 00       LDX #$00",
                       "$00:8014 10 00       BPL $00    [$0016]",
                       "$00:8012 A2 00 10    LDX #$1000",
                   }));
}

// Only the image's last byte is nonzero. WDM and the data word each need one byte beyond it, which
// is listed as 00, giving 42 00 and $0042. The other three regions add no lines.
TEST(Script, RegionsStopAtTheImageBoundWithAWarningEach) {
  TempDir dir;
  WriteFile(dir / "image.rom", RomWith(0x200000, 0x1FFFFF, Bytes({0x42})));
  WriteFile(dir / "regions.txt",
            "SNES mx11 1FFFFF 200004\n"
            "DATA w 1FFFFF 200000\n"
            "DATA b FFFFFFF0 10\n"
            "DATA a 200000 200010\n"
            "CODE 200000 200000\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Lines({"$1F:FFFF 42 00       WDM00", "$1F:FFFF          dw $0042"}));
  // The empty region's warning comes first although its line is last in the script, and it counts
  // script lines; the other warnings count regions.
  EXPECT_EQ(r.err,
            "warning: script line 5: region 200000-200000 lists nothing\n"
            "warning: region 1 1FFFFF-200004 reaches outside the 2 MiB image; only "
            "offsets 000000-1FFFFF are listed\n"
            "warning: region 3 FFFFFFF0-000010 reaches outside the 2 MiB image; only "
            "offsets 000000-1FFFFF are listed\n"
            "warning: region 4 200000-200010 reaches outside the 2 MiB image; only "
            "offsets 000000-1FFFFF are listed\n");
}

// With no region line in the script, the range from the command line stays in force: offsets 0 and
// 1 are listed, in a file named after the start offset.
TEST(Script, FileWithoutRegionLinesLeavesTheRange) {
  TempDir dir;
  WriteFile(dir / "image.rom", std::string(4, '\0'));
  WriteFile(dir / "regions.txt", "/ nothing here\n\nHELLO 0 4\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "2", "-s", "regions.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / "dis_000000.asm"), Lines({"$00:8000 00       stop", "$00:8001 00       stop"}));
  EXPECT_FALSE(Exists(dir / "dis_wscript.asm"));
}

TEST(Script, FaultyDataLinesAreReportedAndListNothing) {
  TempDir dir;
  WriteFile(dir / "image.rom", std::string(4, '\0'));
  WriteFile(dir / "regions.txt", "DATA\n\nDATA 0 4\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Script sytax error! Line 1\r\nScript sytax error! Line 3\r\n");
  EXPECT_EQ(ReadFile(dir / "dis_wscript.asm"), "");
}

// Four regions of the whole image make exactly as many lines as a listing holds.
std::string FullListingScript(bool oneMore) {
  std::string text;
  // b1 puts one byte on each row, so a region gives 0x200000 lines and four give 0x800000, which
  // is 8388608. The optional last region adds a single line.
  for (int i = 0; i < 4; ++i) text += "DATA b1 0 200000\n";
  if (oneMore) text += "DATA a 0 1\n";
  return text;
}

TEST(Script, ListingLimit) {
  TempDir dir;
  WriteFile(dir / "image.rom", std::string(0x200000, '\0'));
  // Each row is 24 characters plus the line end, 218103808 bytes in all. As the rows are equally
  // long, the file size alone shows a missing or extra line.
  const size_t kFullSize = size_t{0x800000} * 26;  // "$00:8000          db $00" and CR LF

  WriteFile(dir / "full.txt", FullListingScript(false));
  auto full = testrun::Run(dir.path(), {"image.rom", "0", "-s", "full.txt"});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(std::filesystem::file_size(dir / "dis_wscript.asm"), kFullSize);
  // Without this removal, the size check after the second run could pass on the file left by the
  // first.
  std::filesystem::remove(dir / "dis_wscript.asm");

  WriteFile(dir / "over.txt", FullListingScript(true));
  auto over = testrun::Run(dir.path(), {"image.rom", "0", "-s", "over.txt"});
  // Exactly reaching the limit succeeds; one line more fails the run, but the full listing is
  // still written.
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err,
            "error: the listing is full at 8388608 lines; the lines made so far are written to "
            "dis_wscript.asm\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "dis_wscript.asm"), kFullSize);
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"dis_wscript.asm", "full.txt", "image.rom", "over.txt"}));
}

}  // namespace
