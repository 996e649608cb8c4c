// End-to-end runs with bad input: empty and full-size ROM files, description
// files that cannot be read or hold odd bytes, very long lines and very many
// lines, offsets at the edges of the 32-bit range and of the image, and output
// that cannot be written. Each case checks the whole outcome: standard output
// and error, exit status, and which files are left with which bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

using namespace std::string_literals;
using testrun::Lines;
using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

using Files = std::vector<std::string>;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

const std::string kOutsideImage = " reaches outside the 2 MiB image; only offsets 000000-1FFFFF are listed";
// Said once of an empty ROM file, in place of the warnings about bytes past its end.
const std::string kEmptyRom = "warning: the ROM file \"empty.rom\" is empty\n";

// A run and what it must leave: the status, both output streams, and every file
// of the working directory with its bytes (inputs included, by name only).
struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::string listingName;  // empty when no listing may exist
  std::string listing;
};

void ExpectOutcome(const TempDir& dir, const testrun::Result& r, const Outcome& expected,
                   Files inputs) {
  EXPECT_EQ(r.status, expected.status);
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, expected.err);
  if (!expected.listingName.empty()) {
    inputs.push_back(expected.listingName);
    EXPECT_EQ(ReadFile(dir / expected.listingName), expected.listing);
  }
  std::sort(inputs.begin(), inputs.end());
  EXPECT_EQ(dir.Files(), inputs);  // no temporary file, no other listing
}

TEST(BadInput, EmptyRomListsZeroBytesOnlyWhereAnEndAsksForThem) {
  struct Case {
    std::vector<std::string> arguments;  // after the ROM name
    std::string script;                  // "" for none
    Outcome outcome;
  };
  const std::string stop = "$00:8000 00       stop";
  const Case cases[] = {
      // The implicit end of a ROM under 64 KiB is its size: nothing to list.
      {{"0"}, "", {0, "", kEmptyRom, "dis_000000.asm", ""}},
      {{"8000", "-c"}, "", {0, "", kEmptyRom, "dis_008000.asm", ""}},
      // An explicit end reads the zero bytes past the file's end.
      {{"0", "2", "-c"},
       "",
       {0, Lines({stop, "$00:8001 00       stop"}), kEmptyRom, "dis_000000.asm",
        Lines({stop, "$00:8001 00       stop"})}},
      {{"0", "-s", "regions.txt", "-c"},
       "DATA b 0 3\nSNES mx 0 1\n",
       {0, Lines({"$00:8000          db $00,$00,$00", "$00:8000 00 00       BRK #$00"}),
        kEmptyRom,
        "dis_wscript.asm",
        Lines({"$00:8000          db $00,$00,$00", "$00:8000 00 00       BRK #$00"})}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "empty.rom", "");
    Files inputs{"empty.rom"};
    if (!c.script.empty()) {
      WriteFile(dir / "regions.txt", c.script);
      inputs.push_back("regions.txt");
    }
    std::vector<std::string> arguments{"empty.rom"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.arguments[0] + (c.script.empty() ? "" : " with a script"));
    ExpectOutcome(dir, testrun::Run(dir.path(), arguments), c.outcome, inputs);
  }
}

TEST(BadInput, FullSizeRomLoadsWithoutWarningAndItsLastInstructionsReadZeros) {
  TempDir dir;
  std::string rom(0x200000, '\0');
  rom.replace(0x1FFFFC, 4, Bytes({0x01, 0x01, 0xF1, 0x34}));  // nop, nop, iwt r1 | past the image
  WriteFile(dir / "image.rom", rom);
  // The implicit end is the bank's end, 1FFFFF: the iwt before it still takes its bytes.
  auto r = testrun::Run(dir.path(), {"image.rom", "1FFFFC", "-c"});
  const std::string gsu = Lines({"$20:FFFC 01       nop", "$20:FFFD 01       nop",
                                 "$20:FFFE F1 34 00 iwt r1,#$0034"});
  ExpectOutcome(dir, r, {0, gsu, "", "dis_1FFFFC.asm", gsu}, {"image.rom"});

  std::filesystem::remove(dir / "dis_1FFFFC.asm");
  WriteFile(dir / "regions.txt", "SNES mx00 1FFFFE 200000\nDATA w 1FFFFF 200000\n");
  auto s = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-c"});
  const std::string cpu =
      Lines({"$1F:FFFE F1 34       SBC ($34),y", "$1F:FFFF          dw $0034"});
  ExpectOutcome(dir, s, {0, cpu, "", "dis_wscript.asm", cpu}, {"image.rom", "regions.txt"});
}

TEST(BadInput, DescriptionFilesThatAreMissingOrCannotBeRead) {
  const std::string zeros = Lines({"$00:8000 00       stop", "$00:8001 00       stop"});
  const std::string memEqu = "error: cannot read EQU file \"/proc/self/mem\": Input/output error\n";
  const std::string memScript = "error: cannot read script file \"/proc/self/mem\": Input/output error\n";
  struct Case {
    std::vector<std::string> options;
    Outcome outcome;
  };
  // A directory counts as a file that does not exist; /proc/self/mem exists but
  // fails to read, whoever reads it. A missing file is named on standard
  // error and fails the run after its listing; a read error ends the run at
  // once: no listing, and the older one stays as it was.
  const Case cases[] = {
      {{"-e", "folder"},
       {1, "EQU file \"folder\" not found!\r\n", "error: cannot read EQU file \"folder\": Is a directory\n",
        "dis_000000.asm", zeros}},
      {{"-s", "folder"},
       {1, "Script file \"folder\" not found!\r\n", "error: cannot read script file \"folder\": Is a directory\n",
        "dis_000000.asm", zeros}},
      {{"-e", "missing.equ"},
       {1, "EQU file \"missing.equ\" not found!\r\n",
        "error: cannot read EQU file \"missing.equ\": No such file or directory\n", "dis_000000.asm", zeros}},
      {{"-s", "missing.txt"},
       {1, "Script file \"missing.txt\" not found!\r\n",
        "error: cannot read script file \"missing.txt\": No such file or directory\n", "dis_000000.asm", zeros}},
      {{"-e", "/proc/self/mem"}, {1, "", memEqu, "dis_000000.asm", "older\r\n"}},
      {{"-s", "/proc/self/mem"}, {1, "", memScript, "dis_000000.asm", "older\r\n"}},
      {{"-e", "missing.equ", "-s", "/proc/self/mem", "-c"},
       {1, "EQU file \"missing.equ\" not found!\r\n",
        "error: cannot read EQU file \"missing.equ\": No such file or directory\n" + memScript, "dis_000000.asm",
        "older\r\n"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "image.rom", std::string(2, '\0'));
    std::filesystem::create_directory(dir / "folder");
    Files inputs{"folder", "image.rom"};
    // A run that stops at once leaves the older listing as it was.
    if (c.outcome.listing != zeros) WriteFile(dir / "dis_000000.asm", "older\r\n");
    std::vector<std::string> arguments{"image.rom", "0"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    ExpectOutcome(dir, testrun::Run(dir.path(), arguments), c.outcome, inputs);
  }
}

TEST(BadInput, RomThatCannotBeReadIsNotFound) {
  TempDir dir;
  WriteFile(dir / "labels.equ", "$0020 = X\n");
  auto r = testrun::Run(dir.path(), {"/proc/self/mem", "0", "-e", "labels.equ", "-s", "folder"});
  ExpectOutcome(dir, r,
                {1, "Script file \"folder\" not found!\r\nROM not found!\r\n",
                 "error: cannot read script file \"folder\": No such file or directory\n"
                 "error: cannot read ROM file \"/proc/self/mem\": Input/output error\n",
                 "", ""},
                {"labels.equ"});
}

// lm rN,(value): alt1, then F1 with the value's low and high byte.
std::string Lm(int value) { return Bytes({0x3D, 0xF1, value & 0xFF, value >> 8}); }

TEST(BadInput, OddBytesInAnEquFileReachTheListingAsWritten) {
  TempDir dir;
  std::string rom;
  for (int value = 0x10; value <= 0x15; ++value) rom += Lm(value);
  WriteFile(dir / "image.rom", rom);
  WriteFile(dir / "labels.equ",
            "$0010 = bin\x01\x7F\xFF\r\n"
            "$0011 = nul"s + '\0' + "in\r\n" +
            "$0012 =\ttab\t\n"
            "$0013 = one\rtwo\r\r\n"     // one trailing CR is the line end's
            "$0014 = x\r$0015 = y\n"     // a lone CR ends no line
            "$00"s + '\0' + "15 = z\n" +
            "$0015\t= t\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-e", "labels.equ"});
  const std::string listing = Lines({
      "$00:8000 3D       alt1",
      "$00:8001 F1 10 00 lm r1,(bin\x01\x7F\xFF)",
      "$00:8004 3D       alt1",
      "$00:8005 F1 11 00 lm r1,(nul"s + '\0' + "in)",
      "$00:8008 3D       alt1",
      "$00:8009 F1 12 00 lm r1,(\ttab\t)",
      "$00:800C 3D       alt1",
      "$00:800D F1 13 00 lm r1,(one\rtwo\r)",
      "$00:8010 3D       alt1",
      "$00:8011 F1 14 00 lm r1,(x\r$0015=y)",
      "$00:8014 3D       alt1",
      "$00:8015 F1 15 00 lm r1,($0015)",
  });
  ExpectOutcome(dir, r,
                {0, "00"s + '\0' + " is not a hexadecimal number!\r\n0015\t is not a hexadecimal number!\r\n",
                 "", "dis_000000_equ.asm", listing},
                {"image.rom", "labels.equ"});
}

TEST(BadInput, OddBytesInAScriptFile) {
  TempDir dir;
  std::string rom;
  for (int i = 0; i < 0x10; ++i) rom.push_back(static_cast<char>(i));
  WriteFile(dir / "image.rom", rom);
  WriteFile(dir / "regions.txt",
            "DATA b\t0 2\r\n"                 // a tab is passed over like any non-digit
            "DATA b 1"s + '\0' + " 3\n" +     // so is a NUL inside a number
            "\x01\xFF" "DATA b 0 1\n"         // not a keyword: ignored
            "DATA b 4 6\r\r\n"                // one CR is the line end's, the other passed over
            "DATA b 6 8 \rDATA b 0 1\n"       // a lone CR ends no line
            "DATA\x80\xFE" "b 8 9\n"          // the kind search passes over any byte
            "SNES\t\n");                      // nothing after the keyword but one character
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt"});
  ExpectOutcome(dir, r,
                {0, "Script sytax error! Line 7\r\n",
                 "warning: script line 3: unknown keyword \"\\x01\\xFFDATA\"; the line is ignored\n",
                 "dis_wscript.asm",
                 Lines({
                     "$00:8000          db $00,$01",
                     "$00:8001          db $01,$02",
                     "$00:8004          db $04,$05",
                     "$00:8006          db $06,$07",
                     "$00:8008          db $08",
                 })},
                {"image.rom", "regions.txt"});
}

TEST(BadInput, LinesOfAHundredThousandCharacters) {
  TempDir dir;
  std::string rom(0x20, '\0');
  rom.replace(0x10, 8, Lm(0x0020) + Lm(0x0000));
  WriteFile(dir / "image.rom", rom);
  const std::string longLabel(100000, 'L');
  // 10 to the power 99999 is a multiple of 65536: the value is 0.
  WriteFile(dir / "labels.equ", "$0020 = " + longLabel + "\n1" + std::string(99999, '0') + " = ZERO\n");
  WriteFile(dir / "regions.txt",
            "DATA " + std::string(99990, 'x') + "b2 0 3\n" +  // the kind letter far out
            "CODE " + std::string(99998, '0') + "10 18\n");    // a number of 100,000 digits
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-e", "labels.equ"});
  ExpectOutcome(dir, r,
                {0, "", "", "dis_wscript_equ.asm",
                 Lines({
                     "$00:8000          db $00,$00",
                     "$00:8002          db $00",
                     "$00:8010 3D       alt1",
                     "$00:8011 F1 20 00 lm r1,(" + longLabel + ")",
                     "$00:8014 3D       alt1",
                     "$00:8015 F1 00 00 lm r1,(ZERO)",
                 })},
                {"image.rom", "labels.equ", "regions.txt"});
}

TEST(BadInput, FilesOfAHundredThousandLines) {
  TempDir dir;
  std::string rom(0x20, '\0');
  rom.replace(0x10, 4, Lm(0x0010));
  WriteFile(dir / "image.rom", rom);
  // Decimal values are taken modulo 65536: of the lines that name 16, the last wins.
  std::string labels;
  for (int n = 1; n < 100000; ++n) labels += std::to_string(n) + " = L" + std::to_string(n) + "\n";
  labels += "x\n";  // line 100000
  std::string regions = "CODE 10 14\n";
  for (int n = 2; n < 100000; ++n) regions += "CODE 0 1\n";
  regions += "DATA";  // line 100000, without a line end
  WriteFile(dir / "labels.equ", labels);
  WriteFile(dir / "regions.txt", regions);
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-e", "labels.equ"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Script sytax error! Line 100000\r\nEQU syntax error! Line 100000\r\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = {"$00:8010 3D       alt1", "$00:8011 F1 10 00 lm r1,(L65552)"};
  lines.insert(lines.end(), 100000 - 2, "$00:8000 00       stop");
  EXPECT_EQ(ReadFile(dir / "dis_wscript_equ.asm"), Lines(lines));
  EXPECT_EQ(dir.Files(), (Files{"dis_wscript_equ.asm", "image.rom", "labels.equ", "regions.txt"}));
}

TEST(BadInput, OffsetsAtTheEdgesOfTheNumbersAndOfTheImage) {
  TempDir dir;
  std::string rom(0x200000, '\0');
  rom[0x1FFFFE] = 0x01;  // nop
  rom[0x1FFFFF] = 0x01;
  WriteFile(dir / "image.rom", rom);
  const std::string nop = "$20:FFFE 01       nop";
  struct Case {
    std::vector<std::string> offsets;  // arguments 2 and 3
    std::string name;
    std::string out;                   // with -c: the lines
    std::string err;
  };
  const Case cases[] = {
      // The implicit end of a start of -1 is its bank's end, FFFFFF.
      {{"FFFFFFFF"}, "dis_FFFFFFFF.asm", "", "warning: range FFFFFFFF-FFFFFF" + kOutsideImage + "\n"},
      {{"7FFFFFFF"}, "dis_7FFFFFFF.asm", "", "warning: range 7FFFFFFF-FFFFFF lists nothing\n"},
      // 80000000 is below 7FFFFFFF as a signed offset; so is the bank's end FFFFFF.
      {{"7FFFFFFF", "80000000"}, "dis_7FFFFFFF.asm", "",
       "warning: end offset 80000000 is below the start offset 7FFFFFFF; the end of the start's 64 KiB bank, "
       "FFFFFF, is used instead\nwarning: range 7FFFFFFF-FFFFFF lists nothing\n"},
      {{"80000000", "10"}, "dis_80000000.asm", "", "warning: range 80000000-000010" + kOutsideImage + "\n"},
      {{"80000000", "7FFFFFFF"}, "dis_80000000.asm", "",
       "warning: range 80000000-7FFFFFFF" + kOutsideImage + "\n"},
      // An end below the start gives the start's bank end, 1FFFFF.
      {{"1FFFFE", "80000000"}, "dis_1FFFFE.asm", Lines({nop}),
       "warning: end offset 80000000 is below the start offset 1FFFFE; the end of the start's 64 KiB bank, "
       "1FFFFF, is used instead\n"},
      {{"1FFFFE", "FFFFFFFF"}, "dis_1FFFFE.asm", Lines({nop}),
       "warning: end offset FFFFFFFF is below the start offset 1FFFFE; the end of the start's 64 KiB bank, "
       "1FFFFF, is used instead\n"},
      {{"1FFFFF"}, "dis_1FFFFF.asm", "", "warning: range 1FFFFF-1FFFFF lists nothing\n"},
      {{"200000"}, "dis_200000.asm", "", "warning: range 200000-20FFFF" + kOutsideImage + "\n"},
      // More than 16 digits keep the value of the last 16; more than 8 are named.
      {{"00000000000000000000001FFFFE", "FFFFFFFFFFFFFFFF00200000"}, "dis_1FFFFE.asm",
       Lines({nop, "$20:FFFF 01       nop"}),
       "warning: end offset \"FFFFFFFFFFFFFFFF00200000\" does not fit in 32 bits; it reads as 200000\n"},
      {{"123456789ABCDEF0001FFFFE", "1FFFFF"}, "dis_1FFFFE.asm", Lines({nop}),
       "warning: start offset \"123456789ABCDEF0001FFFFE\" does not fit in 32 bits; it reads as 1FFFFE\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"image.rom"};
    arguments.insert(arguments.end(), c.offsets.begin(), c.offsets.end());
    arguments.push_back("-c");
    SCOPED_TRACE(arguments[1]);
    auto r = testrun::Run(dir.path(), arguments);
    ExpectOutcome(dir, r, {0, c.out, c.err, c.name, c.out}, {"image.rom"});
    std::filesystem::remove(dir / c.name);
  }

  WriteFile(dir / "regions.txt",
            "CODE FFFFFFFF 7FFFFFFF\n"
            "CODE 7FFFFFFF 80000000\n"
            "CODE 80000000 7FFFFFFF\n"
            "DATA b 1FFFFF 200000\n"
            "SNES mx 200000 FFFFFFFF\n"
            "DATA a 1FFFFF 00000000000000000000200001\n"
            "DATA w 123456789ABCDEF0001FFFFE 200000\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-s", "regions.txt", "-c"});
  const std::vector<std::string> lines = {
      "$1F:FFFF          db $01",
      "$1F:FFFF          db '\x01'",
      "$1F:FFFE          dw $0101",
  };
  ExpectOutcome(dir, r,
                {0, Lines(lines),
                 // Offsets compare as signed numbers: 80000000 is below 7FFFFFFF.
                 "warning: script line 2: region 7FFFFFFF-80000000 lists nothing\n"
                 "warning: script line 5: region 200000-FFFFFFFF lists nothing\n"
                 "warning: region 1 FFFFFFFF-7FFFFFFF" + kOutsideImage + "\n" +
                     "warning: region 3 80000000-7FFFFFFF" + kOutsideImage + "\n" +
                     "warning: region 6 1FFFFF-200001" + kOutsideImage + "\n",
                 "dis_wscript.asm", Lines(lines)},
                {"image.rom", "regions.txt"});
}

TEST(BadInput, OutputThatCannotBeWrittenLeavesOnlyTheOlderListing) {
  const std::string full = "error: cannot write standard output: No space left on device\n";
  const std::string closed = "error: cannot write standard output: Bad file descriptor\n";
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    std::string stdoutPath;  // /dev/full, or testrun::kClosedOutput
    std::string err;
  };
  const std::string noEqu = "error: cannot read EQU file \"missing.equ\": No such file or directory\n";
  const std::string noScript = "error: cannot read script file \"missing.txt\": No such file or directory\n";
  const Case cases[] = {
      // A message alone, without the echo, must reach standard output too.
      {"message", {"image.rom", "0", "-e", "missing.equ"}, "/dev/full", noEqu + full},
      // More echo than standard output's buffer holds: the run stops on the way.
      {"long echo", {"image.rom", "0", "-c"}, "/dev/full", full},
      {"message, no ROM", {"missing.rom", "0", "-s", "missing.txt"}, "/dev/full", noScript + full},
      {"closed, echo", {"image.rom", "0", "-c"}, testrun::kClosedOutput, closed},
      {"closed, message", {"image.rom", "0", "-s", "missing.txt"}, testrun::kClosedOutput, noScript + closed},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "image.rom", std::string(0x10000, '\0'));
    WriteFile(dir / "dis_000000.asm", "older\r\n");
    SCOPED_TRACE(c.what);
    testrun::Result r = testrun::Run(dir.path(), c.arguments, c.stdoutPath);
    ExpectOutcome(dir, r, {1, "", c.err, "dis_000000.asm", "older\r\n"}, {"image.rom"});
  }
}

TEST(BadInput, ListingNameTakenByADirectoryFailsAtTheEnd) {
  TempDir dir;
  WriteFile(dir / "image.rom", std::string(2, '\0'));
  std::filesystem::create_directory(dir / "dis_000000.asm");
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-c"});
  // The lines are all made and echoed; only giving the listing its name fails.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Lines({"$00:8000 00       stop", "$00:8001 00       stop"}));
  EXPECT_EQ(r.err, "error: cannot create listing file dis_000000.asm: Is a directory\n");
  EXPECT_EQ(dir.Files(), (Files{"dis_000000.asm", "image.rom"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "dis_000000.asm"));
}

TEST(BadInput, ListingLargerThanTheFileSizeLimitFailsCleanly) {
  TempDir dir;
  WriteFile(dir / "image.rom", std::string(0x10000, '\0'));
  WriteFile(dir / "dis_000000.asm", "older\r\n");
  // 0xFFFF lines of 24 bytes are far more than this limit, which the program inherits.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = testrun::Run(dir.path(), {"image.rom", "0"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ExpectOutcome(dir, r,
                {1, "", "error: cannot write listing file dis_000000.asm: File too large\n",
                 "dis_000000.asm", "older\r\n"},
                {"image.rom"});
}

}  // namespace
