// --threads: with helpers the listing's regions, and --asm's passes and
// source, are made in parts on several threads and written by a thread of its
// own; the files, standard output, messages and exit status are those of a run
// on one thread, for every region kind, with names and maps, and when a write
// fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using testrun::TempDir;
using testrun::WriteFile;

struct Tthreads_case {
  const char* what;
  std::vector<std::string> arguments;  // after the ROM's name
  const char* listing;                 // the file the run makes, or "" for standard output
};

// The EQU labels and the label file the cases with names read: ROM names every
// few hundred bytes, and names of work RAM, a register and the SuperFX's RAM.
void WriteNames(const TempDir& dir) {
  WriteFile(dir / "labels.equ", "0020 = PLAYER_X\n1234 = a_rather_long_label\n00FE = SPEED\n");
  std::string mlb;
  for (unsigned o = 0; o < 0x80000; o += 0x1F3) {
    mlb += "SnesPrgRom:" + std::to_string(o) + ":code_" + std::to_string(o) + "\n";
  }
  mlb += "SnesWorkRam:10-1F:buffer\nSnesRegister:2100:SCREEN\nGsuWorkRam:20:gsu_x\n";
  WriteFile(dir / "names.mlb", mlb);
  // A label file large enough to be read in pieces and indexed in shares: a
  // run of ROM names in order, a name every 13 bytes (whose bits the shares
  // set, words on their borders too), after names of work RAM.
  std::string large = "SnesWorkRam:0-1:ram_0\nSnesRegister:2100:SCREEN\n";
  char line[48];
  for (unsigned o = 0; o < 0x80000; o += 13) {
    std::snprintf(line, sizeof line, "SnesPrgRom:%X:n%X%s\n", o, o, o % 7 == 0 ? ":a note" : "");
    large += line;
  }
  WriteFile(dir / "large.mlb", large);
}

// Runs each case on 1 thread, then on 2, 3, 4, 6 (the count a run takes by
// itself where it may use 6 processors, whatever this machine has) and 9,
// and as many as the run takes by itself (without --threads; a large label
// file is then read on more helpers): the output (of at least `least` bytes
// on one thread), standard output, standard error and exit status are the
// same every time.
template <size_t N>
void ExpectTheSameOnEveryCount(const TempDir& dir, const Tthreads_case (&cases)[N], size_t least) {
  for (const Tthreads_case& c : cases) {
    std::string one;
    testrun::Result first;
    for (const char* threads : {"1", "2", "3", "4", "6", "9", ""}) {
      std::vector<std::string> arguments = {"rom.sfc"};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      if (threads[0] != '\0') arguments.insert(arguments.end(), {"--threads", threads});
      const testrun::Result r = testrun::Run(dir.path(), arguments);
      const std::string output = c.listing[0] == '\0' ? r.out : testrun::ReadFile(dir / c.listing);
      if (std::string(threads) == "1") {
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_GT(output.size(), least) << c.what;
        one = output;
        first = r;
        continue;
      }
      EXPECT_TRUE(output == one) << c.what << ", --threads " << threads << ": the output differs";
      EXPECT_TRUE(r.out == first.out) << c.what << ", --threads " << threads << ": standard output differs";
      EXPECT_EQ(r.err, first.err) << c.what << ", --threads " << threads;
      EXPECT_EQ(r.status, first.status) << c.what << ", --threads " << threads;
    }
  }
}

TEST(Threads, EveryCountMakesTheSameListingAndMessages) {
  TempDir dir;
  // 512 KiB: regions past its end read zeros, and one region is cut by the image's bounds.
  WriteFile(dir / "rom.sfc", testrun::RandomRom(0x80000, 7));
  WriteFile(dir / "all.script",
            "CODE 0 20000\n"
            "SNES mx00 20000 38000\n"
            "SNES mx11 37FFF 50000\n"
            "DATA b 50000 58000\n"
            "DATA w 58000 60000\n"
            "DATA a 60000 68000\n"
            "SNES mx10 68000 70000\n"
            "CODE 70001 80010\n"
            "SNES mx01 1F0000 210000\n");

  WriteNames(dir);
  // Thousands of small regions of every kind, many to a part: SuperFX regions
  // that end on a prefix the next one takes up, rows of every width and
  // partial last rows, regions that overlap, that lie past the ROM's end, that
  // the image cuts, that are empty or lie before it.
  std::string many;
  uint64_t seed = 5;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((seed >> 33) % n);
  };
  const char* const kinds[] = {"CODE", "SNES mx00", "SNES mx11", "SNES mx01", "DATA b", "DATA b1", "DATA b7",
                               "DATA w", "DATA w3", "DATA w99", "DATA a"};
  for (int i = 0; i < 3000; ++i) {
    const uint32_t start = next(0x88000);
    const uint32_t length = next(8) == 0 ? next(0x3000) : next(40);
    char line[64];
    std::snprintf(line, sizeof line, "%s %X %X\n", kinds[next(11)], start, start + length);
    many += line;
  }
  many += "CODE 1FFF00 200040\nDATA w3 1FFFF0 200003\nDATA a 1FFFFB 200001\nDATA b 10 8\n";
  WriteFile(dir / "many.script", many);
  const Tthreads_case cases[] = {
      {"SuperFX range", {"0", "80000"}, "dis_000000.asm"},
      {"every region kind", {"0", "-s", "all.script"}, "dis_wscript.asm"},
      {"many small regions", {"0", "-s", "many.script"}, "dis_wscript.asm"},
      {"many small regions, names", {"0", "-s", "many.script", "--registers", "--symbols", "names.mlb", "-e", "labels.equ"},
       "dis_wscript_equ.asm"},
      {"with EQU labels", {"0", "-s", "all.script", "-e", "labels.equ"}, "dis_wscript_equ.asm"},
      {"with names and a map",
       {"0", "-s", "all.script", "--registers", "--symbols", "names.mlb", "--map", "lorom"},
       "dis_wscript.asm"},
      {"a large label file, read in pieces", {"0", "-s", "all.script", "--symbols", "large.mlb"}, "dis_wscript.asm"},
      {"a large label file and the registers under HiROM",
       {"0", "-s", "all.script", "--registers", "--symbols", "large.mlb", "--map", "hirom"}, "dis_wscript.asm"},
      {"to standard output", {"0", "-s", "all.script", "-o", "-"}, ""},
      {"with the echo", {"0", "-s", "all.script", "-c", "-o", "out.asm"}, "out.asm"},
      {"the trace's regions", {"0", "--trace", "--entry", "cpu:0", "--entry", "gsu:40000"}, "dis_wscript.asm"},
  };
  ExpectTheSameOnEveryCount(dir, cases, 100000);
}

// --asm with helpers: the first pass in shares, the regions written in groups
// of parts. Thousands of small regions of every kind, so that shares and
// groups begin everywhere: SuperFX regions that begin with a jump (iwt r15)
// to a label of their bank, some after one that ends in an ALT prefix, which
// makes the jump another instruction that reaches nothing; labels reached
// from other groups; regions written twice (the first defines the label);
// fills; and regions too large for a group among them.
TEST(Threads, EveryCountMakesTheSameSource) {
  TempDir dir;
  std::string rom = testrun::RandomRom(0x80000, 5);
  std::string script;
  const char* const kinds[] = {"CODE", "SNES mx11", "CODE", "DATA b", "SNES mx00", "CODE", "DATA w3",
                               "SNES mx10", "DATA a", "CODE", "DATA b7", "SNES mx01", "DATA w"};
  std::vector<std::string> lines;
  uint32_t bankTarget = 0;  // the first SuperFX region of the 32 KiB bank
  unsigned gsuRegions = 0;
  for (uint32_t at = 0x100, i = 0; at < 0x7F000; ++i) {
    const uint32_t size = 3 + (i * 37) % 61;
    const std::string kind = kinds[i % (sizeof kinds / sizeof kinds[0])];
    if (i % 40 == 0) rom.replace(at, size, size, static_cast<char>(i % 80 == 0 ? 0x00 : 0xFF));
    if (kind == "CODE") {
      if (bankTarget / 0x8000 != at / 0x8000 || gsuRegions == 0) bankTarget = at;
      const uint32_t address = 0x8000 | (bankTarget & 0x7FFF);
      rom[at] = static_cast<char>(0xFF);
      rom[at + 1] = static_cast<char>(address & 0xFF);
      rom[at + 2] = static_cast<char>(address >> 8);
      if (gsuRegions++ % 3 == 0) rom[at + size - 1] = static_cast<char>(0x3D + i % 3);
    }
    char line[64];
    std::snprintf(line, sizeof line, "%s %X %X\n", kind.c_str(), at, at + size);
    lines.push_back(line);
    at += size;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    script += lines[i];
    if (i % 50 == 7) script += lines[i / 2];  // written again, later
    if (i == lines.size() / 3) script += "DATA b 10000 38000\n";
    if (i == lines.size() / 2) script += "CODE 40000 48000\nSNES mx11 48000 50000\n";
  }
  WriteFile(dir / "rom.sfc", rom);
  WriteFile(dir / "many.script", script);

  WriteNames(dir);
  const Tthreads_case cases[] = {
      {"regions of every kind", {"0", "-s", "many.script", "--asm", "source.asm"}, "source.asm"},
      {"with names",
       {"0", "-s", "many.script", "-e", "labels.equ", "--registers", "--symbols", "names.mlb", "--asm", "source.asm"},
       "source.asm"},
      {"under HiROM", {"0", "-s", "many.script", "--map", "hirom", "--asm", "source.asm"}, "source.asm"},
      {"with a large label file", {"0", "-s", "many.script", "--symbols", "large.mlb", "--asm", "source.asm"},
       "source.asm"},
      {"to standard output", {"0", "-s", "many.script", "--asm", "-"}, ""},
      {"the trace's regions", {"0", "--trace", "--entry", "cpu:0", "--entry", "gsu:40000", "--asm", "source.asm"},
       "source.asm"},
  };
  ExpectTheSameOnEveryCount(dir, cases, 1000000);
}

// A listing too large to read whole: its lines and a hash of its bytes.
struct Tsummary {
  uint64_t lines = 0;
  uint64_t hash = 1469598103934665603ull;
  bool operator==(const Tsummary&) const = default;
};

Tsummary Summary(const std::string& path) {
  Tsummary s;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      s.lines += chunk[static_cast<size_t>(i)] == '\n' ? 1 : 0;
      s.hash = (s.hash ^ static_cast<uint8_t>(chunk[static_cast<size_t>(i)])) * 1099511628211ull;
    }
  }
  return s;
}

// Nine times the whole image as 65816 code (some 950,000 lines each) is more
// than the listing holds: the first seven are made in parts, and the last two,
// which could fill it, on the run's own thread, which stops exactly where one
// thread stops.
// A large label file is read while the ROM loads, under the map and copier
// header the run guesses before it has read the ROM: wherever the guess is
// wrong (a copier header, a HiROM header, the header left out) the names, the
// listing and the messages are those of a run on one thread, which reads the
// file after the ROM; and a run whose ROM is missing fails as on one thread.
TEST(Threads, ALabelFileReadWhileTheRomLoadsGivesTheNamesOfOneThread) {
  TempDir dir;
  const std::string rom = testrun::RandomRom(0x80000, 11);
  WriteFile(dir / "plain.sfc", rom);
  WriteFile(dir / "headered.sfc", std::string(512, '\0') + rom);
  // A HiROM header that passes its checks: checksum pair, map mode $21, reset at $8000.
  std::string hirom = rom;
  hirom[0xFFD5] = '\x21';
  hirom[0xFFDC] = hirom[0xFFDD] = '\xFF';
  hirom[0xFFDE] = hirom[0xFFDF] = '\0';
  hirom[0xFFFC] = '\0';
  hirom[0xFFFD] = '\x80';
  WriteFile(dir / "hirom.sfc", hirom);
  WriteFile(dir / "all.script", "SNES mx11 0 80000\n");
  WriteNames(dir);
  // Names whose keys the map decides: cartridge RAM and a register address in ROM.
  WriteFile(dir / "mapped.mlb", testrun::ReadFile(dir / "large.mlb") + "SnesSaveRam:10:save_x\nSnesRegister:8010:in_rom\n");
  const std::vector<std::vector<std::string>> cases = {
      {"plain.sfc", "--registers", "--symbols", "large.mlb"},
      {"headered.sfc", "--registers", "--symbols", "large.mlb"},
      {"headered.sfc", "--skip-header", "--symbols", "large.mlb"},
      {"hirom.sfc", "--registers", "--symbols", "large.mlb"},
      {"hirom.sfc", "--symbols", "mapped.mlb"},
      {"plain.sfc", "--symbols", "mapped.mlb", "--map", "hirom"},
      {"nosuch.sfc", "--symbols", "large.mlb"},
  };
  for (const std::vector<std::string>& c : cases) {
    const std::string what = c[0] + " " + c[1] + " " + c.back();
    // The names known at the end, written out, show every key.
    std::vector<std::string> arguments = {c[0], "0", "-s", "all.script", "-o", "out.asm", "--write-symbols", "out.mlb"};
    arguments.insert(arguments.end(), c.begin() + 1, c.end());
    std::vector<std::string> one = arguments;
    one.insert(one.end(), {"--threads", "1"});
    const testrun::Result first = testrun::Run(dir.path(), one);
    const std::string listing = c[0] == "nosuch.sfc" ? "" : testrun::ReadFile(dir / "out.asm");
    const std::string names = c[0] == "nosuch.sfc" ? "" : testrun::ReadFile(dir / "out.mlb");
    if (c[0] == "nosuch.sfc") {
      EXPECT_EQ(first.status, 1) << what;
    } else {
      EXPECT_EQ(first.status, 0) << what << ": " << first.err;
      EXPECT_GT(listing.size(), 1000000u) << what;
    }
    const testrun::Result r = testrun::Run(dir.path(), arguments);
    EXPECT_EQ(r.status, first.status) << what;
    EXPECT_EQ(r.err, first.err) << what;
    EXPECT_TRUE(r.out == first.out) << what;
    if (c[0] != "nosuch.sfc") {
      EXPECT_TRUE(testrun::ReadFile(dir / "out.asm") == listing) << what << ": the listing differs";
      EXPECT_TRUE(testrun::ReadFile(dir / "out.mlb") == names) << what << ": the names differ";
    }
  }
}

TEST(Threads, AListingThatFillsUpStopsAtTheSameLine) {
  TempDir dir;
  WriteFile(dir / "rom.sfc", testrun::RandomRom(0x200000, 11));
  std::string script;
  for (int i = 0; i < 9; ++i) script += "SNES mx11 0 200000\n";
  WriteFile(dir / "full.script", script);
  const testrun::Result one =
      testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "full.script", "-o", "one.asm", "--threads", "1"});
  const testrun::Result four =
      testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "full.script", "-o", "four.asm", "--threads", "4"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "error: the listing is full at 8388608 lines; the lines made so far are written to one.asm\n");
  EXPECT_EQ(four.status, 1);
  EXPECT_EQ(four.err, "error: the listing is full at 8388608 lines; the lines made so far are written to four.asm\n");
  const Tsummary lines = Summary(dir / "one.asm");
  EXPECT_EQ(lines.lines, 8388608u);
  EXPECT_TRUE(Summary(dir / "four.asm") == lines);
}

TEST(Threads, AFailedWriteFailsTheRunAsOnOneThread) {
  TempDir dir;
  WriteFile(dir / "rom.sfc", testrun::RandomRom(0x40000, 9));
  WriteFile(dir / "older.asm", "the older listing\r\n");
  for (const char* threads : {"1", "4"}) {
    const testrun::Result full =
        testrun::Run(dir.path(), {"rom.sfc", "0", "40000", "-o", "/dev/full", "--threads", threads});
    EXPECT_EQ(full.status, 1) << threads;
    EXPECT_EQ(full.err, "error: cannot write listing file /dev/full: No space left on device\n") << threads;
    const testrun::Result toFull =
        testrun::Run(dir.path(), {"rom.sfc", "0", "40000", "-o", "-", "--threads", threads}, "/dev/full");
    EXPECT_EQ(toFull.status, 1) << threads;
    EXPECT_EQ(toFull.err, "error: cannot write standard output: No space left on device\n") << threads;
  }
  EXPECT_EQ(testrun::ReadFile(dir / "older.asm"), "the older listing\r\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"older.asm", "rom.sfc"}));
}

TEST(Threads, ACountThatIsNoNumberIsAUsageError) {
  TempDir dir;
  WriteFile(dir / "rom.sfc", testrun::RandomRom(0x100, 1));
  for (const char* value : {"0", "x", "65", "-1", "2x", "1000", "+4"}) {
    const testrun::Result r = testrun::Run(dir.path(), {"rom.sfc", "0", "--threads", value});
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_EQ(r.out, "") << value;
    EXPECT_EQ(r.err, "error: --threads \"" + std::string(value) +
                         "\" is no count of threads: write a number from 1 to 64; see gsudis --help\n")
        << value;
  }
  const testrun::Result none = testrun::Run(dir.path(), {"rom.sfc", "0", "--threads"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "error: --threads needs a value; see gsudis --help\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"rom.sfc"}));
}

}  // namespace
