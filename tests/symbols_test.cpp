// Names of addresses: the symbol file readers line by line, the keys of bus
// addresses under LoROM and HiROM, the lookup with its sized names, the
// register table, and the names as the 65816 and SuperFX lines print them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "gsu/gsu.h"
#include "io/console.h"
#include "io/crew.h"
#include "symbols/symbols.h"

namespace {

using symbols::kRomKey;
using symbols::Tformat;

// What one run of a reader left: the names ("KEY NAME SIZE COMMENT" each) and
// the messages on standard error.
struct Tread {
  std::vector<std::string> names;
  std::string warnings;
  symbols::Tread_counts counts;
};

std::string Describe(const symbols::Tsymbol& s) {
  char key[16];
  std::snprintf(key, sizeof key, "%07X", s.key);
  std::string text(key);
  text.append(" ").append(s.name).append(" ").append(std::to_string(s.size));
  if (!s.comment.empty()) text.append(" ").append(s.comment);
  return text;
}

// Runs `body` with standard error going to a file and returns what it wrote.
template <class F>
std::string CaptureStandardError(F body) {
  console::TryFlush();
  char path[] = "/tmp/gsudis_symbols_err_XXXXXX";
  const int fd = ::mkstemp(path);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  ::unlink(path);
  return text;
}

struct Tline_case {
  const char* text;
  Tformat format;
  std::vector<std::string> names;  // "KEY NAME SIZE [COMMENT]"
  const char* warning;             // a part of the one warning, or "" for none
};

class Symbols : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols::Clear();
    symbols::map = cartmap::Tmap_kind::lorom;
    symbols::romBase = 0;
    symbols::active = false;
  }
  void TearDown() override {
    symbols::Clear();
    symbols::active = false;
  }

  // Reads text as the file "names.txt"; the text is kept for the test's names.
  Tread Read(const std::string& text, Tformat format = Tformat::kAny) {
    texts_.push_back(text);
    Tread read;
    read.warnings = CaptureStandardError([&] { read.counts = symbols::ReadText(texts_.back(), "names.txt", format); });
    for (const symbols::Tsymbol& s : symbols::All()) read.names.push_back(Describe(s));
    return read;
  }

  void CheckCases(const std::vector<Tline_case>& cases) {
    for (const Tline_case& c : cases) {
      symbols::Clear();
      const Tread r = Read(c.text, c.format);
      EXPECT_EQ(r.names, c.names) << c.text;
      if (*c.warning == '\0') {
        EXPECT_EQ(r.warnings, "") << c.text;
      } else {
        EXPECT_NE(r.warnings.find(c.warning), std::string::npos) << c.text << "\n" << r.warnings;
        EXPECT_EQ(r.warnings.rfind("warning: symbols file \"names.txt\"", 0), 0u) << r.warnings;
      }
    }
  }

  std::deque<std::string> texts_;  // never moved: the names point into them
};

TEST_F(Symbols, LabelFileLines) {
  const std::vector<Tline_case> cases = {
      {"SnesPrgRom:1234:main", Tformat::kAny, {"1001234 main 1"}, ""},
      {"SnesPrgRom:100-10F:table:16 bytes\\nof it", Tformat::kAny, {"1000100 table 16 16 bytes\\nof it"}, ""},
      {"PRG:8000:start\r\n", Tformat::kAny, {"1008000 start 1"}, ""},
      {"SnesWorkRam:0100:player_x", Tformat::kAny, {"07E0100 player_x 1"}, ""},
      {"WORK:1F000:@buffer", Tformat::kAny, {"07FF000 @buffer 1"}, ""},
      {"SnesSaveRam:8000:saved", Tformat::kAny, {"0710000 saved 1"}, ""},
      {"SAVE:10:s", Tformat::kAny, {"0700010 s 1"}, ""},
      {"SnesRegister:2100:screen", Tformat::kAny, {"0002100 screen 1"}, ""},
      {"REG:4200:nmi_on", Tformat::kAny, {"0004200 nmi_on 1"}, ""},
      {"GsuWorkRam:0200:vertices", Tformat::kAny, {"0700200 vertices 1"}, ""},
      {"  SnesPrgRom:0:first  ", Tformat::kAny, {"1000000 first 1"}, ""},
      {"SnesPrgRom:5:c:a comment \t\r\n", Tformat::kAny, {"1000005 c 1 a comment"}, ""},
      {"SnesPrgRom:5:c\r\r\n", Tformat::kAny, {}, "holds no name"},
      {"SnesPrgRom:5:c \n", Tformat::kAny, {"1000005 c 1"}, ""},
      {"SnesPrgRom:123456789:c", Tformat::kAny, {}, "is none of the symbol forms"},
      // A comment without a name names nothing.
      {"SnesPrgRom:300::only a comment", Tformat::kAny, {}, ""},
      {"SnesSpcRam:0200:spc_var", Tformat::kAny, {}, "1 lines of memory types"},
      {"SnesPrgRom:200-1FF:backwards", Tformat::kAny, {}, "line 1 has an address range that ends before it starts"},
      {"SnesWorkRam:20000:past", Tformat::kAny, {}, "line 1 has an address past the end of its memory"},
      {"SnesWorkRam:1FFFF-20000:across", Tformat::kAny, {}, "past the end of its memory"},
      {"SnesPrgRom:300:1st", Tformat::kAny, {}, "line 1 holds no name"},
      {"SnesPrgRom:300:dot.name", Tformat::kAny, {}, "holds no name"},
      {"SnesPrgRom:300:a b", Tformat::kAny, {}, "holds no name"},
      {"SnesPrgRom:300:x", Tformat::kAny, {"1000300 x 1"}, ""},
      {"SnesPrgRom:XYZ:name", Tformat::kMlb, {}, "is none of the symbol forms"},
      {"00:8000 main", Tformat::kMlb, {}, "is none of the symbol forms"},
  };
  CheckCases(cases);
  // The longest name kept, and one past it.
  const std::string longest(symbols::kLongestName, 'n');
  EXPECT_EQ(Read("SnesPrgRom:1:" + longest).names, std::vector<std::string>{"1000001 " + longest + " 1"});
  symbols::Clear();
  EXPECT_NE(Read("SnesPrgRom:1:" + longest + "n").warnings.find("longer than 120"), std::string::npos);
}

// The address of a label-file line, of every length, in either case: read
// the same where 16 bytes or more follow it (read at once) as at a line's end.
TEST_F(Symbols, LabelFileAddressesOfEveryLengthAndCase) {
  struct Taddress_case {
    const char* hex;
    uint32_t offset;      // kNoKey: no name
    const char* warning;  // then this one
  };
  const char* const kNone = "none of the symbol forms";
  const Taddress_case cases[] = {
      {"0", 0, ""},
      {"7", 7, ""},
      {"f", 0xF, ""},
      {"A", 0xA, ""},
      {"1aB2c", 0x1AB2C, ""},
      {"abcdef", 0xABCDEF, ""},
      {"00000001", 1, ""},
      {"00FFFFFF", 0xFFFFFF, ""},
      {"01000000", symbols::kNoKey, "past the end of its memory"},
      {"F2345678", symbols::kNoKey, "past the end of its memory"},
      {"123456789", symbols::kNoKey, kNone},
      {"123456789ABCDEF01", symbols::kNoKey, kNone},
      {"12G4", symbols::kNoKey, kNone},
  };
  for (const Taddress_case& c : cases) {
    for (const char* after : {"", ":and a comment long enough to follow"}) {
      symbols::Clear();
      // The second line is read as one of the type before.
      const std::string text = std::string("SnesPrgRom:0:first\nSnesPrgRom:") + c.hex + ":n" + after + "\n";
      const Tread r = Read(text, Tformat::kMlb);
      std::vector<std::string> names = {"1000000 first 1"};
      if (c.offset != symbols::kNoKey) {
        char key[16];
        std::snprintf(key, sizeof key, "%07X", symbols::kRomKey | c.offset);
        names.push_back(std::string(key) + " n 1" + (after[0] != '\0' ? std::string(" ") + (after + 1) : ""));
        if (c.offset == 0) names.erase(names.begin());  // the later name of the same key
      }
      EXPECT_EQ(r.names, names) << c.hex << after;
      if (c.offset == symbols::kNoKey) {
        EXPECT_NE(r.warnings.find(c.warning), std::string::npos) << c.hex << after << r.warnings;
      } else {
        EXPECT_EQ(r.warnings, "") << c.hex << after;
      }
    }
  }
  // A range's end after a start read at once.
  symbols::Clear();
  EXPECT_EQ(Read("SnesPrgRom:0:first\nSnesPrgRom:1a0-1aF:table:sixteen bytes of a table\n").names,
            (std::vector<std::string>{"1000000 first 1", "10001A0 table 16 sixteen bytes of a table"}));
}

TEST_F(Symbols, SymbolFileAndAddressLines) {
  const std::vector<Tline_case> cases = {
      {"[labels]\n00:8000 main\n7e:0100 ram_var\n", Tformat::kAny, {"07E0100 ram_var 1", "1000000 main 1"}, ""},
      {"; made by an assembler\n[information]\nversion 1\n[labels]\n01:8000 two\n[definitions]\n00000010 ten\n",
       Tformat::kAny, {"1008000 two 1"}, ""},
      {"028000 no_sns_form", Tformat::kAny, {"1010000 no_sns_form 1"}, ""},
      {"00:2100 reg ; the screen", Tformat::kWla, {"0002100 reg 1"}, ""},
      {"80:1234 mirror", Tformat::kAny, {"07E1234 mirror 1"}, ""},
      {"9F:7000 also_bank_zero", Tformat::kAny, {"0007000 also_bank_zero 1"}, ""},
      {"8000 bass_label", Tformat::kAddress, {"1000000 bass_label 1"}, ""},
      {"C08000 high_bank", Tformat::kAddress, {"1200000 high_bank 1"}, ""},
      {"main.loop:", Tformat::kAny, {}, "is none of the symbol forms"},
      {"00:8000 main.loop", Tformat::kAny, {"1000000 main.loop 1"}, ""},
      {"7E:0100 name extra", Tformat::kAny, {}, "is none of the symbol forms"},
      {"123:8000 bank_too_long", Tformat::kAny, {}, "is none of the symbol forms"},
      {"1000000 past_the_bus", Tformat::kAny, {}, "past the end of its memory"},
      {"00:8000 9lives", Tformat::kAny, {}, "holds no name"},
      {"NAME = $2100", Tformat::kAddress, {}, "is none of the symbol forms"},
  };
  CheckCases(cases);
}

TEST_F(Symbols, DefinitionLines) {
  const std::vector<Tline_case> cases = {
      {"GSU_R15 = $301E", Tformat::kAny, {"000301E GSU_R15 1"}, ""},
      {"screen=$2100", Tformat::kAny, {"0002100 screen 1"}, ""},
      {"INIDISP equ $2100 ; comment", Tformat::kAny, {"0002100 INIDISP 1"}, ""},
      {"Foo EQU 0x2101", Tformat::kDefinitions, {"0002101 Foo 1"}, ""},
      {"bar = 2102h // comment", Tformat::kAny, {"0002102 bar 1"}, ""},
      {"baz = 8448", Tformat::kAny, {"0002100 baz 1"}, ""},
      {"constant VMAIN($2115)", Tformat::kAny, {"0002115 VMAIN 1"}, ""},
      {"long_one = $7E2000", Tformat::kAny, {"07E2000 long_one 1"}, ""},
      {"rom_one = $018000", Tformat::kAny, {"1008000 rom_one 1"}, ""},
      {"big = $1000000", Tformat::kAny, {}, "past the end of its memory"},
      {"x = $zz", Tformat::kAny, {}, "is none of the symbol forms"},
      {"x = ", Tformat::kAny, {}, "is none of the symbol forms"},
      {"constant VMAIN $2115", Tformat::kAny, {}, "is none of the symbol forms"},
      {"00:8000 main", Tformat::kDefinitions, {}, "is none of the symbol forms"},
      {"# a comment\n// another\n; and one more\n\n   \n", Tformat::kAny, {}, ""},
  };
  CheckCases(cases);
}

TEST_F(Symbols, AtMostEightLineWarningsAFileThenACount) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += "not a symbol line\n";
  text += "SnesPrgRom:10:kept\n";
  const Tread r = Read(text);
  EXPECT_EQ(r.names, std::vector<std::string>{"1000010 kept 1"});
  EXPECT_EQ(r.counts.bad, 11u);
  std::istringstream lines(r.warnings);
  std::vector<std::string> warnings;
  for (std::string line; std::getline(lines, line);) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 9u) << r.warnings;
  EXPECT_NE(warnings[7].find("line 8 "), std::string::npos);
  EXPECT_EQ(warnings[8], "warning: symbols file \"names.txt\": 3 more lines skipped");
}

// A file is read in pieces as it comes, a pipe too, or a file mapped where
// it may be: the names and the warnings (line numbers too) are those of its
// whole text read at once, sections and all.
TEST_F(Symbols, FilesAndPipesReadInPiecesAsTheirWholeText) {
  std::string lines;
  for (int i = 0; lines.size() < 400000; ++i) {
    char line[96];
    // Lines of many lengths, so that they cross the pieces' ends anywhere; some with
    // a comment, some ending in CR LF, some that are no symbol line at all.
    const int kind = i % 7;
    if (kind == 3) {
      std::snprintf(line, sizeof line, "SnesPrgRom:%X:n%0*d:seen %d times\r\n", i * 3, i % 29 + 1, i, i);
    } else if (kind == 5 && i % 1000 == 5) {
      std::snprintf(line, sizeof line, "no symbol line %d\n", i);
    } else if (kind == 6) {
      std::snprintf(line, sizeof line, "SnesWorkRam:%X-%X:ram%d\n", i % 0x1F000, i % 0x1F000 + i % 5, i);
    } else {
      std::snprintf(line, sizeof line, "SnesPrgRom:%X:name_%0*d\n", i * 3, i % 37 + 1, i);
    }
    lines += line;
  }
  lines += "SnesPrgRom:0:last_line_without_its_end";
  const size_t middle = lines.find('\n', lines.size() / 2 + 100) + 1;
  const std::string texts[] = {
      lines,
      // Sections of a symbol file: none of its lines read, then those of the second half.
      "[other]\n" + lines,
      "[other]\n" + lines.substr(0, middle) + "[labels]\n" + lines.substr(middle),
      "[labels]\n" + lines.substr(0, middle) + "[other]\n" + lines.substr(middle),
  };
  char dirTemplate[] = "/tmp/gsudis_pieces_XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string file = dir + "/names.mlb";
  const std::string fifo = dir + "/pipe.mlb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const auto namesNow = [] {
    std::vector<std::string> names;
    for (const symbols::Tsymbol& s : symbols::All()) names.push_back(Describe(s));
    return names;
  };
  // Made ready ahead on a helper, too (a file mapped, a pipe left alone).
  crew::SetThreads(4);
  struct Tway {
    const std::string& path;
    bool mapped;
    bool ahead;
  };
  const Tway ways[] = {{file, false, false}, {file, true, false}, {fifo, false, false},
                       {file, true, true},   {fifo, true, true}};
  for (const std::string& text : texts) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // The file read, then mapped; the pipe read.
    for (const auto& [path, mapped, ahead] : ways) {
      symbols::mayMapFiles = mapped;
      symbols::Clear();
      if (ahead) {
        symbols::ReadAhead(path, false, symbols::map, symbols::romBase);
        if (!symbols::TakeAhead(false, symbols::map, symbols::romBase)) symbols::Clear();
      }
      std::thread writer;
      if (path == fifo) {
        writer = std::thread([&] {
          // In small writes, as a program that pipes its output does.
          const int fd = ::open(fifo.c_str(), O_WRONLY);
          for (size_t at = 0; at < text.size(); at += 5000) {
            const size_t n = std::min<size_t>(5000, text.size() - at);
            if (::write(fd, text.data() + at, n) != static_cast<ssize_t>(n)) break;
          }
          ::close(fd);
        });
      }
      bool read = false;
      const std::string warnings = CaptureStandardError([&] { read = symbols::ReadFile(path); });
      if (writer.joinable()) writer.join();
      EXPECT_TRUE(read) << path;
      const std::vector<std::string> names = namesNow();
      symbols::Clear();
      texts_.push_back(text);
      const std::string whole = CaptureStandardError([&] { symbols::ReadText(texts_.back(), path, Tformat::kAny); });
      EXPECT_EQ(names, namesNow()) << path << " " << text.substr(0, 9);
      EXPECT_EQ(warnings, whole) << path << " " << text.substr(0, 9);
    }
  }
  // A file made ready ahead and then changed, in place or by another file
  // renamed over it, to a text of the same size: the names are those of the
  // file as it is when read.
  const std::string other = dir + "/other.mlb";
  std::string changed = texts[0];
  for (size_t at = changed.find("name_"); at != std::string::npos; at = changed.find("name_", at)) {
    changed.replace(at, 5, "eman_");
  }
  for (const bool renamed : {false, true}) {
    symbols::mayMapFiles = true;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << texts[0];
    symbols::Clear();
    symbols::ReadAhead(file, false, symbols::map, symbols::romBase);
    ASSERT_TRUE(symbols::TakeAhead(false, symbols::map, symbols::romBase));
    if (renamed) {
      std::ofstream(other, std::ios::binary | std::ios::trunc) << changed;
      ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
    } else {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << changed;
    }
    const std::string warnings = CaptureStandardError([&] { EXPECT_TRUE(symbols::ReadFile(file)); });
    const std::vector<std::string> names = namesNow();
    symbols::Clear();
    texts_.push_back(changed);
    const std::string whole = CaptureStandardError([&] { symbols::ReadText(texts_.back(), file, Tformat::kAny); });
    EXPECT_EQ(names, namesNow()) << (renamed ? "renamed over" : "changed in place");
    EXPECT_EQ(warnings, whole) << (renamed ? "renamed over" : "changed in place");
  }
  // Nothing made ready for a file that is not there: reading it says so.
  symbols::Clear();
  symbols::ReadAhead(dir + "/none.mlb", false, symbols::map, symbols::romBase);
  EXPECT_FALSE(symbols::TakeAhead(false, symbols::map, symbols::romBase));
  symbols::Clear();
  const std::string missing = CaptureStandardError([&] { EXPECT_FALSE(symbols::ReadFile(dir + "/none.mlb")); });
  EXPECT_NE(missing.find("cannot read symbols file"), std::string::npos) << missing;
  crew::SetThreads(0);
  symbols::mayMapFiles = false;
  // The first text: the line numbers of the warnings past the first piece.
  symbols::Clear();
  const std::string warnings = CaptureStandardError([&] { symbols::ReadText(texts_.front(), file, Tformat::kAny); });
  EXPECT_NE(warnings.find(", line 7006 "), std::string::npos) << warnings;
  EXPECT_GT(namesNow().size(), 9000u);
  ::unlink(file.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// The first file read ahead, under a guessed map and copier header, is taken
// only where the guesses held, or where its keys did not depend on the map:
// the names and warnings are then those of reading it after the ROM's load,
// with the register names where asked; else it is read anew.
TEST_F(Symbols, ReadAheadIsTakenOnlyWhereItsGuessesHold) {
  using cartmap::Tmap_kind;
  std::string rom;  // ROM and work RAM: the same keys under every map
  for (int i = 0; rom.size() < 300000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, i % 9 == 4 ? "SnesWorkRam:%X:ram_%d\n" : "SnesPrgRom:%X:code_%d\n", i * 5, i);
    rom += line;
    if (i == 5000) rom += "SnesPrgRom:9:1bad\n";
  }
  const std::string saved = rom + "SnesSaveRam:10:save_flag\n";  // cartridge RAM lies where the map puts it
  const std::string bus = [] {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "C0" + std::to_string(1000 + i % 9000) + " far_" + std::to_string(i) + "\n";
    return text;
  }();
  struct Tcase {
    const std::string& text;
    bool registersAhead, registers;
    Tmap_kind guessedMap;
    int32_t guessedBase;
    Tmap_kind map;
    int32_t base;
    bool taken;
  };
  const Tmap_kind lo = Tmap_kind::lorom;
  const Tmap_kind hi = Tmap_kind::hirom;
  const Tcase cases[] = {
      {rom, false, false, lo, 0, lo, 0, true},
      {rom, true, true, lo, 512, hi, 512, true},     // the map unused
      {saved, false, false, lo, 0, lo, 0, true},
      {saved, false, false, lo, 0, hi, 0, false},    // cartridge RAM under the other map
      {bus, true, true, hi, 0, hi, 0, true},
      {bus, true, true, hi, 0, lo, 0, false},        // bus addresses under the other map
      {rom, false, false, lo, 0, lo, 512, false},    // a copier header after all
      {rom, true, true, lo, 512, lo, 0, false},
      {rom, false, true, lo, 0, lo, 0, false},       // the registers asked after all
      {rom, true, false, lo, 0, lo, 0, false},
  };
  char dirTemplate[] = "/tmp/gsudis_ahead_XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string file = std::string(dirTemplate) + "/names.mlb";
  const auto namesNow = [] {
    std::vector<std::string> names;
    for (const symbols::Tsymbol& s : symbols::All()) names.push_back(Describe(s));
    return names;
  };
  crew::SetThreads(4);
  symbols::mayMapFiles = true;
  for (const Tcase& c : cases) {
    const std::string what = c.text.substr(0, 12) + (c.taken ? " taken" : " read anew");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    symbols::ReadAhead(file, c.registersAhead, c.guessedMap, c.guessedBase);
    const bool taken = symbols::TakeAhead(c.registers, c.map, c.base);
    EXPECT_EQ(taken, c.taken) << what;
    if (!taken) symbols::Clear();
    symbols::map = c.map;
    symbols::romBase = c.base;
    if (c.registers && !taken) symbols::AddRegisters();
    const std::string warnings = CaptureStandardError([&] { EXPECT_TRUE(symbols::ReadFile(file)); });
    const std::vector<std::string> names = namesNow();

    symbols::Clear();
    if (c.registers) symbols::AddRegisters();
    texts_.push_back(c.text);
    const std::string whole = CaptureStandardError([&] { symbols::ReadText(texts_.back(), file, Tformat::kAny); });
    EXPECT_EQ(names, namesNow()) << what;
    EXPECT_EQ(warnings, whole) << what;
    // The warning of the line that names nothing, in its place.
    if (&c.text != &bus) {
      EXPECT_NE(whole.find("holds no name"), std::string::npos) << what << whole;
    }
    symbols::Clear();
  }
  crew::SetThreads(0);
  symbols::mayMapFiles = false;
  ::unlink(file.c_str());
  ::rmdir(dirTemplate);
}

// A large text is read in pieces on the helpers, each cut at a line end and
// read as if it began outside any section: wherever the cuts fall, the names,
// counts, warnings and clashes are those of the text read whole, with the
// crew's helpers and without them (each piece then read in turn).
TEST_F(Symbols, TextsReadInPiecesAsTheirWholeText) {
  std::string manyBad;
  for (int i = 0; i < 13; ++i) manyBad += "SnesPrgRom:" + std::to_string(i) + ":n" + std::to_string(i) + "\nnot a symbol line\n";
  struct Tpieces_case {
    const char* what;
    std::string text;
    Tformat format;
  };
  const Tpieces_case cases[] = {
      {"CR LF line ends, comments, a last line without its end",
       "SnesPrgRom:10:a:one\r\nSnesPrgRom:11:b\r\n\r\nPRG:12-13:c:two \r\nSnesWorkRam:20:d\r\nREG:2100:e", Tformat::kAny},
      {"more than eight bad lines spread over the pieces", manyBad, Tformat::kAny},
      {"a later name of the same address in a later piece",
       "SnesPrgRom:10:first\nSnesWorkRam:0:ram\nSnesPrgRom:20:x\nSnesPrgRom:10:second\nWORK:0:ram2\nSnesPrgRom:10:third\n",
       Tformat::kAny},
      {"sections late in the text",
       "SnesPrgRom:1:a\n00:8002 b\n[information]\nversion 1\n\nSnesPrgRom:3:skipped\n[labels]\n00:8004 c\nnot a symbol line\n"
       "[definitions]\n00000010 ten\n  \nSnesPrgRom:5:also_skipped\n",
       Tformat::kAny},
      {"another section first, then the labels",
       "[other]\nSnesPrgRom:1:a\nnot a symbol line\n;\nSnesPrgRom:2:b\n[Labels]\nSnesPrgRom:3:c\nnot a symbol line\n[x]\nSnesPrgRom:4:d\n",
       Tformat::kAny},
      {"a symbol file's sections, forced",
       "[labels]\n00:8000 a\n01:8000 b ; note\n[definitions]\n00000010 ten\nnot a symbol line\n[labels]\n02:8000 c\n", Tformat::kWla},
      {"definitions and the other memory types", "A = $2100\nB equ $2101\nSnesSpcRam:10:spc\nconstant C($2102)\nD = $zz\n",
       Tformat::kAny},
      {"label-file lines only, forced", "SnesPrgRom:1:a\n00:8000 b\n[labels]\nSnesPrgRom:2:c\n", Tformat::kMlb},
      {"comments short and long, the long ones kept aside",
       "SnesPrgRom:1:a:" + std::string(254, 'x') + "\nSnesPrgRom:2:b:" + std::string(255, 'y') + "\n SnesPrgRom:3:c:  z \n",
       Tformat::kAny},
  };
  const auto namesNow = [] {
    std::vector<std::string> names;
    for (const symbols::Tsymbol& s : symbols::All()) names.push_back(Describe(s));
    return names;
  };
  for (const unsigned threads : {1u, 4u}) {
    crew::SetThreads(threads);
    for (const Tpieces_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      symbols::Clear();
      const Tread whole = Read(c.text, c.format);
      const uint32_t clashes = symbols::Clashes();
      // Every cut, alone and with a second one after it (fewer in a long text).
      const size_t step = c.text.size() < 200 ? 7 : 61;
      for (size_t first = 0; first <= c.text.size(); ++first) {
        for (size_t second = first; second <= c.text.size(); second += second == first ? 1 : step) {
          const size_t cuts[] = {first, second};
          symbols::Clear();
          symbols::Tread_counts counts;
          const std::string warnings = CaptureStandardError(
              [&] { counts = symbols::ReadTextInPieces(c.text, "names.txt", c.format, cuts); });
          ASSERT_EQ(namesNow(), whole.names) << first << " " << second;
          ASSERT_EQ(warnings, whole.warnings) << first << " " << second;
          ASSERT_EQ(symbols::Clashes(), clashes) << first << " " << second;
          ASSERT_EQ(counts.names, whole.counts.names);
          ASSERT_EQ(counts.bad, whole.counts.bad);
          ASSERT_EQ(counts.otherTypes, whole.counts.otherTypes);
          ASSERT_EQ(counts.otherSections, whole.counts.otherSections);
        }
      }
    }
  }
  crew::SetThreads(0);
}

TEST_F(Symbols, ForcedFormatsFromTheArgument) {
  struct Tsplit {
    const char* argument;
    const char* path;
    Tformat format;
  };
  const Tsplit cases[] = {
      {"mlb:game.txt", "game.txt", Tformat::kMlb}, {"WLA:game.sym", "game.sym", Tformat::kWla},
      {"bass:x", "x", Tformat::kAddress},          {"defs:regs.inc", "regs.inc", Tformat::kDefinitions},
      {"game.mlb", "game.mlb", Tformat::kAny},     {"other:game.mlb", "other:game.mlb", Tformat::kAny},
  };
  for (const Tsplit& c : cases) {
    Tformat format = Tformat::kAny;
    EXPECT_EQ(symbols::SplitFormat(c.argument, format), c.path);
    EXPECT_EQ(format, c.format) << c.argument;
  }
}

TEST_F(Symbols, BusAddressesUnderLoRomAndHiRom) {
  struct Tkey_case {
    cartmap::Tmap_kind map;
    uint32_t bus;
    uint32_t key;
  };
  using cartmap::Tmap_kind;
  const Tkey_case cases[] = {
      {Tmap_kind::lorom, 0x008000, kRomKey | 0x000000}, {Tmap_kind::lorom, 0x018000, kRomKey | 0x008000},
      {Tmap_kind::lorom, 0x808000, kRomKey | 0x000000}, {Tmap_kind::lorom, 0x3FFFFF, kRomKey | 0x1FFFFF},
      {Tmap_kind::lorom, 0x000100, 0x7E0100},           {Tmap_kind::lorom, 0xBF1FFF, 0x7E1FFF},
      {Tmap_kind::lorom, 0x7E0100, 0x7E0100},           {Tmap_kind::lorom, 0x7F0000, 0x7F0000},
      {Tmap_kind::lorom, 0x002100, 0x002100},           {Tmap_kind::lorom, 0x81301E, 0x00301E},
      {Tmap_kind::lorom, 0x700000, 0x700000},           {Tmap_kind::lorom, 0x406000, 0x406000},
      {Tmap_kind::hirom, 0xC00000, kRomKey | 0x000000}, {Tmap_kind::hirom, 0xC18000, kRomKey | 0x018000},
      {Tmap_kind::hirom, 0x408000, kRomKey | 0x008000}, {Tmap_kind::hirom, 0x018000, kRomKey | 0x018000},
      {Tmap_kind::hirom, 0x002100, 0x002100},           {Tmap_kind::hirom, 0x000100, 0x7E0100},
      {Tmap_kind::hirom, 0x206000, 0x206000},           {Tmap_kind::hirom, 0xA07FFF, 0x207FFF},
      {Tmap_kind::hirom, 0x7E8000, 0x7E8000},
  };
  for (const Tkey_case& c : cases) {
    symbols::map = c.map;
    EXPECT_EQ(symbols::KeyOfBus(c.bus), c.key) << std::hex << c.bus << " " << cartmap::MapName(c.map);
    if ((c.key & kRomKey) != 0) {
      // A ROM key goes back to the ROM's first bus address, the mirrors' own.
      EXPECT_EQ(symbols::KeyOfBus(symbols::BusOfKey(c.key)), c.key) << std::hex << c.bus;
    }
  }
  // An absolute operand: bank $00 below $8000, the code's bank from $8000 on.
  symbols::map = Tmap_kind::lorom;
  EXPECT_EQ(symbols::KeyOfAbsolute(0x2100, 0x18000), 0x002100u);
  EXPECT_EQ(symbols::KeyOfAbsolute(0x8123, 0x18000), kRomKey | 0x18123);
  EXPECT_EQ(symbols::KeyOfAbsolute(0x8123, 0x10000), kRomKey | 0x10123);
  symbols::map = Tmap_kind::hirom;
  EXPECT_EQ(symbols::KeyOfAbsolute(0x0123, 0x18000), 0x7E0123u);
  EXPECT_EQ(symbols::KeyOfAbsolute(0x8123, 0x10000), kRomKey | 0x18123);
  // The loops' inline key is the general rule's, in both maps and with a header.
  for (const Tmap_kind kind : {Tmap_kind::lorom, Tmap_kind::hirom}) {
    symbols::map = kind;
    for (const int32_t base : {0, 0x200}) {
      symbols::romBase = base;
      for (const int32_t at : {0, 0x7FFF, 0x8000, 0x1FFFF, 0x123456, 0x1FFFFF}) {
        for (const uint16_t address : {0x0000, 0x1FFF, 0x2000, 0x6000, 0x7FFF, 0x8000, 0xC123, 0xFFFF}) {
          EXPECT_EQ(symbols::KeyOfAbsolute(address, at), symbols::KeyOfAbsoluteAnywhere(address, at))
              << std::hex << at << " " << address << " " << cartmap::MapName(kind) << " " << base;
        }
      }
    }
  }
  symbols::romBase = 0;
  // The loops' test of an operand's low 16 bits passes every named address.
  for (const Tmap_kind kind : {Tmap_kind::lorom, Tmap_kind::hirom}) {
    symbols::Clear();
    symbols::map = kind;
    symbols::romBase = 0x200;
    symbols::AddRegisters();
    Read("SnesPrgRom:1234:a\nSnesPrgRom:18765:b\nSnesWorkRam:1FFFF:c\nGsuWorkRam:44:d\n");
    symbols::Seal();
    for (const symbols::Tsymbol& s : symbols::All()) {
      EXPECT_TRUE(symbols::MayBeNamedLow(static_cast<uint16_t>(symbols::BusOfKey(s.key)))) << s.name;
    }
    EXPECT_FALSE(symbols::MayBeNamedLow(0x5555));
  }
  symbols::Clear();
  symbols::map = Tmap_kind::lorom;
  symbols::romBase = 0;
  // A copier header left in the image moves every ROM key by its size.
  symbols::map = Tmap_kind::lorom;
  symbols::romBase = 0x200;
  EXPECT_EQ(symbols::KeyOfBus(0x008000), kRomKey | 0x200);
  EXPECT_EQ(symbols::KeyOfAbsolute(0x8000, 0x8200), kRomKey | 0x8200);
  EXPECT_EQ(Read("SnesPrgRom:0:start").names, std::vector<std::string>{"1000200 start 1"});
}

std::string NameOf(uint32_t key) {
  std::string text(symbols::LongestNameText(), '\0');
  text.resize(static_cast<size_t>(symbols::NameText(text.data(), key) - text.data()));
  return text;
}

// The index of a large file lies past its names in their room; names added
// later are written over it, and the index made again must not see any of it.
TEST_F(Symbols, IndexMadeAgainOverTheOneBefore) {
  std::string first;
  std::string second;
  for (int i = 0; i < 40000; ++i) first += "SnesPrgRom:" + std::to_string(i * 7) + ":a" + std::to_string(i) + "\n";
  for (int i = 0; i < 3000; ++i) {
    second += "SnesPrgRom:" + std::to_string(i * 13 + 1) + ":b" + std::to_string(i) + "\n";
    second += "SnesWorkRam:" + std::to_string(i * 5) + "-" + std::to_string(i * 5 + 2) + ":w" + std::to_string(i) + "\n";
  }
  Read(first);
  const Tread both = Read(second);
  symbols::Clear();
  const Tread once = Read(first + second);
  EXPECT_EQ(both.names, once.names);
  std::vector<std::string> named;
  for (uint32_t at = 0; at < 0x50000; ++at) {
    if (symbols::MayBeNamed(kRomKey | at)) named.push_back(NameOf(kRomKey | at));
  }
  symbols::Clear();
  Read(first);
  Read(second);
  std::vector<std::string> namedAgain;
  for (uint32_t at = 0; at < 0x50000; ++at) {
    if (symbols::MayBeNamed(kRomKey | at)) namedAgain.push_back(NameOf(kRomKey | at));
  }
  EXPECT_EQ(namedAgain, named);
  EXPECT_EQ(NameOf(0x7E0006), "w1+1");
}

TEST_F(Symbols, SizedNamesLaterNamesAndRegisters) {
  symbols::AddRegisters();
  Read("SnesPrgRom:100-11F:table\nREG:2100:my_screen\nSnesPrgRom:110:inner\nSnesPrgRom:200:first\n");
  Read("SnesPrgRom:200:second\nSnesPrgRom:0:new\n");
  const struct {
    uint32_t key;
    const char* text;
  } cases[] = {
      {kRomKey | 0x100, "table"},     {kRomKey | 0x101, "table+1"},   {kRomKey | 0x109, "table+9"},
      {kRomKey | 0x10A, "table+$A"},  {kRomKey | 0x110, "inner"},     {kRomKey | 0x11F, "table+$1F"},
      {kRomKey | 0x120, ""},          {kRomKey | 0x000, "new"},       {kRomKey | 0x200, "second"},
      {0x2100, "my_screen"},          {0x2101, "OBSEL"},              {0x301E, "GSU_R15"},
      {0x301F, "GSU_R15+1"},          {0x3030, "GSU_SFR"},            {0x3031, "GSU_SFR+1"},
      {0x3032, ""},                   {0x3100, "GSU_CACHE"},          {0x3110, "GSU_CACHE+$10"},
      {0x32FF, "GSU_CACHE+$1FF"},     {0x3300, ""},                   {0x420B, "MDMAEN"},
      {0x4372, "A1T7L"},              {kRomKey | 0x1FF, ""},          {kRomKey | 0x201, ""},
      {kRomKey | 0xFFFFFF, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.key), c.text) << std::hex << c.key;
  // The loops' test of a ROM key is exact: it passes the named bytes and no other.
  for (const auto& c : cases) {
    if ((c.key & kRomKey) != 0) {
      EXPECT_EQ(symbols::MayBeNamed(c.key), *c.text != '\0') << std::hex << c.key;
    }
  }
  // "second" replaces an imported name; "my_screen" only the register's.
  EXPECT_EQ(symbols::Clashes(), 1u);
}

TEST_F(Symbols, RegisterTableIsTheRegisterList) {
  std::ifstream in(GSUDIS_SOURCE_DIR "/tests/data/snes-registers.tsv");
  std::string line;
  std::getline(in, line);  // the header
  size_t row = 0;
  const auto table = symbols::Registers();
  for (; std::getline(in, line); ++row) {
    ASSERT_LT(row, table.size());
    std::istringstream fields(line);
    std::string address, name, unit;
    std::getline(fields, address, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, unit, '\t');
    EXPECT_EQ(table[row].address, std::stoul(address, nullptr, 16)) << line;
    EXPECT_EQ(table[row].name, name) << line;
    EXPECT_EQ(table[row].unit, unit) << line;
    const bool wide = (name.size() > 5 && name.rfind("GSU_R", 0) == 0 && std::isdigit(name[5]) != 0) ||
                      name == "GSU_SFR" || name == "GSU_CBR";
    EXPECT_EQ(table[row].size, name == "GSU_CACHE" ? 0x200 : wide ? 2 : 1) << line;
  }
  EXPECT_EQ(row, table.size());
  EXPECT_EQ(row, 228u);
}

// One 65816 line at file offset pc with names on.
std::string CpuLine(std::vector<uint8_t> bytes, int32_t pc, uint8_t m = 1, uint8_t x = 1) {
  bytes.resize(8, 0);
  SNES_cpu::mFlag = m;
  SNES_cpu::xFlag = x;
  std::string line(SNES_cpu::MaxLineLength(), '\0');
  int length = 0;
  line.resize(static_cast<size_t>(SNES_cpu::DecodeCpuInstruction(bytes.data(), pc, line.data(), length) - line.data()));
  return line;
}

TEST_F(Symbols, NamesOf65816Operands) {
  SNES_cpu::InitCpuTable();
  symbols::AddRegisters();
  Read("SnesWorkRam:0100-0101:player_x\nSnesPrgRom:104:loop\nSnesPrgRom:8100:bank1_code\n"
       "SnesPrgRom:120:far_away\n");
  symbols::active = true;
  struct Tcpu_case {
    std::vector<uint8_t> bytes;
    int32_t pc;
    const char* line;
  };
  const Tcpu_case cases[] = {
      {{0x8E, 0x1E, 0x30}, 0x100, "$00:8100 8E 1E 30    STX GSU_R15"},
      {{0x8D, 0x1F, 0x30}, 0x100, "$00:8100 8D 1F 30    STA GSU_R15+1"},
      {{0x8D, 0x05, 0x21}, 0x100, "$00:8100 8D 05 21    STA BGMODE"},
      {{0x9D, 0x00, 0x21}, 0x100, "$00:8100 9D 00 21    STA INIDISP,x"},
      {{0x8F, 0x00, 0x21, 0x80}, 0x100, "$00:8100 8F 00 21 80 STA INIDISP"},
      {{0xAD, 0x01, 0x01}, 0x100, "$00:8100 AD 01 01    LDA player_x+1"},
      {{0xAF, 0x00, 0x01, 0x7E}, 0x100, "$00:8100 AF 00 01 7E LDA player_x"},
      {{0xBF, 0x00, 0x01, 0x00}, 0x100, "$00:8100 BF 00 01 00 LDA player_x,x"},
      // ROM addresses are named in the code's own bank (offset 8000 is bank $01 in LoROM).
      {{0x20, 0x20, 0x81}, 0x100, "$00:8100 20 20 81    JSR far_away"},
      {{0x20, 0x00, 0x81}, 0x8000, "$00:8000 20 00 81    JSR bank1_code"},
      {{0x20, 0x20, 0x81}, 0x8000, "$00:8000 20 20 81    JSR $8120"},
      {{0x22, 0x00, 0x81, 0x01}, 0x100, "$00:8100 22 00 81 01 JSL bank1_code"},
      {{0x6C, 0x00, 0x01}, 0x100, "$00:8100 6C 00 01    JMP (player_x)"},
      {{0xDC, 0x00, 0x01}, 0x100, "$00:8100 DC 00 01    JMP [player_x]"},
      {{0x7C, 0x20, 0x81}, 0x100, "$00:8100 7C 20 81    JMP (far_away,x)"},
      // Branch targets are named in brackets; numbers and direct page stay numbers.
      {{0x80, 0x02}, 0x100, "$00:8100 80 02       BRA $02    [loop]"},
      {{0x82, 0x1D, 0x00}, 0x100, "$00:8100 82 1D 00    BRL $001D    [far_away]"},
      {{0x80, 0x03}, 0x100, "$00:8100 80 03       BRA $03    [$0105]"},
      {{0xF4, 0x00, 0x21}, 0x100, "$00:8100 F4 00 21    PEA $2100"},
      {{0x62, 0x00, 0x21}, 0x100, "$00:8100 62 00 21    PER $2100"},
      {{0xA9, 0x00, 0x21}, 0x100, "$00:8100 A9 00       LDA #$00"},
      {{0x85, 0x00}, 0x100, "$00:8100 85 00       STA $00"},
      {{0x8D, 0x00, 0x40}, 0x100, "$00:8100 8D 00 40    STA $4000"},
  };
  for (const Tcpu_case& c : cases) EXPECT_EQ(CpuLine(c.bytes, c.pc), c.line);
  symbols::active = false;
  EXPECT_EQ(CpuLine({0x8E, 0x1E, 0x30}, 0x100), "$00:8100 8E 1E 30    STX $301E");
}

TEST_F(Symbols, NamedLoopGivesTheLinesOfTheOneByOneStep) {
  SNES_cpu::InitCpuTable();
  symbols::AddRegisters();
  Read("SnesPrgRom:0-FF:low_table\nSnesPrgRom:8000:upper\nSnesWorkRam:0-1FFF:low_ram\n");
  symbols::Seal();
  symbols::active = true;
  std::vector<uint8_t> image(0x400 + 16);
  uint32_t seed = 12345;
  for (size_t i = 0; i < 0x400; ++i) {
    seed = seed * 1103515245u + 12345u;
    image[i] = static_cast<uint8_t>(seed >> 16);
  }
  std::string expected;
  SNES_cpu::mFlag = 1;
  SNES_cpu::xFlag = 1;
  for (int32_t pc = 0; pc < 0x400;) {
    std::string line(SNES_cpu::MaxLineLength(), '\0');
    int length = 0;
    line.resize(static_cast<size_t>(SNES_cpu::DecodeCpuInstruction(&image[pc], pc, line.data(), length) - line.data()));
    expected += line + "\r\n";
    pc += length;
  }
  SNES_cpu::mFlag = 1;
  SNES_cpu::xFlag = 1;
  std::string got(0x400 * (SNES_cpu::MaxLineLength() + 2) + SNES_cpu::kLineSlack, '\0');
  int32_t pc = 0;
  uint32_t lines = 0x400;
  got.resize(static_cast<size_t>(SNES_cpu::DecodeCpuLines(image.data(), pc, 0x400, lines, got.data()) - got.data()));
  EXPECT_EQ(got, expected);
  EXPECT_NE(got.find("low_table"), std::string::npos);

  // The step that marks the general lines, then the loop that reads the marks,
  // in stretches of several lengths (a word of marks and more, and less): the
  // same lines, and the same widths where each stretch ends.
  for (const uint32_t stretch : {1u, 63u, 64u, 65u, 200u}) {
    SNES_cpu::mFlag = 1;
    SNES_cpu::xFlag = 1;
    std::string marked;
    int32_t at = 0;
    uint8_t m = 1;
    uint8_t x = 1;
    while (at < 0x400) {
      std::vector<uint64_t> marks(stretch / 64 + 1, ~uint64_t{0});
      int32_t next = at;
      uint32_t count = stretch;
      SNES_cpu::StepCpuLinesMarking(image.data(), next, 0x400, count, m, x, marks.data());
      std::string part(count * (SNES_cpu::MaxLineLength() + 2) + SNES_cpu::kLineSlack, '\0');
      uint32_t made = count;
      int32_t from = at;
      part.resize(static_cast<size_t>(
          SNES_cpu::DecodeCpuLinesMarked(image.data(), from, 0x400, made, marks.data(), part.data()) - part.data()));
      EXPECT_EQ(from, next) << stretch;
      EXPECT_EQ(made, count) << stretch;
      EXPECT_EQ(SNES_cpu::mFlag, m) << stretch;
      EXPECT_EQ(SNES_cpu::xFlag, x) << stretch;
      marked += part;
      at = next;
    }
    EXPECT_EQ(marked, expected) << stretch;
  }
}

TEST_F(Symbols, SuperFxMemoryOperandsTakeRamNamesAfterTheEquLabels) {
  gsu::InitGsuTable();
  equ::equLoaded = 1;
  equ::ClearLabels();
  equ::AddLabel(0x0010, "equ_wins");
  Read("GsuWorkRam:0010:loses\nGsuWorkRam:0200:vertices\nGsuWorkRam:0300-0301:pair\nGsuWorkRam:01FE:top\n");
  symbols::active = true;
  struct Tgsu_case {
    std::vector<uint8_t> bytes;  // alt1 (3D) or alt2 (3E), then the instruction
    const char* line;
  };
  const Tgsu_case cases[] = {
      {{0x3D, 0xF1, 0x00, 0x02}, "lm r1,(vertices)"},
      {{0x3E, 0xF2, 0x01, 0x03}, "sm (pair+1),r2"},
      {{0x3D, 0xA3, 0xFF}, "lms r3,(top)"},
      {{0x3D, 0xF1, 0x10, 0x00}, "lm r1,(equ_wins)"},
      {{0x3D, 0xF1, 0x00, 0x04}, "lm r1,($0400)"},
  };
  for (const Tgsu_case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(8, 0);
    gsu::altState = 0;
    std::string line(gsu::MaxLineLength(), '\0');
    int length = 0;
    gsu::DecodeGsuInstruction(bytes.data(), 0x8000, line.data(), length);
    const size_t n = static_cast<size_t>(gsu::DecodeGsuInstruction(bytes.data() + 1, 0x8001, line.data(), length) -
                                         line.data());
    line.resize(n);
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
  }
  equ::equLoaded = 0;
  equ::ClearLabels();
  gsu::altState = 0;
}

TEST_F(Symbols, WrittenFilesReadBackToTheSameNames) {
  Read("SnesPrgRom:100-10F:table:sixteen\\nbytes\nSnesWorkRam:0100:player_x\nREG:2100:screen\n"
       "GsuWorkRam:0200:vertices\nSnesPrgRom:8000:upper:from reset\n[labels]\n7F:0000 high_ram\n");
  const std::vector<std::string> before = Read("").names;
  const std::vector<symbols::Tsymbol> all = symbols::All();
  uint32_t skipped = 0;
  const std::string mlb = symbols::MlbText(all, skipped);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(mlb,
            "SnesRegister:2100:screen\n"
            "GsuWorkRam:200:vertices\n"
            "SnesWorkRam:100:player_x\n"
            "SnesWorkRam:10000:high_ram\n"
            "SnesPrgRom:100-10F:table:sixteen\\nbytes\n"
            "SnesPrgRom:8000:upper:from reset\n");
  const std::string wla = symbols::WlaText(all, skipped);
  EXPECT_EQ(skipped, 0u);
  for (const bool symbolFile : {false, true}) {
    const std::string& text = symbolFile ? wla : mlb;
    symbols::Clear();
    std::vector<std::string> names = Read(text).names;
    if (symbolFile) {
      // A symbol file holds no sizes and no comments.
      std::vector<std::string> bare;
      for (const std::string& n : before) {
        std::istringstream fields(n);
        std::string key, name;
        fields >> key >> name;
        bare.push_back(key + " " + name + " 1");
      }
      EXPECT_EQ(names, bare) << text;
    } else {
      EXPECT_EQ(names, before) << text;
    }
  }
}


// A name whose range the label file's type cannot hold is left out and
// counted, never written as a line the readers refuse: a cartridge RAM range
// over its 32 KiB banks runs past the SuperFX's RAM, whose type the writer
// uses for those banks.
TEST_F(Symbols, LabelFileLeavesOutRangesItsTypesCannotHold) {
  struct Tcase {
    const char* line;
    const char* written;  // "" when left out
  };
  const Tcase cases[] = {
      {"SAVE:388AB-57927:across_banks", ""},
      {"SAVE:0010-001F:save_slot", "GsuWorkRam:10-1F:save_slot\n"},
      {"GsuWorkRam:7FFFE-7FFFF:last_pair", "GsuWorkRam:7FFFE-7FFFF:last_pair\n"},
      {"SnesWorkRam:1FFFE-1FFFF:top_pair", "SnesWorkRam:1FFFE-1FFFF:top_pair\n"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.line);
    symbols::Clear();
    Read(std::string(c.line) + "\n");
    const std::vector<symbols::Tsymbol> all = symbols::All();
    ASSERT_EQ(all.size(), 1u);
    uint32_t skipped = 0;
    const std::string mlb = symbols::MlbText(all, skipped);
    EXPECT_EQ(mlb, c.written);
    EXPECT_EQ(skipped, c.written[0] == '\0' ? 1u : 0u);
    symbols::Clear();
    EXPECT_EQ(Read(mlb).names.size(), c.written[0] == '\0' ? 0u : 1u);
  }
}

}  // namespace
