// End-to-end runs of --trace, --info and --entry: the demo cartridge's
// regions region by region, its items, the round trip through the written
// script, a log's opcodes as extra starting points, and the options that do
// not go together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.h"

using testrun::Exists;
using testrun::Lines;
using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

// GSUDIS_SOURCE_DIR has to be a string literal, since the path is made by joining two adjacent
// literals. The tests read this cartridge and write a copy into their own temporary directory, so
// what a run writes lands there and the messages name plain "demo.sfc".
const std::string kDemo = GSUDIS_SOURCE_DIR "/examples/demo.sfc";

// Cuts text at CR LF pairs. "a\r\nb\r\n" gives {"a", "b"}: the last terminator adds no empty line.
// Empty text gives no lines, and a lone LF stays inside its line, so a file written with the wrong
// line ends fails the comparisons.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // A last line without a terminator is kept: its end becomes the text's size, and `at` then
    // lands two past it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Compares the whole written script, so the order of regions, the notes and the counts in the
// second line all matter. Ends are exclusive: 00001F ends the first code region and starts the
// data after it. The 4 + 5 + 9 = 18 regions join without a gap from 000000 to 008000, the 32768
// bytes of the cartridge.
TEST(Trace, TheDemoCartridgesRegionsRegionByRegion) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  // No listing mode is given here, while the listing from a script below passes "0". With --trace
  // the run still writes the listing beside the script.
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--write-script", "demo.trace"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SplitCrLf(ReadFile(dir / "demo.trace")), (std::vector<std::string>{
      "/ regions of \"demo.sfc\" from following the code",
      "/ 4 SuperFX code, 5 65816 code, 9 data regions; SuperFX start points found: 3",
      "/ correct them by hand if need be, and list again with -s",
      // The SuperFX routine that the second write of R15 starts ($00:8000).
      "/ reached first from SuperFX start point found at offset 000320",
      "CODE 000000 00001F",
      "/ no path reached these bytes",
      "DATA b 00001F 000100",
      // The main loop, entered by JML with 8-bit A and 16-bit X and Y; its
      // last three bytes follow an unconditional BRL.
      "/ reached first from reset",
      "SNES mx10 000100 00011E",
      "/ no path reached these bytes",
      "DATA b 00011E 000300",
      // The reset code, from emulation mode.
      "/ reached first from reset",
      "SNES mx11 000300 00032D",
      "/ no path reached these bytes",
      "DATA b 00032D 000340",
      // The wait for the SuperFX, called twice with the same widths.
      "/ reached first from reset",
      "SNES mx10 000340 00034C",
      "/ no path reached these bytes",
      "DATA b 00034C 000350",
      // The RTI of every interrupt vector.
      "/ reached first from nmi",
      "SNES mx11 000350 000351",
      "/ no path reached these bytes",
      "DATA b 000351 000360",
      // The line's passes: one start of the SuperFX, two restarts by
      // writing R15 back.
      "/ reached first from reset",
      "SNES mx10 000360 000380",
      "/ no path reached these bytes",
      "DATA b 000380 000400",
      // The SuperFX code that the 16-bit write of R15 starts ($00:8400) ...
      "/ reached first from SuperFX start point found at offset 000311",
      "CODE 000400 00041F",
      "/ no path reached these bytes",
      "DATA b 00041F 000430",
      // ... and the routine it calls through link.
      "/ reached first from SuperFX start point found at offset 000311",
      "CODE 000430 000435",
      "/ no path reached these bytes",
      "DATA b 000435 000600",
      // The line: its blt into the delay slot of its bra is followed past
      // that slot, and after each of the first two stops a restart goes on.
      // The zeros after the last stop are no restart.
      "/ reached first from SuperFX start point found at offset 000365; also by 2 restarts after stop, the first "
      "after the stop at offset 000623",
      "CODE 000600 000631",
      "/ no path reached these bytes",
      "DATA b 000631 008000",
  }));
  // The listing must exist here, because the second run's listing is compared with it below.
  EXPECT_TRUE(Exists(dir / "dis_wscript.asm"));

  // Listing again with the written script gives the same listing.
  TempDir again;
  // A fresh directory makes sure that the listing compared at the end was written by the run with
  // -s and is not left over from the traced run. The script is carried over byte for byte under
  // its own name.
  WriteFile(again / "demo.sfc", ReadFile(kDemo));
  WriteFile(again / "demo.trace", ReadFile(dir / "demo.trace"));
  auto s = testrun::Run(again.path(), {"demo.sfc", "0", "-s", "demo.trace"});
  EXPECT_EQ(s.status, 0);
  // This is the round trip: regions read back from the script must lead to the same bytes of
  // listing as the regions straight from the trace. A width, bound or kind lost in writing or
  // reading the script would show here.
  EXPECT_EQ(ReadFile(again / "dis_wscript.asm"), ReadFile(dir / "dis_wscript.asm"));
}

// Picks lines that decode properly only when the trace found the right starts and widths. One to
// check by hand: the blt at $860F has operand 09, and $860F + 2 + 9 = $861A, the target shown in
// brackets and the address of the "from r4" line.
TEST(Trace, TheDemoListingShowsTheSuperFxCallAndLoop) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "-c"});
  EXPECT_EQ(r.status, 0);
  const std::string listing = ReadFile(dir / "dis_wscript.asm");
  // With -c the listing also goes to standard output, the same text as in the file.
  EXPECT_EQ(r.out, listing);
  for (const char* line : {"$00:8408 2F 1D    move r13,r15", "$00:840E 3C       loop",
                           "$00:8410 94       link #4", "$00:8411 FF 30 84 iwt r15,#$8430",
                           "$00:8433 9B       jmp (r11)", "$00:8311 8D 1E 30    STA $301E",
                           "$00:8320 8D 1F 30    STA $301F", "$00:860F 07 09    blt $09 [$861A]",
                           "$00:861A B4       from r4", "$00:861B 3E       alt2", "$00:8625 A0 07    ibt r0,#$07",
                           "$00:862B A1 00    ibt r1,#$00", "$00:8370 8E 1E 30    STX $301E"}) {
    // The line end is part of the search, so extra text after the operand makes the line fail. Its
    // beginning is not tied to a line start.
    EXPECT_NE(listing.find(std::string(line) + "\r\n"), std::string::npos) << line;
  }
}

// Pins the report word for word. Offsets follow the LoROM rule, address minus $8000 in bank $00:
// the NMI vector $8350 is file offset 000350. The checksum pair holds because $87BE + $7841 =
// $FFFF.
TEST(Info, TheDemoCartridgeSaysWhatItIs) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A start point is credited to the store that completes it, so the three here are found at
  // 000311, 000320 and 000365, the offsets that the notes of the traced script name too.
  EXPECT_EQ(r.out, Lines({
                       "ROM file: 32768 bytes",
                       "copier header: none",
                       "internal header: LoROM at file offset 007FC0 (passes 3 of 3 checks: checksum pair, map "
                       "mode, reset vector)",
                       "title: \"GSUDIS DEMO CARTRIDGE\"",
                       "map mode: $20 (LoROM, slow)",
                       "cartridge type: $14 (ROM, SuperFX, RAM)",
                       "ROM size: $05 (32 KiB)",
                       "RAM size: $05 (32 KiB)",
                       "version: $00",
                       "checksum: $87BE, complement $7841 (together $FFFF)",
                       "sum of the ROM's bytes: $87BE (matches the checksum)",
                       "native COP vector: $00:0000, RAM",
                       "native BRK vector: $00:0000, RAM",
                       "native NMI vector: $00:8350, file offset 000350",
                       "native IRQ vector: $00:8350, file offset 000350",
                       "emulation NMI vector: $00:FFFF, file offset 007FFF",
                       "emulation RESET vector: $00:8300, file offset 000300",
                       "emulation IRQ/BRK vector: $00:8350, file offset 000350",
                       "unused vectors ($0000 or $FFFF): native COP, native BRK, emulation NMI",
                       "SuperFX start point: $00:8400, file offset 000400 (found at file offset 000311)",
                       "SuperFX start point: $00:8000, file offset 000000 (found at file offset 000320)",
                       "SuperFX start point: $00:8600, file offset 000600 (found at file offset 000365)",
                       "SuperFX restarts: R15 read and written back by 2 stores (first at file offset 000370); each "
                       "stop goes on after its delay slot",
                   }));
  // --info leaves no listing or script behind: the directory still holds the cartridge alone.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"demo.sfc"});
}

TEST(Info, AHandEntryFindsStartPointsWhereNoHeaderIs) {
  TempDir dir;
  // 32 KiB of zeros pass none of the header checks, so there are no vectors to follow and the hand
  // entry is the one way into the code.
  std::string rom(0x8000, '\0');
  // LDA #$00, STA $301E, LDA #$90, STA $301F, RTS: a start point at $00:9000.
  const std::string code = {'\xA9', '\x00', '\x8D', '\x1E', '\x30', '\xA9', '\x90', '\x8D', '\x1F', '\x30', '\x60'};
  // Replaces as many bytes as it inserts, so the file stays 32768 bytes long. The code has to
  // begin at 0x100, the offset given to --entry; its second store then lies at 0x107, where the
  // report says the start point was found.
  rom.replace(0x100, code.size(), code);
  WriteFile(dir / "image.rom", rom);
  auto r = testrun::Run(dir.path(), {"image.rom", "--info", "--entry", "cpu:100"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Lines({
                       "ROM file: 32768 bytes",
                       "copier header: none",
                       "internal header: not found (neither candidate, LoROM at file offset 007FC0 nor HiROM at "
                       "00FFC0, passes a check)",
                       "SuperFX start point: $00:9000, file offset 001000 (found at file offset 000107)",
                   }));
  // The missing header is a warning on standard error and the run still succeeds; the report on
  // standard output says it in its own words.
  EXPECT_NE(r.err.find("warning: no internal header found"), std::string::npos);
}

// The 512 bytes put in front move the file offsets: the header goes from 007FC0 to 0081C0 and the
// first start point from 000400 to 000600. With --skip-header the offsets are those of the bare
// cartridge again.
TEST(Info, ACopierHeaderIsNamedAndCounted) {
  TempDir dir;
  std::string demo = ReadFile(kDemo);
  WriteFile(dir / "copier.sfc", std::string(512, '\0') + demo);
  auto r = testrun::Run(dir.path(), {"copier.sfc", "--info"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = SplitCrLf(r.out);
  // Ends the test here if the report is too short, since lines[1] and lines[2] are read next.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "copier header: 512 bytes at the start of the file (its size is 512 more than a multiple of "
                      "1 KiB); offsets count it, --skip-header leaves it out");
  EXPECT_EQ(lines[2], "internal header: LoROM at file offset 0081C0 (passes 3 of 3 checks: checksum pair, map mode, "
                      "reset vector)");
  // The bytes in front are zero and add nothing, so the sum is the one of the bare cartridge.
  EXPECT_NE(r.out.find("sum of the ROM's bytes: $87BE (matches the checksum)"), std::string::npos);
  EXPECT_NE(r.out.find("SuperFX start point: $00:8400, file offset 000600"), std::string::npos);

  auto skipped = testrun::Run(dir.path(), {"copier.sfc", "--info", "--skip-header"});
  EXPECT_EQ(skipped.status, 0);
  EXPECT_NE(skipped.out.find("copier header: 512 bytes, left out by --skip-header"), std::string::npos);
  EXPECT_NE(skipped.out.find("SuperFX start point: $00:8400, file offset 000400"), std::string::npos);
}

TEST(Trace, ALogsOpcodesAreExtraStartingPointsAndItsDataStaysData) {
  TempDir dir;
  const std::string demo = ReadFile(kDemo);
  WriteFile(dir / "demo.sfc", demo);
  // An old-form code/data log: one flag byte per ROM byte. A SuperFX opcode
  // at 0x500 (the zeros there are stop and its delay slot) and the byte
  // table read as data.
  std::string log(demo.size(), '\0');
  // Without the log, 0x500 lies in the data region 000435 to 000600 of the demo. Two flagged bytes
  // are enough to start a SuperFX path there, giving CODE 000500 000502.
  log[0x500] = 0x41;
  log[0x501] = 0x41;
  // Flags 0x200 to 0x227, 40 bytes, so the region ends at 000228. They lie inside what the plain
  // trace gives as one data region, 00011E to 000300, and must now stand out as a region of their
  // own.
  for (int i = 0x200; i < 0x228; ++i) log[i] = 0x02;
  WriteFile(dir / "demo.cdl", log);
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--log", "demo.cdl", "--write-script", "out.script"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> script = SplitCrLf(ReadFile(dir / "out.script"));
  // Looks for whole lines, in whatever place: the test is about the regions the log changes and
  // not about the full script.
  const auto has = [&script](const std::string& line) {
    return std::find(script.begin(), script.end(), line) != script.end();
  };
  EXPECT_TRUE(has("/ regions of \"demo.sfc\" from following the code and the log \"demo.cdl\"")) << r.err;
  EXPECT_TRUE(has("/ reached first from an opcode of the log"));
  EXPECT_TRUE(has("CODE 000500 000502"));
  EXPECT_TRUE(has("DATA b 000200 000228"));
  // The log has no flag at 0x400, so this region comes from following the code. The log adds to
  // the trace and does not replace it.
  EXPECT_TRUE(has("CODE 000400 00041F"));
  EXPECT_TRUE(has("/ no path reached these bytes, and the log holds no flag for them"));
}

// Each row must be refused before work starts: status 2, nothing on standard output, and no file
// added to the directory.
TEST(Trace, OptionsThatDoNotGoTogetherAreUsageErrors) {
  // The rows cover two sources of regions at once, widths with a digit missing ("mx2"), an unknown
  // processor name, --entry and --write-script without an option they belong to, and --entry as
  // the last word with no value after it.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"demo.sfc", "0", "--trace", "-s", "x.script"}, "error: --trace and -s both give the regions: use one of them\n"},
      {{"demo.sfc", "--trace", "--entry", "cpu:80000:mx2"}, "error: --entry \"cpu:80000:mx2\" is no starting point"},
      {{"demo.sfc", "--info", "--entry", "rom:0"}, "error: --entry \"rom:0\" is no starting point"},
      {{"demo.sfc", "0", "--entry", "cpu:0"}, "error: --entry adds starting points to --trace or --info"},
      {{"demo.sfc", "0", "--write-script", "x.script"}, "error: --write-script writes the regions that --log or --trace finds"},
      {{"demo.sfc", "--trace", "--entry"}, "error: --entry needs a value"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "demo.sfc", ReadFile(kDemo));
    // The script file is present for all rows, so the row with -s names an existing file and the
    // expected directory contents are the same throughout.
    WriteFile(dir / "x.script", "CODE 0 10\n");
    auto r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, 2) << c.error;
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // prefix test. The rows may therefore leave out the rest of a long message.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"demo.sfc", "x.script"})) << c.error;
  }
}

// A missing ROM is reported on standard output, ended by CR LF, with status 1; a wrong command
// line gives 2. Neither run may leave a file, not even the script that --write-script names.
TEST(Trace, AMissingRomEndsAsEver) {
  TempDir dir;
  auto r = testrun::Run(dir.path(), {"missing.sfc", "--info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ROM not found!\r\n");
  auto t = testrun::Run(dir.path(), {"missing.sfc", "--trace", "--write-script", "x.script"});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{});
}

// Nothing to trace is an error with status 1, while 16 bytes without a header are enough to trace
// once an entry is given.
TEST(Trace, AnEmptyRomIsAnErrorAndAShortOneIsTracedFromItsEntries) {
  // The third row is not an empty file: its 100 bytes are fewer than the 512 that --skip-header
  // takes off, so nothing is left to load. It gives the warning first and then the error.
  const struct {
    std::string rom;
    std::vector<std::string> arguments;
    std::string err;
  } empty[] = {
      {"", {"empty.sfc", "--trace", "--write-script", "x.script"},
       "error: ROM file \"empty.sfc\" is empty: --trace has nothing to follow\n"},
      {"", {"empty.sfc", "--info"}, "error: ROM file \"empty.sfc\" is empty: --info has nothing to describe\n"},
      {std::string(100, '\xEA'), {"empty.sfc", "--trace", "--skip-header", "--entry", "cpu:0"},
       "warning: --skip-header: ROM file \"empty.sfc\" is shorter than a 512-byte copier header; nothing is "
       "loaded\nerror: ROM file \"empty.sfc\" holds nothing after the 512 bytes that --skip-header leaves out: "
       "--trace has nothing to follow\n"},
  };
  for (const auto& c : empty) {
    TempDir dir;
    WriteFile(dir / "empty.sfc", c.rom);
    auto r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"empty.sfc"}) << c.err;
  }

  // 16 bytes, no header: LDA #$00, BRA +1 over a byte, RTS; the rest data.
  TempDir dir;
  // The branch at offset 2 is two bytes long, so its target is 4 + 1 = 5, the RTS. Offset 4 is
  // jumped over and becomes a data region of one byte. 6 bytes of code and 10 of filler make 16,
  // hence the last end, 000010.
  WriteFile(dir / "short.sfc", std::string{'\xA9', '\x00', '\x80', '\x01', '\x42', '\x60'} + std::string(10, '\xFF'));
  auto r = testrun::Run(dir.path(), {"short.sfc", "--trace", "--entry", "cpu:0", "--write-script", "s.script"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: no internal header found: no vectors to follow; starting points can be given with "
                   "--entry\n");
  // The entry was typed as "cpu:0"; the note writes it with the widths it got by default, mx11.
  EXPECT_EQ(SplitCrLf(ReadFile(dir / "s.script")), (std::vector<std::string>{
                                                        "/ regions of \"short.sfc\" from following the code",
                                                        "/ 0 SuperFX code, 2 65816 code, 2 data regions; SuperFX start "
                                                        "points found: 0",
                                                        "/ correct them by hand if need be, and list again with -s",
                                                        "/ reached first from hand entry cpu:0:mx11",
                                                        "SNES mx11 000000 000004",
                                                        "/ no path reached these bytes",
                                                        "DATA b 000004 000005",
                                                        "/ reached first from hand entry cpu:0:mx11",
                                                        "SNES mx11 000005 000006",
                                                        "/ no path reached these bytes",
                                                        "DATA b 000006 000010",
                                                    }));
}

// The file is 0x8000 bytes long. Offset 9000 lies past its end and 8000 is the first offset that
// no longer exists, so both entries are skipped. One warning counts them and names the first; the
// vectors are still followed and the run succeeds.
TEST(Trace, HandEntriesOutsideTheFileAreSaidAndSkipped) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--entry", "cpu:9000", "--entry", "gsu:8000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: 2 entries lie outside the file and are not followed (first at offset 009000)\n");
}

}  // namespace
