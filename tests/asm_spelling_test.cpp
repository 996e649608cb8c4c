// The --asm writer's statements against asar 1.91's measured spellings: every
// ALT state x opcode, every move/moves pair and every 65816 opcode x width of
// the tables in fixtures/asar (copied unchanged from the measurements).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asm/labels.h"
#include "asm/spelling.h"
#include "asm/symbol_names.h"
#include "cpu/SNES_cpu.h"
#include "gsu/gsu.h"
#include "io/cartmap.h"
#include "symbols/symbols.h"

namespace {

const std::string kTables = GSUDIS_SOURCE_DIR "/tests/fixtures/asar/";

// The rows of a table file as name -> text maps, by its header line; comment
// lines and the lines of a second table after a blank line are left out.
std::vector<std::map<std::string, std::string>> ReadTable(const std::string& name) {
  std::ifstream in(kTables + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty()) {
      if (!header.empty()) break;
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream cellStream(line);
    std::string cell;
    while (std::getline(cellStream, cell, '\t')) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(row);
  }
  return rows;
}

// "3D A0 10" -> bytes, followed by nop bytes (01) that pair with nothing.
std::vector<uint8_t> Bytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::stringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

class AsmSpelling : public ::testing::Test {
 protected:
  void SetUp() override {
    gsu::InitGsuTable();
    SNES_cpu::InitCpuTable();
    asar_source::InitSpellings();
    labels::Clear(0);  // no labels: every operand is a number
    cartmap::mapKind = cartmap::Tmap_kind::lorom;
    cartmap::imageBase = 0;
  }
  void TearDown() override { cartmap::mapKind = cartmap::Tmap_kind::none; }
};

// The statements the writer makes for example bytes, joined by " : " as the
// table joins the prefix and the opcode of a pair asar cannot spell at once.
// prefixed: example[0] is the ALT prefix of the opcode after it.
std::string GsuStatements(const std::vector<uint8_t>& example, bool prefixed, int& covered) {
  std::vector<uint8_t> bytes = example;
  bytes.resize(bytes.size() + 4, 0x01);
  char text[128];
  std::string statements;
  size_t at = 0;
  uint8_t state = 0;
  if (prefixed) {
    state = static_cast<uint8_t>(bytes[0] - 0x3C);
    at = 1;
    if (!asar_source::Folds(state, bytes[1])) statements = "alt" + std::to_string(state) + " : ";
  }
  uint8_t after = 0;
  const int length = gsu::StepGsuInstruction(bytes.data() + at, after);
  const bool folded = at == 1 && asar_source::Folds(state, bytes[1]);
  char* end = asar_source::GsuStatement(bytes.data() + at, length, state, folded, 0x8000, text);
  covered = static_cast<int>(at) + length;
  return statements + std::string(text, end);
}

TEST_F(AsmSpelling, EverySuperFxAltStateAndOpcodeIsTheTablesSpelling) {
  const auto rows = ReadTable("superfx.tsv");
  ASSERT_EQ(rows.size(), 4u * 256u);
  int folded = 0;
  for (const auto& row : rows) {
    const std::vector<uint8_t> example = Bytes(row.at("example_bytes"));
    int covered = 0;
    EXPECT_EQ(GsuStatements(example, row.at("alt") != "none", covered), row.at("example_asar"))
        << row.at("alt") << " " << row.at("opcode") << " (" << row.at("example_bytes") << ")";
    EXPECT_EQ(covered, static_cast<int>(example.size())) << row.at("alt") << " " << row.at("opcode");
    // The table's own word on which pairs are one statement.
    if (row.at("alt") != "none") {
      const uint8_t state = static_cast<uint8_t>(row.at("alt").back() - '0');
      const bool spelled = row.at("asar") != "-";
      EXPECT_EQ(asar_source::Folds(state, example[1]), spelled) << row.at("alt") << " " << row.at("opcode");
      folded += spelled ? 1 : 0;
    }
  }
  EXPECT_EQ(folded, 145 + 112 + 80);
}

TEST_F(AsmSpelling, EveryMoveAndMovesPairIsTheTablesSpelling) {
  const auto rows = ReadTable("superfx-pairs.tsv");
  ASSERT_EQ(rows.size(), 2u * 256u);
  for (const auto& row : rows) {
    int covered = 0;
    EXPECT_EQ(GsuStatements(Bytes(row.at("bytes")), false, covered), row.at("asar")) << row.at("bytes");
    EXPECT_EQ(covered, 2);
  }
}

TEST_F(AsmSpelling, Every65816OpcodeAndWidthIsTheTablesSpelling) {
  const auto rows = ReadTable("65816.tsv");
  ASSERT_EQ(rows.size(), 256u + 12u);
  for (const auto& row : rows) {
    std::vector<uint8_t> bytes = Bytes(row.at("example_bytes"));
    const size_t size = bytes.size();
    bytes.resize(size + 4, 0x00);
    // The width the row is for; the other register's width must not matter.
    const std::string& width = row.at("width");
    uint8_t m = width == "m16" ? 0 : 1;
    uint8_t x = width == "x16" ? 0 : 1;
    const int length = SNES_cpu::StepCpuInstruction(bytes.data(), m, x);
    EXPECT_EQ(length, static_cast<int>(size)) << row.at("opcode") << " " << width;
    char text[128];
    char* end = asar_source::CpuStatement(bytes.data(), length, 0x8000, text);
    EXPECT_EQ(std::string(text, end), row.at("example_asar")) << row.at("opcode") << " " << width;
  }
}

}  // namespace

// The names of symbol files as the source spells them: characters asar does
// not take as "_", a "_" before a name that begins with a digit or that asar
// reads otherwise (also once its characters are rewritten), and one address
// for each spelling, the first in key order, after the EQU file's names.
TEST(AsmNames, EachSpellingOnceTheFirstAddressKeepsIt) {
  struct Tcase {
    uint32_t offset;
    const char* name;
    const char* spelled;  // "" where an earlier address or the EQU file has it
  };
  const Tcase cases[] = {
      {0x0000, "cpu.008000", "cpu_008000"},  // this place's own label form
      {0x0010, "cpu.008000", "_cpu_008000"}, // so spelled, another place's label form
      {0x0020, "gsu.008000", "_gsu_008000"}, // another place's label form
      {0x0030, "main.loop", "main_loop"},
      {0x0040, "main_loop", ""},             // its spelling is an earlier name's
      {0x0050, "1st", "_1st"},
      {0x0060, "org", "_org"},               // a directive
      {0x0070, "a", "_a"},
      {0x0080, "r12", "_r12"},
      {0x0090, "frame", ""},                 // the EQU file's
      {0x00A0, "plain", "plain"},
      {0x00B0, "plain", ""},
      {0x00C0, "x.y", "x_y"},
      {0x00D0, "x_y", ""},
  };
  symbols::Clear();
  symbols::map = cartmap::Tmap_kind::lorom;
  symbols::romBase = 0;
  for (const Tcase& c : cases) {
    symbols::Add(symbols::kRomKey | c.offset, 1, c.name, "", symbols::Torigin::kImported);
  }
  symbols::active = true;
  symbols::Seal();
  const uint32_t rewritten = asar_source::PrepareSymbolNames({"frame"});
  for (const Tcase& c : cases) {
    EXPECT_EQ(asar_source::LabelName(static_cast<int32_t>(c.offset)), c.spelled) << c.name;
  }
  // Every name but those of asar's form already.
  EXPECT_EQ(rewritten, 9u);
  symbols::Clear();
  symbols::active = false;
  asar_source::PrepareSymbolNames({});
}
