// End-to-end runs of the mistakes a user makes on the command line and in a
// script, and of the options that go with them (-o, --skip-header): the
// listing stays as it always was, our own warnings name the mistake on
// standard error, and a run that cannot work fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

using testrun::Lines;
using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

using Files = std::vector<std::string>;

// A ROM of two nop bytes: without an end, the range is the whole file.
std::string SmallRom() { return "\x01\x01"; }

const std::string kNops = Lines({"$00:8000 01       nop", "$00:8001 01       nop"});

std::string Warning(const std::string& text) { return "warning: " + text + "\n"; }

struct Case {
  std::vector<std::string> arguments;  // after the ROM's name
  std::string out;                     // standard output
  std::string err;                     // standard error
  std::string listingName;             // "" when no listing is made
  std::string listing;
  int status = 0;
};

void RunCases(const std::vector<Case>& cases, const std::string& rom, const std::string& script = "") {
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "image.rom", rom);
    Files expected{"image.rom"};
    if (!script.empty()) {
      WriteFile(dir / "regions.txt", script);
      expected.push_back("regions.txt");
    }
    std::vector<std::string> arguments{"image.rom"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string trace;
    for (const std::string& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    auto r = testrun::Run(dir.path(), arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (!c.listingName.empty()) {
      EXPECT_EQ(ReadFile(dir / c.listingName), c.listing);
      expected.push_back(c.listingName);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Files(), expected);
  }
}

TEST(FrontDoor, OffsetsTheHexadecimalReaderDoesNotReadWholeAreNamed) {
  RunCases(
      {
          // Read whole: no word.
          {{"0", "2"}, "", "", "dis_000000.asm", kNops},
          {{"0h", "2H"}, "", "", "dis_000000.asm", kNops},
          {{"00000000000000", "2"}, "", "", "dis_000000.asm", kNops},
          // Read as 0, and said so; the listing is what it always was.
          {{"$8000", "2"},
           "",
           Warning("start offset \"$8000\" is not a hexadecimal number; it reads as 0"),
           "dis_000000.asm",
           kNops},
          {{"0x0", "0x2"},
           "",
           Warning("start offset \"0x0\" is not a hexadecimal number; it reads as 0") +
               Warning("end offset \"0x2\" is not a hexadecimal number; it reads as 0") +
               Warning("range 000000-000000 lists nothing"),
           "dis_000000.asm",
           ""},
          {{"1q", "2"},
           "",
           Warning("start offset \"1q\" is not a hexadecimal number; it reads as 0"),
           "dis_000000.asm",
           kNops},
          // -c in the start's place reads as 0 and still switches the echo on.
          {{"-c"},
           kNops,
           Warning("start offset \"-c\" is not a hexadecimal number; it reads as 0"),
           "dis_000000.asm",
           kNops},
          {{}, "", Warning("no start offset was given; it reads as 0"), "dis_000000.asm", kNops},
          // More than 8 significant digits: the low 32 bits.
          {{"100000000", "2"},
           "",
           Warning("start offset \"100000000\" does not fit in 32 bits; it reads as 0"),
           "dis_000000.asm",
           kNops},
      },
      SmallRom());
}

TEST(FrontDoor, ArgumentsThatLookLikeOptionsAndAreNotAreNamed) {
  RunCases(
      {
          {{"0", "2", "-x"}, "", Warning("\"-x\" is not an option; it is ignored"), "dis_000000.asm", kNops},
          {{"0", "2", "-C"}, "", Warning("\"-C\" is not an option; it is ignored"), "dis_000000.asm", kNops},
          // A long option that is none of ours stops the run before anything is read.
          {{"0", "2", "--equ=labels.equ"}, "", "error: unknown option \"--equ=labels.equ\"; see gsudis --help\n", "",
           "", 2},
          // -ce acts as -c alone: the EQU file is not read.
          {{"0", "2", "-ce", "labels.equ"},
           kNops,
           Warning("\"-ce\" acts as -c; the rest (\"e\") is ignored"),
           "dis_000000.asm",
           kNops},
          // A file name after -e that also acts as an option is named; one that does not is not.
          {{"0", "2", "-e", "-c.equ"},
           "EQU file \"-c.equ\" not found!\r\n" + kNops,
           Warning("\"-c.equ\" acts as -c; the rest (\".equ\") is ignored") +
               "error: cannot read EQU file \"-c.equ\": No such file or directory\n",
           "dis_000000.asm",
           kNops,
           1},
          {{"0", "2", "-e", "-my.equ"},
           "EQU file \"-my.equ\" not found!\r\n",
           "error: cannot read EQU file \"-my.equ\": No such file or directory\n",
           "dis_000000.asm",
           kNops,
           1},
          // The file name after -e is a file name first, even one that looks like a long option.
          {{"0", "2", "-e", "--my.equ"},
           "EQU file \"--my.equ\" not found!\r\n",
           "error: cannot read EQU file \"--my.equ\": No such file or directory\n",
           "dis_000000.asm",
           kNops,
           1},
      },
      SmallRom());
}

TEST(FrontDoor, RangesAndRegionsPastTheEndOfTheFileAreNamed) {
  const std::string past = " reaches past the end of the ROM file: the bytes past offset 000002 (its size) read as 00";
  RunCases(
      {
          {{"1", "4"},
           "",
           Warning("range 000001-000004" + past),
           "dis_000001.asm",
           Lines({"$00:8001 01       nop", "$00:8002 00       stop", "$00:8003 00       stop"})},
          {{"2", "3"}, "", Warning("range 000002-000003" + past), "dis_000002.asm", Lines({"$00:8002 00       stop"})},
          // An empty range lists nothing, and says so.
          {{"9000", "9000"}, "", Warning("range 009000-009000 lists nothing"), "dis_009000.asm", ""},
      },
      SmallRom());
  RunCases({{{"0", "-s", "regions.txt"},
             "",
             Warning("region 2 000001-000003" + past),
             "dis_wscript.asm",
             Lines({"$00:8000          db $01", "$00:8001          db $01,$00"})}},
           SmallRom(), "DATA b 0 1\nDATA b 1 3\n");
}

TEST(FrontDoor, ScriptLinesThatListNothingAreNamed) {
  RunCases({{{"0", "-s", "regions.txt"},
             "Script sytax error! Line 6\r\n",
             Warning("script line 2: unknown keyword \"DAAT\"; the line is ignored") +
                 Warning("script line 3: region 000010-000008 lists nothing") +
                 Warning("script line 4: region 000001-000000 lists nothing") +
                 Warning("script line 5: unknown keyword \"CO\"; the line is ignored"),
             "dis_wscript.asm",
             Lines({"$00:8000          db $01,$01"})}},
           SmallRom(),
           "/ a comment names nothing\n"
           "DAAT b 0 2\n"
           "CODE 10 8\n"
           "DATA b 1\n"
           "CO\n"
           "DATA\n"
           "DATA b 0 2\n");
}

TEST(FrontDoor, CopierHeaderIsNamedAndSkipped) {
  // 512 bytes of header, then 1 KiB of ROM that begins with two nops.
  std::string rom(0x200, '\x55');
  rom += SmallRom() + std::string(0x3FE, '\0');
  RunCases(
      {
          {{"0", "2"},
           "",
           Warning("ROM file \"image.rom\" is 512 bytes longer than a multiple of 1 KiB: it probably begins "
                   "with a copier header, which --skip-header leaves out"),
           "dis_000000.asm",
           Lines({"$00:8000 55       add r5", "$00:8001 55       add r5"})},
          {{"0", "2", "--skip-header"}, "", "", "dis_000000.asm", kNops},
          // Past the file's end counts from the byte after the header.
          {{"3FF", "401", "--skip-header"},
           "",
           Warning("range 0003FF-000401 reaches past the end of the ROM file: the bytes past offset 000400 "
                   "(its size) read as 00"),
           "dis_0003FF.asm",
           Lines({"$00:83FF 00       stop", "$00:8400 00       stop"})},
      },
      rom);
  // A file shorter than the header leaves nothing to list.
  RunCases({{{"0", "--skip-header"},
             "",
             Warning("--skip-header: ROM file \"image.rom\" is shorter than a 512-byte copier header; nothing is "
                     "loaded"),
             "dis_000000.asm",
             ""}},
           SmallRom());
}

TEST(FrontDoor, OutputOptionNamesTheListing) {
  RunCases(
      {
          {{"0", "2", "-o", "out.asm"}, "", "", "out.asm", kNops},
          // -o keeps the places of arguments 1 to 3: here they are the range.
          {{"-o", "out.asm", "-c"},
           "",
           Warning("start offset \"-o\" is not a hexadecimal number; it reads as 0") +
               Warning("end offset \"out.asm\" is not a hexadecimal number; it reads as 0") +
               Warning("range 000000-000000 lists nothing"),
           "out.asm",
           ""},
          // The listing on standard output only; -c adds nothing to it.
          {{"0", "2", "-o", "-"}, kNops, "", "", ""},
          {{"0", "2", "-o", "-", "-c"}, kNops, "", "", ""},
          // Standard output carries the listing alone: every message goes to standard error.
          {{"0", "-s", "missing.txt", "-o", "-"},
           kNops,
           "Script file \"missing.txt\" not found!\n"
           "error: cannot read script file \"missing.txt\": No such file or directory\n",
           "",
           "",
           1},
          // A name that begins with "-" is the file's, not an option.
          {{"0", "2", "-o", "-c.asm"}, "", "", "-c.asm", kNops},
          {{"0", "2", "-o"}, "", "error: -o needs a value; see gsudis --help\n", "", "", 2},
      },
      SmallRom());
  // Beside a file in another directory, under a temporary name while it is made.
  TempDir dir;
  WriteFile(dir / "image.rom", SmallRom());
  std::filesystem::create_directory(dir / "sub");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "2", "-o", "sub/out.asm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / "sub/out.asm"), kNops);
  EXPECT_EQ(dir.Files(), (Files{"image.rom", "sub"}));
  auto missing = testrun::Run(dir.path(), {"image.rom", "0", "2", "-o", "nodir/out.asm"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: cannot create listing file nodir/out.asm: No such file or directory\n");
}

TEST(FrontDoor, ClosedPipeEndsTheEchoButNotTheListing) {
  TempDir dir;
  WriteFile(dir / "image.rom", std::string(0x10000, '\x01'));  // 64 Ki lines of nop: far more than a pipe holds
  // pipefail: the status is gsudis's whenever it is not 0.
  auto echo = testrun::RunProgram(
      "bash", {"bash", "-c", "set -o pipefail; '" GSUDIS_BINARY "' image.rom 0 -c | head -n 1"}, dir.path());
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_EQ(echo.out, "$00:8000 01       nop\r\n");
  EXPECT_EQ(echo.err, "");
  EXPECT_EQ(ReadFile(dir / "dis_000000.asm").size(), 0xFFFFu * 23);
  // With the listing on standard output only, the run stops as a filter does.
  auto filter = testrun::RunProgram(
      "bash", {"bash", "-c", "set -o pipefail; '" GSUDIS_BINARY "' image.rom 0 -o - | head -n 1"}, dir.path());
  EXPECT_EQ(filter.status, 128 + 13) << filter.err;
  EXPECT_EQ(filter.err, "");
  EXPECT_EQ(dir.Files(), (Files{"dis_000000.asm", "image.rom"}));
}

}  // namespace
