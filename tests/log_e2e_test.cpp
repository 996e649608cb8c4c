// End-to-end runs with --log: the listing that a log gives is the listing
// that its written script gives with -s, byte for byte, in every format; logs
// and options that cannot be used end the run with a clear message, the right
// exit status and no listing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "regions/log.h"
#include "run_helpers.h"

using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;
using namespace logtest;

namespace {

using Files = std::vector<std::string>;

// Tests below count on this size. The logs that fit hold at least 256 flag bytes, the messages
// quote 256 bytes, and the last never-seen region of the expected script ends at 000100.
constexpr size_t kRomSize = 0x100;

// The test ROM with one more SuperFX run at 40 whose memory operand an EQU
// file names: alt1 | lms r1,($0010) | stop | nop.
std::string Rom() {
  // The fixture's runs and data end at 3F and the rest is zero, so the run at 40 overwrites
  // nothing that the shared region tables describe.
  std::string rom = TestRom(kRomSize);
  // The length 5 is needed because the bytes include a zero: without it the string would end after
  // 08. The operand byte 08 counts words, so the listing shows it as the address $0010, twice 8.
  rom.replace(0x40, 5, std::string("\x3D\xA1\x08\x00\x01", 5));
  return rom;
}

// Extends a copy, so the shared table stays as the reader tests need it. Each pair is offset, then
// flag: 40, 41, 43 and 44 are opcodes (41), and the byte at 42 is the operand of lms (flag 42).
Tflags CdlFlags() {
  Tflags flags = kCdlFlags;
  flags.insert(flags.end(), {{0x40, 0x41}, {0x41, 0x41}, {0x42, 0x42}, {0x43, 0x41}, {0x44, 0x41}});
  return flags;
}

// The CRC-32 is taken from the ROM passed in, not from the file on disk, so a caller can make a
// log of another ROM by passing different bytes. The flags go in as given, which lets callers cut
// them short or pad them.
std::string CdlV2(const std::string& rom, const std::string& flags) {
  return "CDLv2" + Le32(regions::Crc32(reinterpret_cast<const uint8_t*>(rom.data()), rom.size())) + flags;
}

// Adds the run at 40 to the fixture's usage flags. SuperFX address 00:8040 reaches ROM offset 40,
// hence the 008000 added to each offset. With opcode bits an opcode byte gets 20 | 10 = 30. The
// operand at 42 stays 20 in both forms.
std::string Usage(uint64_t size, bool opcodes) {
  auto flags = UsageFlags(opcodes);
  const uint8_t op = opcodes ? 0x10 : 0x00;
  for (uint64_t at : {0x40, 0x41, 0x43, 0x44}) flags.push_back({Gsu(0x008000 + at), 0x20 | op});
  flags.push_back({Gsu(0x008042), 0x20});
  // UsageMap writes at each index without a bounds check, so entries past the end must go first.
  // For a map of kUsageMapPlain bytes this drops every Gsu entry, since those indexes start
  // exactly at that size.
  std::erase_if(flags, [size](const auto& e) { return e.first >= size; });
  return UsageMap(size, flags);
}

// Compares the whole directory, so a file too many fails as surely as a missing one. The list is
// taken by value and sorted here, so callers may name the files in any order.
void ExpectFiles(const TempDir& dir, Files expected) {
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Files(), expected);
}

// Each case makes two runs in one directory: the first reads the log and writes regions.txt, the
// second reads only that script. Standard output and the listing file of both must agree.
TEST(Log, ListingFromTheLogIsTheListingFromItsWrittenScript) {
  const std::string rom = Rom();
  const std::string flags = FlagBytes(kRomSize, CdlFlags());
  // The map without a SuperFX part does not count what was seen through banks 40 and C0. The lda
  // at 000002 takes three bytes, but the log then has no flag for 000004, so its first two bytes,
  // 000002 and 000003, cannot be read as an instruction.
  const std::string conflict =
      "warning: 2 offsets do not fit one reading of the log (code of both processors, an instruction over "
      "another's start, or code that no instruction can take); kept the reading with the most logged opcodes: "
      "000002, 000003\n";
  struct Case {
    const char* what;
    std::string log;
    std::string format;
    // If an EQU file is given, -e and its name must be the last two entries, because the loop
    // looks for -e at the second place from the end.
    std::vector<std::string> options;  // besides --log, --write-script and -c
    std::string err;                   // of the run with --log
  };
  const Case cases[] = {
      {"code/data log", CdlV2(rom, flags), "Mesen2 code/data log (CDLv2)", {}, ""},
      {"code/data log, with labels and a range that is not used",
       CdlV2(rom, flags + std::string(0x1000 - kRomSize, '\0')), "Mesen2 code/data log (CDLv2)",
       {"8000", "9000", "-e", "labels.equ"}, ""},
      {"older form", flags, "Mesen2 code/data log, older form (flag bytes only)", {}, ""},
      {"usage map", Usage(regions::kUsageMapSuperFx, true),
       "bsnes-plus usage map (S-CPU, sound CPU and SuperFX)", {"-e", "labels.equ"}, ""},
      {"usage map without opcode bits", Usage(regions::kUsageMapSuperFx, false),
       "bsnes-plus usage map (S-CPU, sound CPU and SuperFX)", {}, ""},
      {"usage map without a SuperFX part", Usage(regions::kUsageMapPlain, true),
       "bsnes-plus usage map (S-CPU and sound CPU)", {}, conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no listing or script of an earlier case can satisfy a
    // check.
    TempDir dir;
    WriteFile(dir / "game.sfc", rom);
    WriteFile(dir / "game.log", c.log);
    WriteFile(dir / "labels.equ", "$10 = counter\n");
    std::vector<std::string> withLog = {"game.sfc"};
    withLog.insert(withLog.end(), c.options.begin(), c.options.end());
    // Copied before the log's options are added, so both runs get the same ROM, range and EQU file
    // and differ only in where the regions come from.
    std::vector<std::string> withScript = withLog;
    withLog.insert(withLog.end(), {"--log", "game.log", "--write-script", "regions.txt", "-c"});
    withScript.insert(withScript.end(), {"-s", "regions.txt", "-c"});
    // The size is tested first because the subtraction is unsigned: with no options, 0 - 2 would
    // wrap to a huge index. In the case with a range, entry 2 of 4 is -e.
    const bool labels = c.options.size() >= 2 && c.options[c.options.size() - 2] == "-e";
    const std::string listing = labels ? "dis_wscript_equ.asm" : "dis_wscript.asm";

    const testrun::Result fromLog = testrun::Run(dir.path(), withLog);
    EXPECT_EQ(fromLog.status, 0);
    EXPECT_EQ(fromLog.err, c.err);
    const std::string listed = ReadFile(dir / listing);
    // With -c the listing goes to standard output as well as to its file, and the two must be the
    // same bytes.
    EXPECT_EQ(fromLog.out, listed);
    ExpectFiles(dir, {"game.sfc", "game.log", "labels.equ", "regions.txt", listing});
    const std::vector<std::string> script = SplitCrLf(ReadFile(dir / "regions.txt"));
    // Stops the test before the lines are indexed; an EXPECT would go on and read past the end of
    // a short script.
    ASSERT_GE(script.size(), 4u);
    EXPECT_EQ(script[0], "/ regions of \"game.sfc\" from the log \"game.log\"");
    EXPECT_EQ(script[1], "/ log format: " + c.format);
    // The third line counts the regions, which differ between the logs, so only its form is
    // checked here. The next test checks exact counts.
    EXPECT_EQ(script[2].substr(0, 2), "/ ");
    EXPECT_NE(script[2].find(" SuperFX code, "), std::string::npos);
    if (labels) {
      // The EQU file names $10, the address that lms uses, so the name must replace ($0010) in the
      // operand.
      EXPECT_NE(listed.find("lms r1,(counter)"), std::string::npos);
    }

    // Without this, a second run that wrote no file would still pass the last check on the listing
    // left by the first.
    std::filesystem::remove(dir / listing);
    const testrun::Result fromScript = testrun::Run(dir.path(), withScript);
    EXPECT_EQ(fromScript.status, 0);
    // Empty even where the first run warned of conflicts: the script already holds the reading
    // that was kept, so nothing is left to warn of.
    EXPECT_EQ(fromScript.err, "");
    EXPECT_EQ(fromScript.out, fromLog.out);
    EXPECT_EQ(ReadFile(dir / listing), listed);
  }
}

TEST(Log, RegionsOfTheCodeDataLogInTheListing) {
  // Not only the same in both runs: the regions are the right ones.
  TempDir dir;
  const std::string rom = Rom();
  WriteFile(dir / "game.sfc", rom);
  WriteFile(dir / "game.cdl", CdlV2(rom, FlagBytes(kRomSize, CdlFlags())));
  const testrun::Result r = testrun::Run(dir.path(), {"game.sfc", "--log", "game.cdl", "--write-script", "s.txt"});
  EXPECT_EQ(r.status, 0);
  // No -c here, so the listing goes to its file alone.
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> script = SplitCrLf(ReadFile(dir / "s.txt"));
  // Region ends are exclusive: the five bytes from 40 give CODE 000040 000045. A never-seen note
  // belongs to the region after it. The counts in the third line follow from the list: seven DATA
  // lines, five of them with the note, two CODE lines and one SNES line.
  const std::vector<std::string> expected = {
      "/ regions of \"game.sfc\" from the log \"game.cdl\"",
      "/ log format: Mesen2 code/data log (CDLv2)",
      "/ 2 SuperFX code, 1 65816 code, 7 data regions (5 of them never seen)",
      "/ a region noted \"never seen\" holds bytes for which the log has no flag",
      "/ correct the regions by hand if need be, and list again with -s",
      "SNES mx11 000000 000008",
      "/ never seen",
      "DATA b 000008 000010",
      "CODE 000010 000017",
      "/ never seen",
      "DATA b 000017 000020",
      "DATA b 000020 000024",
      "/ never seen",
      "DATA b 000024 000030",
      "DATA b 000030 000032",
      "/ never seen",
      "DATA b 000032 000040",
      "CODE 000040 000045",
      "/ never seen",
      "DATA b 000045 000100"};
  EXPECT_EQ(script, expected);
  const std::string listing = ReadFile(dir / "dis_wscript.asm");
  // These lines show that decoding stays in step. The region starts with 8-bit widths, rep #$30
  // makes them 16-bit, and so LDA takes three bytes; with sep's two, RTS falls at 8002 + 3 + 2 =
  // 8007. The bytes 21 12, with r1 and to r2, are listed as one move.
  for (const char* line : {"$00:8002 A9 34 12    LDA #$1234\r\n", "$00:8007 60          RTS\r\n",
                           "$00:8013 21 12    move r2,r1\r\n", "$00:8041 A1 08    lms r1,($0010)\r\n"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  }

  // -o names the listing, or sends it to standard output alone, as with a script.
  std::filesystem::remove(dir / "dis_wscript.asm");
  const testrun::Result named = testrun::Run(dir.path(), {"game.sfc", "--log", "game.cdl", "-o", "game.asm"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(ReadFile(dir / "game.asm"), listing);
  const testrun::Result piped = testrun::Run(dir.path(), {"game.sfc", "--log", "game.cdl", "-o", "-"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, listing);
  // dis_wscript.asm was removed above and must not be back: neither form of -o makes the default
  // listing too. s.txt is left from the first run.
  ExpectFiles(dir, {"game.asm", "game.cdl", "game.sfc", "s.txt"});
}

// What the run leaves when the log or the options cannot be used.
struct Outcome {
  int status;
  std::string out;
  std::string err;
  bool listing;         // dis_wscript.asm made
  // The default lets the cases that write no script leave this out.
  std::string written = "";  // the script file made, if any
};

// The exit status tells the kinds of failure apart: 2 for a command line that cannot be used, 1
// for a file that cannot be read or written, 0 where the run goes on, even with a warning. Both
// output streams are compared whole, so an additional message fails too.
TEST(Log, BadLogsAndOptionsEndTheRunWithAMessage) {
  const std::string rom = Rom();
  const std::string flags = FlagBytes(kRomSize, CdlFlags());
  const std::string usage =
      "usage: gsudis ROM [START [END]] --log LOGFILE [--write-script SCRIPTFILE] [-c] [-e EQUFILE]\n";
  const std::string expected =
      "expected a Mesen2 code/data log (\"CDLv2\", a CRC-32, then 256 to 4096 flag bytes), its older form "
      "(256 to 4096 flag bytes only), or a bsnes-plus usage map (25231360 or 16842752 bytes)";
  struct Case {
    const char* what;
    std::string log;       // the bytes of game.log; "" with a size: made sparse
    // Above 0, the file is extended to this size; 0 leaves exactly the bytes of log.
    off_t sparseSize;
    std::vector<std::string> arguments;
    Outcome outcome;
  };
  std::string otherRom = rom;
  // One changed byte alters the CRC-32 but not the size, so the log made from this ROM still fits
  // and only the warning is due.
  otherRom[0] = 'x';
  const uint32_t crc = regions::Crc32(reinterpret_cast<const uint8_t*>(rom.data()), rom.size());
  const uint32_t otherCrc = regions::Crc32(reinterpret_cast<const uint8_t*>(otherRom.data()), otherRom.size());
  const std::vector<std::string> log = {"game.sfc", "--log", "game.log"};
  const Case cases[] = {
      {"empty", "", 0, log, {1, "", "error: log \"game.log\" is empty\n", false}},
      {"cut inside the header", "CDLv2\x01\x02", 0, log,
       {1, "",
        "error: log \"game.log\" ends inside its header: 7 bytes, where a Mesen2 code/data log has 9 "
        "(\"CDLv2\" and a CRC-32) before its flag bytes\n",
        false}},
      {"cut short", CdlV2(rom, flags.substr(0, 200)), 0, log,
       {1, "",
        "error: log \"game.log\" has 200 flag bytes, fewer than the ROM's 256 bytes: it is cut short, or was "
        "made from another ROM\n",
        false}},
      {"a size no log has", std::string(5000, '\x01'), 0, log,
       {1, "", "error: log \"game.log\" (5000 bytes) is no log that gsudis reads: " + expected + "\n", false}},
      {"another magic", "CDLv3" + flags, 0, log,
       {1, "",
        "error: log \"game.log\" begins with \"CDLv3\": a version of the Mesen2 code/data log that gsudis does "
        "not read (expected \"CDLv2\")\n",
        false}},
      {"made from another ROM", CdlV2(otherRom, flags), 0, log,
       {0, "",
        "warning: log \"game.log\" was made from another ROM: its CRC-32 is " + Hex8(otherCrc) +
            ", the ROM's is " + Hex8(crc) + "; the regions may not fit this ROM\n",
        true}},
      {"a directory", "", 0, {"game.sfc", "--log", "folder"}, {1, "", "error: log \"folder\" is a directory\n", false}},
      {"a pipe", "", 0, {"game.sfc", "--log", "pipe"}, {1, "", "error: log \"pipe\" is not a regular file\n", false}},
      {"no such file", "", 0, {"game.sfc", "--log", "none.cdl"},
       {1, "", "error: cannot read log \"none.cdl\": No such file or directory\n", false}},
      {"1 GiB, sparse", "", off_t{1} << 30, log,
       {1, "", "error: log \"game.log\" (1073741824 bytes) is no log that gsudis reads: " + expected + "\n",
        false}},
      {"usage map of an SA-1 cartridge, sparse", "", static_cast<off_t>(regions::kUsageMapSa1), log,
       {1, "",
        "error: log \"game.log\" is a bsnes-plus usage map of an SA-1 cartridge (33619968 bytes): only maps "
        "of SuperFX cartridges (25231360 bytes) and of cartridges without a coprocessor (16842752 bytes) are "
        "read\n",
        false}},
      // Options that do not go together: nothing is read, not even the script.
      {"--log and -s", flags, 0, {"game.sfc", "--log", "game.log", "-s", "none.txt"},
       {2, "", "error: --log and -s both give the regions: use one of them\n" + usage, false}},
      {"--log without its file", flags, 0, {"game.sfc", "-c", "--log"},
       {2, "", "error: --log needs a value; see gsudis --help\n", false}},
      {"--write-script without --log", flags, 0, {"game.sfc", "--write-script", "out.txt"},
       {2, "", "error: --write-script writes the regions that --log or --trace finds: give one of them too\n" + usage, false}},
      {"--write-script without its file", flags, 0, {"game.sfc", "--log", "game.log", "--write-script"},
       {2, "", "error: --write-script needs a value; see gsudis --help\n", false}},
      // A script option's file named like an option is a file name, not -s.
      {"--write-script named like -s", flags, 0, {"game.sfc", "--log", "game.log", "--write-script", "-s.txt"},
       {0, "", "", true, "-s.txt"}},
      {"a script that cannot be written", flags, 0, {"game.sfc", "--log", "game.log", "--write-script", "folder"},
       {1, "", "error: cannot write script file \"folder\": Is a directory\n", false}},
      // Without a ROM the log is not read: the run ends as without --log,
      // and the range's arguments, which --log leaves unused, are not looked at.
      {"no ROM", "", 0, {"none.sfc", "--log", "game.log"},
       {1, "ROM not found!\r\n", "error: cannot read ROM file \"none.sfc\": No such file or directory\n",
        false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // These are made for every case, used or not, so the expected directory starts out the same;
    // the outcome only adds to it.
    Files inputs = {"folder", "game.log", "pipe"};
    std::filesystem::create_directory(dir / "folder");
    // Nothing ever writes to this pipe. A run that opened it for reading in the ordinary, blocking
    // way would wait without end, so the case also shows that the file's type is checked before
    // any such wait.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    WriteFile(dir / "game.log", c.log);
    if (c.sparseSize > 0) {
      // Truncate needs an existing file, hence the write before it. It extends the file with zeros
      // that need take no disk space where sparse files are supported, so even the 1 GiB case (1
      // << 30 = 1073741824 bytes) stays cheap.
      ASSERT_EQ(::truncate((dir / "game.log").c_str(), c.sparseSize), 0);
    }
    WriteFile(dir / "game.sfc", rom);
    inputs.push_back("game.sfc");
    const testrun::Result r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, c.outcome.status);
    EXPECT_EQ(r.out, c.outcome.out);
    EXPECT_EQ(r.err, c.outcome.err);
    if (c.outcome.listing) {
      inputs.push_back("dis_wscript.asm");
    }
    if (!c.outcome.written.empty()) {
      inputs.push_back(c.outcome.written);
    }
    // For a failed run this proves that neither a listing nor a script was left behind, and that
    // the input files are still there.
    ExpectFiles(dir, inputs);
  }
}

TEST(Log, ACopierHeaderIsSkippedOrNamedAsTheCause) {
  // A ROM file of a 512-byte header and 1024 bytes of ROM, and a log of the
  // 1024 bytes as the emulator made it: 512 entries short of the file.
  TempDir dir;
  // 512 + 256 + 768 = 1536 bytes, which is 512 more than a multiple of 1024: the remainder that
  // brings up the copier header warning.
  const std::string rom = std::string(512, '\xFF') + Rom() + std::string(0x400 - kRomSize, '\0');
  WriteFile(dir / "game.sfc", rom);
  // The older form has no CRC-32, so only the sizes can show the mismatch: 1024 entries against
  // 1536 bytes. The offsets count from the first byte after the header.
  WriteFile(dir / "game.cdl", FlagBytes(0x400, CdlFlags()));
  const std::string header =
      "warning: ROM file \"game.sfc\" is 512 bytes longer than a multiple of 1 KiB: it probably begins with a "
      "copier header, which --skip-header leaves out\n";
  testrun::Result r = testrun::Run(dir.path(), {"game.sfc", "--log", "game.cdl"});
  EXPECT_EQ(r.status, 1);
  // The order matters: the warning about the ROM file comes before the error about the log.
  EXPECT_EQ(r.err, header +
                       "error: log \"game.cdl\" has 1024 flag bytes, fewer than the ROM's 1536 bytes: 512 fewer, as "
                       "when the emulator leaves out a copier header; use --skip-header\n");
  EXPECT_FALSE(testrun::Exists(dir / "dis_wscript.asm"));

  // With --skip-header the log lines up: the same regions as the ROM alone.
  r = testrun::Run(dir.path(), {"game.sfc", "--skip-header", "--log", "game.cdl", "--write-script", "s.txt"});
  EXPECT_EQ(r.status, 0);
  // The header is now left out on request, so the warning about it must be gone as well.
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> script = SplitCrLf(ReadFile(dir / "s.txt"));
  ASSERT_GE(script.size(), 8u);
  // The script opens with five comment lines, so index 5 is the first region. Its offsets start at
  // 000000, not 000200, because they count from the end of the skipped header.
  EXPECT_EQ(script[5], "SNES mx11 000000 000008");
  EXPECT_EQ(script[8], "CODE 000010 000017");
}

}  // namespace
