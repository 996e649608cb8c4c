// --asm end to end: the source the program writes, reassembled by the tests'
// asar (built from the measured tables), gives back exactly the bytes of the
// regions and writes nothing else; the label rules on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asar_assembler.h"
#include "log_fixture.h"
#include "regions/log.h"
#include "run_helpers.h"

namespace {

using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

// The macro is joined to the path by literal concatenation, so the build must define
// GSUDIS_SOURCE_DIR as a quoted string.
const std::string kDemo = GSUDIS_SOURCE_DIR "/examples/demo.sfc";

// Goes byte by byte over the string's full length, so zero bytes inside a ROM are kept and chars
// above 7F become 80 to FF.
std::vector<uint8_t> ToBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Upper-case digits with no prefix or padding: 0x7F00 gives "7F00". RandomScript writes its ranges
// with this, so the form must stay one a script line accepts. The wide parameter matters for bytes
// too: a uint8_t sent straight to the stream would print as a character.
std::string Hex(uint32_t v) {
  std::ostringstream out;
  out << std::hex << std::uppercase << v;
  return out.str();
}

// A half-open range of file offsets: {0x101, 0x141} is the 64 bytes from 101 to 140. These are
// offsets in the ROM file, not bus addresses.
struct Tspan {
  int32_t start;
  int32_t end;
};

// Assembles `source` over a copy of the ROM with every byte flipped, and
// checks that exactly the spans' bytes were written, each as in the ROM.
void ExpectRebuilds(const std::string& source, const std::vector<uint8_t>& rom, const std::vector<Tspan>& spans,
                    const std::string& what) {
  // Flipping makes the base differ from the ROM at every offset (00 becomes FF), so a region byte
  // the source forgets to write cannot match by chance.
  std::vector<uint8_t> base = rom;
  for (uint8_t& b : base) b = static_cast<uint8_t>(~b);
  const asar_test::Tassembled out = asar_test::Assemble(source, base);
  // A failed ASSERT leaves this helper only; the calling test carries on. The front() call is
  // evaluated only on failure, when the list has an entry.
  ASSERT_TRUE(out.errors.empty()) << what << ": " << out.errors.front();
  // The comparison below indexes out.bytes by ROM offset, so a size mismatch has to stop here.
  ASSERT_EQ(out.bytes.size(), rom.size()) << what;
  std::vector<uint8_t> inRegion(rom.size(), 0);
  for (const Tspan& s : spans) {
    // A span may reach past the end of the ROM; the part beyond is dropped. Overlapping spans just
    // mark the same byte again.
    for (int32_t a = s.start; a < s.end && a < static_cast<int32_t>(rom.size()); ++a) inRegion[a] = 1;
  }
  // Reporting stops after five wrong offsets, so one shifted statement does not flood the log with
  // a failure for each byte behind it.
  size_t wrong = 0;
  for (size_t a = 0; a < rom.size() && wrong < 5; ++a) {
    // Two things are checked for each offset: the value, and whether the assembler wrote there.
    // Outside the regions a write fails the test even if it stores the value the base already had.
    // An offset past the end of the written map counts as not written.
    const uint8_t want = inRegion[a] != 0 ? rom[a] : base[a];
    const bool written = a < out.written.size() && out.written[a] != 0;
    if (out.bytes[a] != want || written != (inRegion[a] != 0)) {
      ++wrong;
      ADD_FAILURE() << what << ": offset " << Hex(static_cast<uint32_t>(a)) << " is " << Hex(out.bytes[a])
                    << (written ? " (written)" : " (not written)") << ", wanted " << Hex(want);
    }
  }
}

// The demo is copied into a temporary directory and the program runs there, so the names in the
// header's command are the bare ones expected below. The source is assembled with no base at all,
// which means the regions have to supply the whole cartridge.
TEST(AsmRoundTrip, TheDemoCartridgeTracedRebuildsByteForByte) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "--asm", "demo.asm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = ReadFile(dir / "demo.asm");
  const std::vector<uint8_t> rom = ToBytes(ReadFile(kDemo));
  // A new file, as the header's command makes it: the ROM itself.
  const asar_test::Tassembled fresh = asar_test::Assemble(source, {});
  ASSERT_TRUE(fresh.errors.empty()) << fresh.errors.front();
  EXPECT_TRUE(fresh.bytes == rom);
  EXPECT_NE(source.find(";   asar --fix-checksum=off demo.asm NEW.sfc\r\n"), std::string::npos);
  // Labels where the code reaches code, named by bus address.
  EXPECT_NE(source.find("\r\ncpu_008343:\r\n"), std::string::npos);
  // The space after the operand is part of the match: it ends the name, so a longer name with the
  // same start would not pass.
  EXPECT_NE(source.find("  bne cpu_008343 "), std::string::npos);
  EXPECT_NE(source.find("  jsr.w cpu_008340 "), std::string::npos);
  EXPECT_NE(source.find("; entry: reset vector\r\ncpu_008300:\r\n"), std::string::npos);
}

TEST(AsmRoundTrip, EquNamesAreDefinedAndNameTheOperandsWhereAsarCanTakeThem) {
  TempDir dir;
  WriteFile(dir / "demo.sfc", ReadFile(kDemo));
  // $0022's name is a directive, $1000's a register: their operands keep the number.
  // $8015 is the address of a SuperFX loop's start: the name stands for its label.
  WriteFile(dir / "names.equ", "$0020 = PLAYER_X\n$0022 = org\n$1000 = r12\n$0024 = TABLE_SUM\n$8015 = LOOP_TOP\n");
  auto r = testrun::Run(dir.path(), {"demo.sfc", "--trace", "-e", "names.equ", "--asm", "demo.asm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = ReadFile(dir / "demo.asm");
  // The blank lines on both sides enclose the whole block of definitions. The match therefore also
  // shows that org and r12, which the EQU file lists too, got none.
  EXPECT_NE(source.find("\r\nlorom\r\n\r\nPLAYER_X = $0020\r\nTABLE_SUM = $0024\r\nLOOP_TOP = $8015\r\n\r\n"),
            std::string::npos)
      << source;
  // The loop start carries a comment where a label would stand, because the name already has its
  // value from the definition block; the branch to it still uses the name.
  EXPECT_NE(source.find("\r\n; LOOP_TOP: (the EQU file's name, defined above)\r\n  inc r2 "), std::string::npos);
  EXPECT_NE(source.find("  bne LOOP_TOP "), std::string::npos);
  EXPECT_NE(source.find("  lms r3,(PLAYER_X) "), std::string::npos);
  EXPECT_NE(source.find("  lms r4,($0022) "), std::string::npos);
  EXPECT_NE(source.find("  sm ($1000),r3 "), std::string::npos);
  // Names must not change the encoding: with these operands spelled by name the source still has
  // to give the demo's exact bytes.
  const asar_test::Tassembled fresh = asar_test::Assemble(source, {});
  ASSERT_TRUE(fresh.errors.empty()) << fresh.errors.front();
  EXPECT_TRUE(fresh.bytes == ToBytes(ReadFile(kDemo)));
}

TEST(AsmRoundTrip, TheRegionsOfALogRebuildTheWholeFile) {
  using namespace logtest;
  const std::string rom = TestRom(0x100);
  // The log is a signature, the CRC-32 of the ROM in Le32's form, then flags made for the ROM's
  // size. Checksum and length both come from the same `rom` string, so a changed fixture stays
  // matched to its log.
  const std::string log = "CDLv2" +
                          Le32(regions::Crc32(reinterpret_cast<const uint8_t*>(rom.data()), rom.size())) +
                          FlagBytes(rom.size(), kCdlFlags);
  TempDir dir;
  WriteFile(dir / "rom.sfc", rom);
  WriteFile(dir / "rom.cdl", log);
  auto r = testrun::Run(dir.path(), {"rom.sfc", "--log", "rom.cdl", "--asm", "rom.asm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = ReadFile(dir / "rom.asm");
  EXPECT_NE(source.find("; regions: from the log \"rom.cdl\" (--log); "), std::string::npos) << source;
  // Assembled from nothing, the file can only equal the ROM if the regions taken from the log
  // leave no byte of it unwritten, the unlogged stretches included.
  const asar_test::Tassembled fresh = asar_test::Assemble(source, {});
  ASSERT_TRUE(fresh.errors.empty()) << fresh.errors.front();
  EXPECT_TRUE(fresh.bytes == ToBytes(rom)) << source;
}

// A random script: regions of every kind with gaps between some, at random
// widths, over a ROM of random bytes that reaches past a few bank ends.
std::string RandomScript(std::mt19937& random, int32_t size, std::vector<Tspan>& spans, bool tile) {
  std::string script;
  int32_t at = 0;
  while (at < size) {
    // Lengths run from 1 to 3000, and about one region in eight is cut to 1 to 4 bytes, short
    // enough to end in the middle of an instruction. A length is at least 1, so the loop advances
    // each time and stops exactly at `size`.
    int32_t length = 1 + static_cast<int32_t>(random() % 3000);
    if (random() % 8 == 0) length = 1 + static_cast<int32_t>(random() % 4);
    const int32_t end = std::min(size, at + length);
    // When tiling, no gap is possible and the random draw is skipped, so the two modes consume the
    // generator differently from here on.
    const bool gap = !tile && random() % 4 == 0;
    if (!gap) {
      std::string range = " ";
      range += Hex(static_cast<uint32_t>(at));
      range += ' ';
      range += Hex(static_cast<uint32_t>(end));
      // Of the six outcomes two give SuperFX code and one each gives 65816 code, bytes, words and
      // text. The mx digits are each 0 or 1, and the row widths run from 0 to 19, zero included.
      switch (random() % 6) {
        case 0:
        case 1: script += "CODE" + range + "\n"; break;
        case 2:
          script += "SNES mx" + std::to_string(random() % 2) + std::to_string(random() % 2) + range + "\n";
          break;
        case 3: script += "DATA b" + std::to_string(random() % 20) + range + "\n"; break;
        case 4: script += "DATA w" + std::to_string(random() % 20) + range + "\n"; break;
        default: script += "DATA a" + range + "\n"; break;
      }
      // A span is recorded only together with its script line, which keeps the expected regions
      // equal to what the program is told.
      spans.push_back({at, end});
    }
    at = end;
  }
  return script;
}

// Needs a size above 64, because positions below are drawn modulo size - 64.
std::vector<uint8_t> RandomRom(std::mt19937& random, int32_t size) {
  std::vector<uint8_t> rom(static_cast<size_t>(size));
  for (uint8_t& b : rom) b = static_cast<uint8_t>(random());
  // Runs of equal bytes, prefixes before every kind of opcode, move pairs.
  for (int i = 0; i < size / 512; ++i) {
    // The highest position is size - 65 and the longest run below is 61 bytes, so a run ends
    // before the ROM does.
    const int32_t at = static_cast<int32_t>(random() % static_cast<uint32_t>(size - 64));
    switch (random() % 3) {
      case 0: std::fill_n(rom.begin() + at, 32 + random() % 30, static_cast<uint8_t>(random() % 3 == 0 ? 0 : random())); break;
      // 3D, 3E or 3F is a SuperFX ALT prefix; the random byte after it stays as it was.
      case 1: rom[at] = static_cast<uint8_t>(0x3D + random() % 3); break;
      // A byte 20 to 2F followed by one from 10 to 1F reads as a SuperFX move: 2F 1D is move
      // r13,r15.
      default: rom[at] = static_cast<uint8_t>(0x20 + random() % 16); rom[at + 1] = static_cast<uint8_t>(0x10 + random() % 16); break;
    }
  }
  return rom;
}

TEST(AsmRoundTrip, RandomRomsAndScriptsOfEveryRegionKindRebuildExactly) {
  // A fixed seed repeats the same number sequence on each run, so a failing round can be
  // reproduced by its number.
  std::mt19937 random(18);
  TempDir dir;
  for (int round = 0; round < 12; ++round) {
    // Sizes run from 8000 to 2FFFF hex, mostly not a multiple of a bank, so the last bank is
    // usually partial.
    const int32_t size = 0x8000 + static_cast<int32_t>(random() % 0x28000);
    const std::vector<uint8_t> rom = RandomRom(random, size);
    std::vector<Tspan> spans;
    // Rounds 0, 3, 6 and 9 tile the ROM without gaps. The map alternates by round, so tiled rounds
    // fall on both maps: 0 and 6 on lorom, 3 and 9 on hirom.
    const bool tile = round % 3 == 0;
    const std::string script = RandomScript(random, size, spans, tile);
    WriteFile(dir / "rom.sfc", std::string(rom.begin(), rom.end()));
    WriteFile(dir / "rom.script", script);
    const char* map = round % 2 == 0 ? "lorom" : "hirom";
    auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "rom.script", "--map", map, "--asm", "rom.asm"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string source = ReadFile(dir / "rom.asm");
    const std::string what = "round " + std::to_string(round) + " (" + map + ")";
    ExpectRebuilds(source, rom, spans, what);
    if (tile) {
      // Only a tiled script writes each byte of the ROM, so only then can the source rebuild the
      // file with no base under it.
      const asar_test::Tassembled fresh = asar_test::Assemble(source, {});
      ASSERT_TRUE(fresh.errors.empty()) << what << ": " << fresh.errors.front();
      EXPECT_TRUE(fresh.bytes == rom) << what;
    }
  }
}

TEST(AsmRoundTrip, ARangeIsSuperFxCodeWrittenOverACopy) {
  std::mt19937 random(3);
  TempDir dir;
  const std::vector<uint8_t> rom = RandomRom(random, 0x20000);
  WriteFile(dir / "rom.sfc", std::string(rom.begin(), rom.end()));
  // The range crosses file offsets 8000, 10000 and 18000, so the code runs over three 32 KB
  // boundaries. The name "-" sends the source to standard output.
  auto r = testrun::Run(dir.path(), {"rom.sfc", "7F00", "18100", "--asm", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A range leaves part of the ROM out, so the command in the header patches a copy, where the
  // whole demo cartridge makes a new file.
  EXPECT_NE(r.out.find(";   asar --fix-checksum=off --no-title-check SOURCE.asm COPY.sfc\r\n"), std::string::npos);
  ExpectRebuilds(r.out, rom, {{0x7F00, 0x18100}}, "range");
}

// One run of the program and its expected outcome. An empty `error` is stricter than a text:
// standard error must then hold nothing at all.
struct Toption_case {
  std::vector<std::string> arguments;
  int status;
  std::string error;                 // a line standard error must hold
  std::vector<std::string> files;    // the directory afterwards
};

TEST(AsmOptions, MessagesAndWhatIsWritten) {
  std::mt19937 random(5);
  const std::vector<uint8_t> rom = RandomRom(random, 0x8000);
  TempDir dir;
  WriteFile(dir / "rom.sfc", std::string(rom.begin(), rom.end()));
  // The same ROM after a 512-byte copier header.
  WriteFile(dir / "rom.smc", std::string(512, '\0') + std::string(rom.begin(), rom.end()));
  // The region begins inside the 8000-byte ROM and ends 1000 hex bytes past it, for the case that
  // warns and still writes.
  WriteFile(dir / "past.script", "CODE 7FF0 9000\n");
  const Toption_case cases[] = {
      {{"rom.sfc", "0", "100", "--asm", "a.asm", "-o", "x.asm"}, 0,
       "warning: -o names a listing, which --asm does not write; it is ignored\n",
       {"a.asm", "past.script", "rom.sfc", "rom.smc"}},
      {{"rom.smc", "0", "100", "--asm", "b.asm"}, 2,
       "error: --asm: the ROM file begins with a 512-byte copier header, which no address maps; give "
       "--skip-header to leave it out\n",
       {"past.script", "rom.sfc", "rom.smc"}},
      {{"rom.smc", "0", "100", "--skip-header", "--asm", "c.asm"}, 0, "", {"c.asm", "past.script", "rom.sfc", "rom.smc"}},
      {{"rom.sfc", "0", "-s", "past.script", "--asm", "d.asm"}, 0,
       "warning: --asm: region 1 007FF0-009000 reaches past the end of the ROM file; only its bytes before 008000 "
       "are written\n",
       {"d.asm", "past.script", "rom.sfc", "rom.smc"}},
      {{"rom.sfc", "0", "--asm"}, 2, "error: --asm needs a value; see gsudis --help\n",
       {"past.script", "rom.sfc", "rom.smc"}},
  };
  for (const Toption_case& c : cases) {
    // Sources left by the case before are removed first, so the listing afterwards shows what this
    // run alone wrote. The size test keeps size() - 4 from wrapping around on short names.
    for (const std::string& name : dir.Files()) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".asm") std::remove((dir / name).c_str());
    }
    auto r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.back() << ": " << r.err;
    if (!c.error.empty()) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    // Compares the whole directory, so this catches a stray output, such as the x.asm named by -o,
    // as well as a missing one.
    EXPECT_EQ(dir.Files(), c.files) << c.arguments.back();
  }
  // Bytes of the ROM, not of the copier header: the same source as without it.
  testrun::Run(dir.path(), {"rom.smc", "0", "100", "--skip-header", "--asm", "c.asm"});
  // The loop has deleted the earlier sources, so both are made again before they are compared.
  testrun::Run(dir.path(), {"rom.sfc", "0", "100", "--asm", "a.asm"});
  // The comparison starts at the lorom line, leaving out the header text above it. If that line
  // were absent, find would give npos and substr would throw.
  EXPECT_EQ(ReadFile(dir / "c.asm").substr(ReadFile(dir / "c.asm").find("\r\nlorom")),
            ReadFile(dir / "a.asm").substr(ReadFile(dir / "a.asm").find("\r\nlorom")));
}

// The lines of the source with their comments cut off and spaces trimmed.
std::vector<std::string> Statements(const std::string& source) {
  std::vector<std::string> lines;
  std::istringstream in(source);
  std::string line;
  while (std::getline(in, line)) {
    // Cuts at the first semicolon, even one inside quotes, so text fixtures read through this
    // function must not contain one.
    const size_t comment = line.find(';');
    if (comment != std::string::npos) line.erase(comment);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    // Lines that held only a comment or blanks disappear here. Statements next to each other in
    // the result may therefore have comments between them in the source.
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) lines.push_back(line.substr(first));
  }
  return lines;
}

TEST(AsmLabels, TargetsInsideAnInstructionInAnotherBankAndAtAFoldedPrefix) {
  // Two lorom banks: file offset 0000 is $00:8000 and offset 8000 is $01:8000.
  std::vector<uint8_t> rom(0x10000, 0x00);
  // A branch counts from the byte after itself: at 0004, 6 + FA (-6) is 0000; at 0006, 8 + FB (-5)
  // is 0003; at 000B, D + FC (-4) is 0009, the iwt's second byte, where no statement can carry a
  // label.
  const std::vector<uint8_t> gsu = {
      0x3D, 0x4C,        // 0000 alt1 rpix: a branch reaches the prefix, so the pair stays one statement
      0x3D, 0x4C,        // 0002 alt1, then plot reached by a branch: no fold
      0x05, 0xFA,        // 0004 bra 0000
      0x05, 0xFB,        // 0006 bra 0003
      0xF1, 0x34, 0x12,  // 0008 iwt r1,#$1234
      0x05, 0xFC,        // 000B bra 0009, inside the iwt: the raw displacement
      0x00, 0x01,        // 000D stop, nop
  };
  std::copy(gsu.begin(), gsu.end(), rom.begin());
  const std::vector<uint8_t> cpu = {
      0x5C, 0x00, 0x80, 0x01,  // 7FF0 jml $018000: code in the next bank
      0x80, 0x0A,              // 7FF4 bra: past $00:FFFF the bus wraps to no ROM
  };
  std::copy(cpu.begin(), cpu.end(), rom.begin() + 0x7FF0);
  // Fills the ten bytes up to the bank's end with 65816 nops, so the region decodes cleanly to its
  // last byte.
  std::fill(rom.begin() + 0x7FF6, rom.begin() + 0x8000, 0xEA);
  const std::vector<uint8_t> next = {0xEA, 0xEA, 0x80, 0xFC};  // 8000: nop, nop, bra 8000
  std::copy(next.begin(), next.end(), rom.begin() + 0x8000);
  // The branch lands at 8012 + E0 (-32) = 7FF2, before the bank's first byte at 8000, so it is
  // expected as a raw displacement.
  rom[0x8010] = 0x05;  // 8010 SuperFX bra back across the bank's start
  rom[0x8011] = 0xE0;
  TempDir dir;
  WriteFile(dir / "rom.sfc", std::string(rom.begin(), rom.end()));
  // The 65816 code is given as two regions meeting at 8000, and the gaps between the others give
  // each its own org.
  WriteFile(dir / "rom.script", "CODE 0 F\nSNES mx11 7FF0 8000\nSNES mx11 8000 8004\nCODE 8010 8012\n");
  auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "rom.script", "--asm", "rom.asm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = ReadFile(dir / "rom.asm");
  const std::vector<std::string> lines = Statements(source);
  // Looks for the run as neighbouring statements: a label or instruction that should not be there
  // breaks the match.
  const auto has = [&lines](const std::vector<std::string>& run) {
    return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
  };
  // The label on 0000 sits before the whole pair, so alt1 and 4C still become one rpix. The label
  // on 0003 falls between prefix and opcode, so that pair must split into alt1 and plot.
  EXPECT_TRUE(has({"org $008000", "gsu_008000:", "rpix", "alt1", "gsu_008003:", "plot", "bra gsu_008000",
                   "bra gsu_008003", "iwt r1,#$1234", "bra $FC", "stop", "nop"}))
      << source;
  EXPECT_TRUE(has({"org $00FFF0", "jml.l cpu_018000", "bra $0A"})) << source;
  EXPECT_TRUE(has({"org $018000", "cpu_018000:", "nop", "nop", "bra cpu_018000"})) << source;
  EXPECT_TRUE(has({"org $018010", "bra $E0"})) << source;
  // The address inside the iwt must not show up anywhere, neither as a label nor in a comment.
  EXPECT_EQ(source.find("gsu_008009"), std::string::npos);
  // Where the labels come from, above each.
  EXPECT_NE(source.find("; from gsu_008004\r\ngsu_008000:\r\n"), std::string::npos);
  // The target is reached from both banks, and its places are listed in address order.
  EXPECT_NE(source.find("; from cpu_00FFF0, cpu_018002\r\ncpu_018000:\r\n"), std::string::npos);
  ExpectRebuilds(source, rom, {{0, 0xF}, {0x7FF0, 0x8004}, {0x8010, 0x8012}}, "labels");
}

TEST(AsmData, RowsTextAndFillsAsTheRegionsKindsSay) {
  // The three regions are laid out so that each rule shows at its limit: 31 equal bytes stay rows,
  // 32 become a fill.
  std::string rom(0x400, '\0');
  std::fill_n(rom.begin() + 0x101, 31, '\xAA');  // one short of a fill
  std::fill_n(rom.begin() + 0x120, 32, '\xBB');  // a fill, at no multiple of 16
  rom[0x140] = '\x01';
  // Nine bytes, matching the region 200 to 209. The zero is added on its own because a literal
  // converted to a string would end at it.
  const std::string text = std::string("Hi!\"\\") + '\0' + "ABC";
  std::copy(text.begin(), text.end(), rom.begin() + 0x200);
  for (int i = 0; i < 5; ++i) rom[0x300 + i] = static_cast<char>(0x10 + i);
  TempDir dir;
  WriteFile(dir / "rom.sfc", rom);
  WriteFile(dir / "rom.script", "DATA b 101 141\nDATA a 200 209\nDATA w2 300 305\n");
  auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "rom.script", "--asm", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Statements(r.out);
  // The 31 bytes AA make a row of 16 and one of 15, which stops short so the fill can start at
  // 120. In the text !, the quote, the backslash and the zero leave the string as numbers. Five
  // bytes as words give 10 11 as $1110, 12 13 as $1312, and the odd last byte as db.
  const std::vector<std::string> want = {
      "org $008101",
      "db $AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA",
      "db $AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA",
      "fillbyte $BB",
      "fill 32",
      "db $01",
      "org $008200",
      "db \"Hi\",$21,$22,$5C,$00,\"ABC\"",
      "org $008300",
      "dw $1110,$1312",
      "db $14",
  };
  EXPECT_TRUE(std::search(lines.begin(), lines.end(), want.begin(), want.end()) != lines.end()) << r.out;
  std::vector<uint8_t> bytes(rom.begin(), rom.end());
  ExpectRebuilds(r.out, bytes, {{0x101, 0x141}, {0x200, 0x209}, {0x300, 0x305}}, "data");
}

TEST(AsmLabels, LoopsAndJumpsThroughR15) {
  std::string rom(0x80, '\x01');  // nop
  // Replaces as many characters as it inserts, so the ROM keeps its 80 hex bytes and the later
  // offsets hold.
  const auto put = [&rom](size_t at, const std::string& bytes) { rom.replace(at, bytes.size(), bytes); };
  // Reading r15 here gives the address after the move, 8002, so the loop at 8003 goes back to the
  // inc.
  put(0x00, std::string("\x2F\x1D\xD1\x3C\x01", 5));  // move r13,r15 | inc r1 | loop | nop
  put(0x10, std::string("\xFD\x30\x80\x3C\x01", 5));  // iwt r13,#$8030 | loop | nop
  put(0x20, std::string("\xFF\x40\x80\x01", 4));      // iwt r15,#$8040 | nop
  put(0x24, std::string("\xAF\x50\x01", 3));          // ibt r15,#$50: $0050 reads $8050
  put(0x27, std::string("\x3D\xFF\x60\x80", 4));      // alt1 | lm r15,($8060): no jump
  TempDir dir;
  WriteFile(dir / "rom.sfc", rom);
  auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "80", "--asm", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Statements(r.out);
  const auto has = [&lines](const std::vector<std::string>& run) {
    return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
  };
  // The loop's target comes from whatever last set r13: the move puts the label right behind
  // itself, and the iwt puts one at 8030 though its own operand stays a number.
  EXPECT_TRUE(has({"move r13,r15", "gsu_008002:", "inc r1", "loop"})) << r.out;
  EXPECT_TRUE(has({"iwt r13,#$8030", "loop"})) << r.out;
  EXPECT_TRUE(has({"iwt r15,#gsu_008040", "nop", "ibt r15,#gsu_008050", "nop", "lm r15,($8060)"})) << r.out;
  EXPECT_TRUE(has({"gsu_008030:", "nop"})) << r.out;
  EXPECT_NE(r.out.find("; from gsu_008003\r\ngsu_008002:\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; from gsu_008013\r\ngsu_008030:\r\n"), std::string::npos) << r.out;
  // The lm reads r15's new value from memory, so 8060 is the address of data and gets no label.
  EXPECT_EQ(r.out.find("gsu_008060:"), std::string::npos);
  std::vector<uint8_t> bytes(rom.begin(), rom.end());
  ExpectRebuilds(r.out, bytes, {{0, 0x80}}, "loops");
}

TEST(AsmLabels, ARegionWrittenTwiceHasItsLabelsOnlyWhereTheFirstStatementIs) {
  std::string rom(0x10, '\x01');           // nop
  // The branch at 0002 ends at 0004, and 4 + FC (-4) is 0000.
  rom.replace(2, 2, std::string("\x05\xFC", 2));  // 0002 bra 0000
  TempDir dir;
  WriteFile(dir / "rom.sfc", rom);
  // The branch alone first (no statement at 0000 there), then the code twice.
  WriteFile(dir / "rom.script", "CODE 2 4\nCODE 0 4\nCODE 0 4\n");
  auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "-s", "rom.script", "--asm", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t second = r.out.find("; region 2:");
  const size_t third = r.out.find("; region 3:");
  ASSERT_NE(third, std::string::npos) << r.out;
  // The first label in the whole output is also the first one after region 2 starts, so region 1
  // has none. If there were no label at all, both sides would be npos and the next check would
  // fail.
  EXPECT_EQ(r.out.find("gsu_008000:"), r.out.find("gsu_008000:", second)) << r.out;
  EXPECT_LT(r.out.find("gsu_008000:", second), third) << r.out;
  EXPECT_EQ(r.out.find("gsu_008000:", third), std::string::npos) << r.out;
  // The repeated code still branches by name, to the label in region 2. Equality over the rest of
  // the output also shows that no statement follows it.
  EXPECT_EQ(Statements(r.out.substr(third)), (std::vector<std::string>{"arch superfx", "org $008000", "nop", "nop",
                                                                       "bra gsu_008000"}))
      << r.out;
}

TEST(AsmLabels, ManyPlacesReachingOneTargetAreCountedPastTheFirstFour) {
  std::vector<uint8_t> rom(0x100, 0x01);
  for (int i = 0; i < 6; ++i) {
    rom[2 + 2 * i] = 0x05;                                   // bra back to 0000
    // The displacement cancels the address after each branch: at 0002 it is FC (-4) from 0004, and
    // at 000C it is F2 (-14) from 000E.
    rom[3 + 2 * i] = static_cast<uint8_t>(-(4 + 2 * i));
  }
  TempDir dir;
  WriteFile(dir / "rom.sfc", std::string(rom.begin(), rom.end()));
  auto r = testrun::Run(dir.path(), {"rom.sfc", "0", "10", "--asm", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Six branches reach 0000: the first four are named in address order and the other two become
  // the count (+2).
  EXPECT_NE(r.out.find("; from gsu_008002, gsu_008004, gsu_008006, gsu_008008 (+2)\r\ngsu_008000:\r\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
