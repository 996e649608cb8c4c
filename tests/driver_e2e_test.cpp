// End-to-end runs of the built program: command line, ROM loading, range,
// listing file names and bytes, echo, messages and exit status.
#include <gtest/gtest.h>
#include <unistd.h>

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

std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The SuperFX worked example: its bytes, placed at file offset 0x17FF8.
const std::string kGsuExample = Bytes({0x3D, 0xA5, 0x10, 0x3E, 0xF3, 0x34, 0x12, 0x21, 0x13, 0x22,
                                       0xB4, 0x05, 0xFE, 0xA1, 0x80, 0x3F, 0x55, 0x20, 0x00, 0x0F,
                                       0xF0, 0xF1, 0xCD, 0xAB, 0x3D, 0xF0, 0x00, 0x10});

// The listing's bank goes up at the half block: the lines fit (offset + 0x8000) >> 16, so 0x17FF8
// is in bank 01 and 0x18000 in bank 02. The move at $01:FFFF has its second byte on the far side
// of that step. Short operands and branches are worked out: lms doubles its byte, 0x10 to $0020,
// and a branch counts from the next instruction, so bvs at $800B gives 0x800D - 0x10 = 0x7FFD,
// shown as $FFFD.
const std::vector<std::string> kGsuExampleLines = {
    "$01:FFF8 3D       alt1",
    "$01:FFF9 A5 10    lms r5,($0020)",
    "$01:FFFB 3E       alt2",
    "$01:FFFC F3 34 12 sm ($1234),r3",
    "$01:FFFF 21 13    move r3,r1",
    "$02:8001 22 B4    moves r2,r4",
    "$02:8003 05 FE    bra $FE [$8003]",
    "$02:8005 A1 80    ibt r1,#$80",
    "$02:8007 3F       alt3",
    "$02:8008 55       adc #$05",
    "$02:8009 20       with r0",
    "$02:800A 00       stop",
    "$02:800B 0F F0    bvs $F0 [$FFFD]",
    "$02:800D F1 CD AB iwt r1,#$ABCD",
    "$02:8010 3D       alt1",
    "$02:8011 F0 00 10 lm r0,($1000)",
};

std::string GsuExampleRom() {
  std::string rom = Zeros(0x20000);
  // The length replaced equals the length inserted, so the ROM stays 0x20000 bytes long and the
  // example ends at 0x18014, the END the tests pass.
  rom.replace(0x17FF8, kGsuExample.size(), kGsuExample);
  return rom;
}

TEST(Run, WorkedSuperFxRangeGivesTheListingFileByteForByte) {
  TempDir dir;
  WriteFile(dir / "image.rom", GsuExampleRom());
  auto r = testrun::Run(dir.path(), {"image.rom", "17FF8", "18014"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "dis_017FF8.asm"), Lines(kGsuExampleLines));
  // The exact file list also proves that the run leaves no temporary file beside the listing.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"dis_017FF8.asm", "image.rom"}));
}

TEST(Run, EquLabelsNameMemoryOperandsAndTheFile) {
  TempDir dir;
  WriteFile(dir / "image.rom", GsuExampleRom());
  WriteFile(dir / "labels.txt", "/ work RAM\r\n$0020 = PLAYER_X\n$1000=BUFFER\n");
  auto r = testrun::Run(dir.path(), {"image.rom", "17FF8", "18014", "-e", "labels.txt"});
  EXPECT_EQ(r.status, 0);
  auto expected = kGsuExampleLines;
  // Only the two operands whose addresses have labels change. The sm to $1234 keeps its number,
  // and so does the immediate #$ABCD, which is no memory operand.
  expected[1] = "$01:FFF9 A5 10    lms r5,(PLAYER_X)";
  expected[15] = "$02:8011 F0 00 10 lm r0,(BUFFER)";
  EXPECT_EQ(ReadFile(dir / "dis_017FF8_equ.asm"), Lines(expected));
  EXPECT_FALSE(Exists(dir / "dis_017FF8.asm"));
}

TEST(Run, EchoWritesTheSameLinesToStandardOutput) {
  TempDir dir;
  WriteFile(dir / "image.rom", GsuExampleRom());
  // Extra characters after -c do not stop it from being recognised, but the letter's case matters,
  // as the -C run below shows.
  for (const char* echo : {"-c", "-cx"}) {
    auto r = testrun::Run(dir.path(), {"image.rom", "17FF8", "18014", echo});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines(kGsuExampleLines)) << echo;
  }
  auto upper = testrun::Run(dir.path(), {"image.rom", "17FF8", "18014", "-C"});
  EXPECT_EQ(upper.out, "");
  // The program's own path is scanned for options too.
  auto zero = testrun::Run(dir.path(), {"image.rom", "17FF8", "18014"}, "", "-c");
  EXPECT_EQ(zero.out, Lines(kGsuExampleLines));
}

// Zero bytes decode as one-byte "stop" lines, so the line count is the range's length.
struct EndCase {
  size_t romSize;
  std::vector<std::string> arguments;  // after the ROM name
  std::string fileName;
  size_t lines;
  std::string firstLine;
};

TEST(Run, EndOffsetRules) {
  // Without an END the listing stops at the smaller of the ROM size and start | 0xFFFF, exclusive:
  // a 0x10000-byte ROM from 0 gives 0xFFFF lines, and a start of 0x9000 in a 0x8000-byte ROM gives
  // none. An option in END's place counts as no END. An END below the start is replaced by start |
  // 0xFFFF without regard to the ROM size, so 18000 gives 0x1FFFF - 0x18000 = 0x7FFF lines even
  // from 0x100 bytes. An END equal to the start is kept and gives an empty listing.
  const EndCase cases[] = {
      {0x8000, {"0"}, "dis_000000.asm", 0x8000, "$00:8000 00       stop"},
      {0x8000, {"9000"}, "dis_009000.asm", 0, ""},
      {0x10000, {"0"}, "dis_000000.asm", 0xFFFF, "$00:8000 00       stop"},
      {0x100000, {"18000"}, "dis_018000.asm", 0x7FFF, "$02:8000 00       stop"},
      {0x100, {"18000", "1A000"}, "dis_018000.asm", 0x2000, "$02:8000 00       stop"},
      {0x100, {"18000", "9000"}, "dis_018000.asm", 0x7FFF, "$02:8000 00       stop"},
      {0x100, {"8000", "8000"}, "dis_008000.asm", 0, ""},
      {0x100, {"8000", "0x9000"}, "dis_008000.asm", 0x7FFF, "$01:8000 00       stop"},
      {0x100000, {"18000", "-c"}, "dis_018000.asm", 0x7FFF, "$02:8000 00       stop"},
      {0x100, {"8000h", "8002H"}, "dis_008000.asm", 2, "$01:8000 00       stop"},
      {0x100, {"$8000", "2"}, "dis_000000.asm", 2, "$00:8000 00       stop"},
      {0x100, {"0", "-e", "none.txt"}, "dis_000000.asm", 0x100, "$00:8000 00       stop"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "image.rom", Zeros(c.romSize));
    std::vector<std::string> arguments{"image.rom"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto r = testrun::Run(dir.path(), arguments);
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    // A named EQU file that is missing fails the run, after its listing.
    EXPECT_EQ(r.status, c.arguments.size() > 1 && c.arguments[1] == "-e" ? 1 : 0);
    ASSERT_TRUE(Exists(dir / c.fileName));
    std::string listing = ReadFile(dir / c.fileName);
    EXPECT_EQ(listing.size(), c.lines * 24);  // "$BB:AAAA 00       stop" and CR LF
    if (c.lines > 0) {
      EXPECT_EQ(listing.substr(0, c.firstLine.size()), c.firstLine);
    }
  }
}

TEST(Run, ListingFileNamesFollowTheStart) {
  const std::pair<std::string, std::string> cases[] = {
      {"8000", "dis_008000.asm"},
      {"18000", "dis_018000.asm"},
      {"1234567", "dis_1234567.asm"},
      {"FFFFFFFF", "dis_FFFFFFFF.asm"},
      {"", "dis_000000.asm"},
  };
  for (const auto& [start, name] : cases) {
    TempDir dir;
    WriteFile(dir / "image.rom", Zeros(0x10));
    // END repeats START, so the numbered cases have an empty range and even FFFFFFFF, far outside
    // the image, succeeds. The name pads the start to six digits and grows for longer ones; an
    // empty START counts as 0.
    auto r = testrun::Run(dir.path(), {"image.rom", start, start.empty() ? "" : start});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Exists(dir / name)) << name;
  }
}

TEST(Run, EmptyRangeStillWritesAnEmptyFile) {
  TempDir dir;
  WriteFile(dir / "image.rom", Zeros(0x100));
  auto r = testrun::Run(dir.path(), {"image.rom", "40", "40", "-c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "dis_000040.asm"), "");
}

TEST(Run, MissingRomReportsAfterTheDescriptionFileMessages) {
  TempDir dir;
  // The last -e has no word after it and so names an empty file. Description files are tried
  // before the ROM, and each failure is told twice: a fixed CR LF message on standard output and
  // the reason, ending in LF, on standard error.
  auto r = testrun::Run(dir.path(), {"missing.rom", "0", "-s", "none.script", "-e", "none.equ", "-e"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Script file \"none.script\" not found!\r\n"
            "EQU file \"none.equ\" not found!\r\n"
            "EQU file \"\" not found!\r\n"
            "ROM not found!\r\n");
  EXPECT_EQ(r.err,
            "error: cannot read script file \"none.script\": No such file or directory\n"
            "error: cannot read EQU file \"none.equ\": No such file or directory\n"
            "error: cannot read EQU file \"\": No such file or directory\n"
            "error: cannot read ROM file \"missing.rom\": No such file or directory\n");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{});
}

TEST(Run, UnloadableRomNamesGiveRomNotFound) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory(dir / "locked");
  WriteFile(dir / "locked/image.rom", Zeros(4));
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  const bool superuser = ::geteuid() == 0;  // reads through any permission
  struct Case {
    std::string name;
    std::string err;
  };
  // The message on standard output is the same for all these names; only the one on standard error
  // tells the reasons apart.
  const Case cases[] = {
      {"", "error: no ROM file was named; see gsudis --help\n"},
      {"folder", "error: cannot read ROM file \"folder\": Is a directory\n"},
      {"missing", "error: cannot read ROM file \"missing\": No such file or directory\n"},
      {"locked/image.rom", superuser ? "" : "error: cannot read ROM file \"locked/image.rom\": Permission denied\n"},
  };
  for (const Case& c : cases) {
    // The superuser can read the locked ROM, so that run would succeed and there is no failure to
    // compare.
    if (c.err.empty()) continue;
    auto r = testrun::Run(dir.path(), {c.name, "0"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "ROM not found!\r\n") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // An ordinary user needs the permissions back before remove_all can look inside the folder and
  // delete the ROM in it.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  std::filesystem::remove_all(dir / "locked");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"folder"});
}

TEST(Run, ReadOnlyRomLoads) {
  TempDir dir;
  WriteFile(dir / "image.rom", Zeros(4));
  std::filesystem::permissions(dir / "image.rom", std::filesystem::perms::owner_read);
  auto r = testrun::Run(dir.path(), {"image.rom", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / "dis_000000.asm").size(), 4u * 24);
}

TEST(Run, HelpAndVersion) {
  TempDir dir;
  // Running with no arguments at all prints the usage text and succeeds, just as --help does.
  for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
    auto r = testrun::Run(dir.path(), arguments);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: gsudis ROM START [END] [-c] [-e EQUFILE] [-s SCRIPTFILE]"),
              std::string::npos);
  }
  auto v = testrun::Run(dir.path(), {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "gsudis " GSUDIS_VERSION "\r\n");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{});
}

TEST(Run, RomLargerThanTheImageLoadsItsFirstTwoMegabytes) {
  TempDir dir;
  std::string rom = Zeros(0x200001);
  rom[0x1FFFFF] = 0x01;  // nop
  rom[0x200000] = 0x4F;  // past the image: never listed
  WriteFile(dir / "big.rom", rom);
  // END 200000 equals the image size and is exclusive, so the range itself draws no warning. The
  // missing EQU file makes the status 1, yet the listing is still echoed, after the file's own
  // message.
  auto r = testrun::Run(dir.path(), {"big.rom", "1FFFFE", "200000", "-e", "none.equ", "-c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "warning: ROM file \"big.rom\" is larger than 2 MiB; only its first 200000 (hex) "
            "bytes are loaded\n"
            "error: cannot read EQU file \"none.equ\": No such file or directory\n");
  EXPECT_EQ(r.out,
            "EQU file \"none.equ\" not found!\r\n"
            "$20:FFFE 00       stop\r\n"
            "$20:FFFF 01       nop\r\n");
}

TEST(Run, RangeStopsAtTheImageBoundWithAWarning) {
  TempDir dir;
  std::string rom = Zeros(0x200000);
  rom[0x1FFFFF] = 0x3D;  // an instruction that starts in the last byte reads zeros past it
  WriteFile(dir / "image.rom", rom);
  // END lies 0x10 past the image, so the run warns and lists the two offsets that remain, still
  // with status 0: a range that is cut short is no error.
  auto r = testrun::Run(dir.path(), {"image.rom", "1FFFFE", "200010", "-c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "$20:FFFE 00       stop\r\n"
            "$20:FFFF 3D       alt1\r\n");
  EXPECT_EQ(r.err,
            "warning: range 1FFFFE-200010 reaches outside the 2 MiB image; only offsets "
            "000000-1FFFFF are listed\n");
  auto wide = testrun::Run(dir.path(), {"image.rom", "1FFFFF", "200000", "-c"});
  EXPECT_EQ(wide.out, "$20:FFFF 3D       alt1\r\n");
  // FFFFFFF0 is -16 as a signed 32-bit offset. The range runs up to 0x10 and so covers offsets 0
  // to 0xF, but because it starts outside the image nothing at all is listed, and the listing file
  // is still created, empty.
  auto negative = testrun::Run(dir.path(), {"image.rom", "FFFFFFF0", "10", "-c"});
  EXPECT_EQ(negative.out, "");
  EXPECT_EQ(negative.err,
            "warning: range FFFFFFF0-000010 reaches outside the 2 MiB image; only offsets "
            "000000-1FFFFF are listed\n");
  EXPECT_EQ(ReadFile(dir / "dis_FFFFFFF0.asm"), "");
}

TEST(Run, PairAtTheRangeEndTakesTheByteBeyondIt) {
  TempDir dir;
  WriteFile(dir / "image.rom", Bytes({0x01, 0x2F, 0x1E}));
  // END limits where an instruction may start, not where it may finish: the one at offset 1 takes
  // 1E from offset 2, which END leaves out. Without that byte the line could not be a move.
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "2", "-c"});
  EXPECT_EQ(r.out, Lines({"$00:8000 01       nop", "$00:8001 2F 1E    move r14,r15"}));
}

TEST(Run, ListingThatCannotBeCreatedFailsWithoutLeavingFiles) {
  TempDir dir;
  WriteFile(dir / "image.rom", Zeros(0x10));
  // Nobody, not even the superuser, can create files in /proc.
  auto r = testrun::Run("/proc", {dir / "image.rom", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 tests for a prefix; the system's own reason follows it and is left open
  // here.
  EXPECT_EQ(r.err.rfind("error: cannot create listing file dis_000000.asm: ", 0), 0u) << r.err;
}

TEST(Run, UnwritableStandardOutputFailsAndKeepsTheOlderListing) {
  TempDir dir;
  WriteFile(dir / "image.rom", Zeros(0x10));
  WriteFile(dir / "dis_000000.asm", "older listing\r\n");
  // Every write to /dev/full fails with "No space left on device". The new listing must not
  // replace the older one until the echo has been written, and the file list shows that no
  // half-finished file stays behind.
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-c"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot write standard output: No space left on device\n");
  EXPECT_EQ(ReadFile(dir / "dis_000000.asm"), "older listing\r\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"dis_000000.asm", "image.rom"}));
  // Without the echo nothing is written there, and the run succeeds.
  auto quiet = testrun::Run(dir.path(), {"image.rom", "0"}, "/dev/full");
  EXPECT_EQ(quiet.status, 0);
  // The one line whose failure does not matter.
  auto missing = testrun::Run(dir.path(), {"missing.rom", "0"}, "/dev/full");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: cannot read ROM file \"missing.rom\": No such file or directory\n");
}

TEST(Run, UnreadableDescriptionFileIsAnError) {
  TempDir dir;
  WriteFile(dir / "image.rom", Zeros(0x10));
  // Reading this file fails with an I/O error whoever reads it.
  auto r = testrun::Run(dir.path(), {"image.rom", "0", "-e", "/proc/self/mem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: cannot read EQU file \"/proc/self/mem\": ", 0), 0u) << r.err;
  // An EQU file that exists but cannot be read stops the run before any listing is made, unlike a
  // missing one, which fails the run but leaves a listing.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"image.rom"});
}

}  // namespace
