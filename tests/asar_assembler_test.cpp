// The tests' asar against what asar 1.91 was measured to do: every row of the
// SuperFX and 65816 tables (its example, its spellings with other operands, the
// fallbacks, the move pairs, the register ranges, the suffix rules) and the
// directives' runs, each as source -> bytes or a refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "asar_assembler.h"

namespace {

using asar_test::Assemble;
using asar_test::Tassembled;

// A table of the fixtures: rows of named columns.
struct Ttable {
  // Each row maps a column name to its cell as text. The tests read cells with at(), so a column
  // the header lacks throws instead of quietly reading as empty.
  std::vector<std::map<std::string, std::string>> rows;
};

// Cuts s at each occurrence of separator and keeps empty parts, so "a; b" by "; " gives "a" and
// "b", and an empty s gives one empty part. The separator must not be empty: find would then match
// at the same place for ever.
std::vector<std::string> Split(const std::string& s, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // start moves past the whole separator, not one character, so separators such as "; " and " + "
  // leave no remainder in the next part.
  for (size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + separator.size()) {
    parts.push_back(s.substr(start, at - start));
  }
  // The tail goes in even when it is empty. Callers therefore have to skip empty parts themselves,
  // as Hex and the `also` test do.
  parts.push_back(s.substr(start));
  return parts;
}

// Reads a fixture: comment lines (#) skipped, the first line names the columns;
// with firstBlockOnly, rows end at the first blank line after them.
Ttable ReadTable(const std::string& name, bool firstBlockOnly = false) {
  Ttable table;
  std::ifstream in(std::string(GSUDIS_SOURCE_DIR) + "/tests/fixtures/asar/" + name);
  // This check does not stop the function. An unopened file is reported, the loop below reads
  // nothing, and the caller gets a table without rows.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> columns;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      // Blank lines before the header do not count as the end of the block, because columns is
      // still empty there. In the plain mode blank lines are skipped wherever they stand.
      if (firstBlockOnly && !columns.empty()) break;
      continue;
    }
    // The empty line was dealt with above, so line[0] exists here.
    if (line[0] == '#') continue;
    const std::vector<std::string> cells = Split(line, "\t");
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    // A row shorter than the header is filled up with "", which is why the tests can ask whether
    // an optional cell such as raw or fallback is empty. Cells beyond the last named column are
    // dropped.
    for (size_t i = 0; i < columns.size(); ++i) row[columns[i]] = i < cells.size() ? cells[i] : "";
    table.rows.push_back(std::move(row));
  }
  return table;
}

// The table is read on the first call and kept for the rest of the run, so the tests that share it
// pay for the file once and the reference stays valid.
const Ttable& SuperFx() {
  static const Ttable t = ReadTable("superfx.tsv");
  return t;
}
// Read once on first use, in the same way as SuperFx().
const Ttable& Cpu() {
  static const Ttable t = ReadTable("65816.tsv");
  return t;
}

// Turns "80 FE" into its two bytes. Empty words are skipped, so an empty text gives no bytes and
// doubled spaces do no harm; a word that does not start as a hex number makes stoul throw.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (const std::string& word : Split(text, " ")) {
    if (!word.empty()) out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return out;
}

// The reverse of Hex: upper-case pairs with one space between, so {0x0A, 0xFF} gives "0A FF".
// Tests compare this string directly with fixture cells, which must therefore be written in
// exactly this form. A mismatch then shows up as readable bytes in the failure message.
std::string Text(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Joins the refusals into one string. Comparing it with "" rather than testing for an empty list
// makes a failing test print what was refused.
std::string Errors(const Tassembled& r) {
  std::string out;
  for (const std::string& e : r.errors) out += e + "\n";
  return out;
}

// Assembles lines under lorom at $00:8000 with the arch given.
Tassembled At8000(const std::string& arch, const std::string& body) {
  return Assemble("lorom\norg $008000\narch " + arch + "\n" + body + "\n", {});
}

// The search goes on after the inserted text, so a replacement that itself contains from is not
// replaced again and the loop ends.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The operands the spellings are tried with (other than the examples'), and
// the bytes of the bytes column they give: $01FE is written halved.
const std::pair<const char*, const char*> kOperandTexts[] = {
    {"$BBHHLL", "$A5C35A"}, {"$HHLL", "$C35A"}, {"$ADDR", "$01FE"}, {"$II", "$C3"},
    {"$DD", "$C3"},         {"$SS", "$7F"},     {"$RR", "$80"},
};
// These must agree with kOperandTexts, so change both together. The 24-bit $A5C35A splits into LL
// = 5A, HH = C3 and BB = A5, the 16-bit $C35A uses the same LL and HH, and $01FE / 2 = $FF is what
// AA stands for.
const std::map<std::string, uint8_t> kOperandBytes = {
    {"LL", 0x5A}, {"HH", 0xC3}, {"BB", 0xA5}, {"II", 0xC3}, {"DD", 0xC3}, {"AA", 0xFF}, {"RR", 0x80}, {"SS", 0x7F},
};

// Fills a bytes column ("3D A1 AA", "05 RR") for the operands above; its
// first `fixed` words are the prefix and opcode (AA A5: `ibt r10`).
std::vector<uint8_t> Expected(const std::string& column, size_t fixed) {
  std::vector<uint8_t> out;
  for (const std::string& w : Split(column, " ")) {
    const auto hole = kOperandBytes.find(w);
    // Each word adds one byte, so out.size() is the index of the current word. Below fixed, a word
    // that looks like a hole is still read as a hex number; from there on a hole name is looked up
    // first, since AA, BB and DD are valid hex as well.
    out.push_back(out.size() >= fixed && hole != kOperandBytes.end() ? hole->second
                                                                       : static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  }
  return out;
}

// The spelling with the operands above (LABEL -> a label at its first byte).
std::string Instance(const std::string& spelling) {
  std::string s = spelling;
  // A spelling may hold several holes or none; those it lacks leave the string alone.
  for (const auto& [hole, text] : kOperandTexts) s = Replace(s, hole, text);
  if (s.find("LABEL") != std::string::npos) s = "Here:\n" + Replace(s, "LABEL", "Here");
  return s;
}

// A branch to a label at its own first byte: the displacement is minus its length.
std::vector<uint8_t> ExpectedBranchBack(const std::string& column, size_t fixed) {
  std::vector<uint8_t> out;
  const std::vector<std::string> words = Split(column, " ");
  // One word of the column is one byte of the instruction, so the word count is its length.
  const int length = static_cast<int>(words.size());
  // A displacement counts from the end of the instruction, so reaching its own start takes minus
  // its length. Two bytes give $FFFE, stored as FE in a one-byte displacement; three bytes give
  // $FFFD, stored as FD FF. The unsigned cast wraps the negative number to these values.
  const uint16_t back = static_cast<uint16_t>(-length);
  for (const std::string& w : words) {
    // The prefix and opcode words are taken as numbers before any hole name is tried, as in
    // Expected.
    if (out.size() < fixed) out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
    else if (w == "RR" || w == "LL") out.push_back(static_cast<uint8_t>(back));
    else if (w == "HH") out.push_back(static_cast<uint8_t>(back >> 8));
    else out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  }
  return out;
}

// ---------------------------------------------------------------- SuperFX

TEST(AsarSuperFx, EveryRowsExampleGivesItsBytes) {
  // The count guards the loop below: with a missing or shortened fixture it would run over fewer
  // rows, or none, and still pass.
  ASSERT_EQ(SuperFx().rows.size(), 1024u);
  for (const auto& row : SuperFx().rows) {
    // Puts the row into the message of each failure inside this pass of the loop; without it a
    // mismatch would not say which of the rows it came from.
    SCOPED_TRACE(row.at("alt") + " " + row.at("opcode") + ": " + row.at("example_asar"));
    // A fallback example is the two statements on one line, ` : ` between.
    const Tassembled r = At8000("superfx", row.at("example_asar"));
    EXPECT_EQ(Errors(r), "");
    EXPECT_EQ(Text(r.bytes), row.at("example_bytes"));
  }
}

// Tries the main spelling, the raw one and the fallback of each row with operands that differ from
// the examples', so an assembler that only reproduced the examples would fail here. The spellings
// of one row must all give the same bytes.
TEST(AsarSuperFx, EverySpellingOfARowGivesItsBytesWithOtherOperands) {
  for (const auto& row : SuperFx().rows) {
    const std::string& column = row.at("bytes");
    std::vector<std::string> spellings;
    // A "-" in this column means there is no such spelling to try, while raw and fallback use an
    // empty cell for that.
    if (row.at("asar") != "-") spellings.push_back(row.at("asar"));
    if (!row.at("raw").empty()) spellings.push_back(row.at("raw"));
    // The fixture joins the statements of a fallback with " + ". Each goes on a line of its own
    // here, whereas the example test has them on one line.
    if (!row.at("fallback").empty()) spellings.push_back(Replace(row.at("fallback"), " + ", "\n"));
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(row.at("alt") + " " + row.at("opcode") + ": " + spelling);
      const Tassembled r = At8000("superfx", Instance(spelling));
      EXPECT_EQ(Errors(r), "");
      // The choice is made on the spelling, before Instance replaces LABEL: a label operand
      // expects a displacement back to the statement, any other the fixed operand bytes.
      const bool label = spelling.find("LABEL") != std::string::npos;
      // Rows of alt "none" begin with the opcode alone; the others have a prefix byte before it.
      // Those leading words must not be taken for holes.
      const size_t fixed = row.at("alt") == "none" ? 1 : 2;
      EXPECT_EQ(Text(r.bytes), Text(label ? ExpectedBranchBack(column, fixed) : Expected(column, fixed)));
    }
  }
}

// `also` spellings carry their own example numbers: `move r1,#$5A`, `lea r1,$1234`.
TEST(AsarSuperFx, EveryAlsoSpellingGivesTheRowsBytes) {
  int seen = 0;
  for (const auto& row : SuperFx().rows) {
    // The cell lists spellings in backquotes with ", " between. Splitting "`x`, `y`" at the
    // backquote gives "", "x", ", ", "y" and "", so the next line drops the empty parts and the
    // commas.
    for (const std::string& part : Split(row.at("also"), "`")) {
      if (part.empty() || part == ", ") continue;
      SCOPED_TRACE(row.at("alt") + " " + row.at("opcode") + ": " + part);
      ++seen;
      // The number in the spelling fills the row's operand bytes.
      const size_t dollar = part.find('$');
      // stoul stops at the first character that is not a hex digit, so a closing bracket after the
      // number does no harm. `lea r1,$1234` gives $1234, hence 34 for LL and 12 for HH; the 1 of
      // r1 is not picked up because the search is for the dollar sign. A spelling without one has
      // value 0.
      const unsigned value = dollar == std::string::npos ? 0 : std::stoul(part.substr(dollar + 1), nullptr, 16);
      std::vector<uint8_t> expected;
      const size_t fixed = row.at("alt") == "none" ? 1 : 2;
      for (const std::string& w : Split(row.at("bytes"), " ")) {
        // As in Expected, the leading words are numbers whatever they look like. Only LL, II and
        // HH can be filled from a spelling's own number, and a word that is neither one of these
        // nor hex would throw.
        if (expected.size() < fixed) expected.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
        else if (w == "LL" || w == "II") expected.push_back(static_cast<uint8_t>(value));
        else if (w == "HH") expected.push_back(static_cast<uint8_t>(value >> 8));
        else expected.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
      }
      const Tassembled r = At8000("superfx", part);
      EXPECT_EQ(Errors(r), "");
      EXPECT_EQ(Text(r.bytes), Text(expected));
    }
  }
  // A lower bound rather than an exact count: it fails if the column went missing from the rows or
  // the split stopped finding spellings, either of which would leave the loop with nothing to
  // check.
  EXPECT_GT(seen, 60);
}

TEST(AsarSuperFx, EveryMovePairGivesItsTwoBytes) {
  // Only the first block is wanted: the same file goes on with a table of ranges under other
  // column names, which the next test reads.
  const Ttable pairs = ReadTable("superfx-pairs.tsv", true);
  ASSERT_EQ(pairs.rows.size(), 512u);
  for (const auto& row : pairs.rows) {
    SCOPED_TRACE(row.at("asar"));
    const Tassembled r = At8000("superfx", row.at("asar"));
    EXPECT_EQ(Errors(r), "");
    EXPECT_EQ(Text(r.bytes), row.at("bytes"));
  }
}

// The ranges asar enforces: inside them one statement, outside a refusal naming the line.
TEST(AsarSuperFx, RegisterAndImmediateRangesAreEnforced) {
  // The file is read by hand because ReadTable takes the first header it meets, and that belongs
  // to the pairs.
  std::ifstream in(std::string(GSUDIS_SOURCE_DIR) + "/tests/fixtures/asar/superfx-pairs.tsv");
  std::string line;
  bool inRanges = false;
  int forms = 0;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The line that
    // starts with "form" and a tab is the header of the ranges; what stands before it is skipped.
    if (line.rfind("form\t", 0) == 0) {
      inRanges = true;
      continue;
    }
    if (!inRanges || line.empty() || line[0] == '#') continue;
    const std::vector<std::string> cells = Split(line, "\t");
    ASSERT_GE(cells.size(), 2u);
    // The second cell is written low-high, both ends included, so "0-7" accepts 0 to 7 and expects
    // 8 to 15 to be refused.
    const std::vector<std::string> range = Split(cells[1], "-");
    const int low = std::stoi(range[0]), high = std::stoi(range[1]);
    ++forms;
    for (int n = 0; n <= 15; ++n) {
      const std::string number = std::to_string(n);
      // Puts the number in for rN or #N. For n = 10 that gives r10 or #10, in decimal and without
      // a dollar sign.
      const std::string statement = Replace(Replace(cells[0], "rN", 'r' + number), "#N", '#' + number);
      SCOPED_TRACE(statement);
      const Tassembled r = At8000("superfx", statement);
      if (n >= low && n <= high) {
        EXPECT_EQ(Errors(r), "");
        EXPECT_FALSE(r.bytes.empty());
      } else {
        // The source has a single statement that can fail, so exactly one error is expected. This
        // has to be an ASSERT, since the next line reads errors[0].
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].rfind("line 4: ", 0), 0u) << r.errors[0];
        EXPECT_TRUE(r.bytes.empty());
      }
    }
  }
  // Catches a header that no longer matches or a form that was lost; with 32 forms the loop tries
  // 32 * 16 = 512 statements.
  EXPECT_EQ(forms, 32);
}

// ---------------------------------------------------------------- 65816

TEST(AsarCpu, EveryRowsExampleGivesItsBytes) {
  // Stops the test if rows are missing, since the loop can only check the rows that were read.
  ASSERT_EQ(Cpu().rows.size(), 268u);
  for (const auto& row : Cpu().rows) {
    SCOPED_TRACE(row.at("opcode") + " " + row.at("width") + ": " + row.at("example_asar"));
    const Tassembled r = At8000("65816", row.at("example_asar"));
    EXPECT_EQ(Errors(r), "");
    EXPECT_EQ(Text(r.bytes), row.at("example_bytes"));
  }
}

TEST(AsarCpu, EverySpellingGivesItsBytesWithOtherOperands) {
  for (const auto& row : Cpu().rows) {
    // Unlike the SuperFX rows, the asar cell is used without a test for "-", so each row of this
    // table needs a real spelling there.
    std::vector<std::string> spellings{row.at("asar")};
    if (!row.at("raw").empty()) spellings.push_back(row.at("raw"));
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(row.at("opcode") + " " + row.at("width") + ": " + spelling);
      const Tassembled r = At8000("65816", Instance(spelling));
      EXPECT_EQ(Errors(r), "");
      const bool label = spelling.find("LABEL") != std::string::npos;
      // The 65816 rows have no prefix byte, so only the first word is fixed.
      EXPECT_EQ(Text(r.bytes), Text(label ? ExpectedBranchBack(row.at("bytes"), 1) : Expected(row.at("bytes"), 1)));
    }
  }
}

// The listing's own text, where asar takes it as it is, and its refusals.
TEST(AsarCpu, ListingTextIsTakenOrRefusedAsMeasured) {
  for (const auto& row : Cpu().rows) {
    SCOPED_TRACE(row.at("opcode") + ": " + row.at("listing"));
    const Tassembled r = At8000("65816", row.at("listing"));
    // Only the exact text "same bytes" means accepted. Whatever else the cell says counts as a
    // refusal, so a misspelled cell shows up as a failing row.
    if (row.at("listing_as_asar") == "same bytes") {
      EXPECT_EQ(Errors(r), "");
      EXPECT_EQ(Text(r.bytes), row.at("example_bytes"));
    } else {
      EXPECT_FALSE(r.errors.empty());
      EXPECT_TRUE(r.bytes.empty());
    }
  }
}

// What each suffix, and no suffix with 2, 4 or 6 hex digits, does to a row's operand.
TEST(AsarCpu, SuffixesAndDigitsDecideTheSizeAsMeasured) {
  // Counts the calls of check, so that the bound at the end can tell whether the cells were really
  // taken apart.
  int checked = 0;
  for (const auto& row : Cpu().rows) {
    const std::string example = row.at("example_asar");
    // Takes the example apart: "lda.w #$1234" gives the word "lda.w", the operand " #$1234" with
    // its leading space, and the mnemonic "lda". Without a space the whole text is the word and
    // the operand is empty; without a dot the word is the mnemonic.
    const size_t space = example.find(' ');
    const std::string word = example.substr(0, space);
    const std::string operand = space == std::string::npos ? "" : example.substr(space);
    const std::string mnemonic = word.substr(0, word.find('.'));
    // Assembles one statement and compares it with the outcome as the fixture words it.
    // "refused..." wants an error, "these bytes" stands for the row's example_bytes, "other " is
    // followed by the bytes, and any other text is itself the bytes.
    auto check = [&](const std::string& statement, const std::string& outcome) {
      SCOPED_TRACE(row.at("opcode") + " " + row.at("width") + ": " + statement + " -> " + outcome);
      ++checked;
      const Tassembled r = At8000("65816", statement);
      if (outcome.rfind("refused", 0) == 0) {
        EXPECT_FALSE(r.errors.empty());
      } else {
        EXPECT_EQ(Errors(r), "");
        // The 6 is the length of "other ", so "other A5 12" leaves "A5 12" to compare.
        const std::string bytes = outcome == "these bytes" ? row.at("example_bytes")
                                  : outcome.rfind("other ", 0) == 0 ? outcome.substr(6) : outcome;
        EXPECT_EQ(Text(r.bytes), bytes);
      }
    };
    // Entries have the form "suffix: outcome". An empty cell would still give one empty entry and
    // fail the ASSERT below, so each row needs this column filled.
    for (const std::string& entry : Split(row.at("suffixes"), "; ")) {
      const size_t colon = entry.find(": ");
      ASSERT_NE(colon, std::string::npos) << entry;
      const std::string suffix = entry.substr(0, colon);
      // The word "none" stands for the bare mnemonic. The operand keeps its own leading space, so
      // the parts can simply be joined, and colon + 2 steps over the ": ".
      check(mnemonic + (suffix == "none" ? "" : suffix) + operand, entry.substr(colon + 2));
    }
    // This column is optional; a row without it is done after its suffixes.
    if (row.at("no_suffix").empty()) continue;
    // The spelling with $12 written in 2, 4 and 6 digits.
    const std::string spelling = row.at("asar");
    // Keeps the space and the operand. A spelling without a space would make substr throw, so
    // no_suffix may be filled only for rows that take an operand.
    const std::string shape = spelling.substr(spelling.find(' '));
    const std::vector<std::string> numbers{"$12", "$0012", "$000012"};
    for (const std::string& entry : Split(row.at("no_suffix"), "; ")) {
      const size_t colon = entry.find(": ");
      ASSERT_NE(colon, std::string::npos) << entry;
      // stoi reads the digit count at the start of the entry: 2, 4 and 6 give the indexes 0, 1 and
      // 2. An entry that starts with 4 thus uses "$0012". Other counts would pick the wrong
      // element or leave the array.
      const std::string& number = numbers[static_cast<size_t>(std::stoi(entry) / 2 - 1)];
      std::string text = shape;
      // The same number goes into the hole whatever width the hole has. The value stays $12, so
      // only the count of digits can change the size chosen.
      for (const char* hole : {"$BBHHLL", "$HHLL", "$II", "$DD"}) text = Replace(text, hole, number);
      check(mnemonic + text, entry.substr(colon + 2));
    }
  }
  // Fails if the cells stopped yielding entries, in which case the checks above would have been
  // skipped without a sound.
  EXPECT_GT(checked, 1500);
}

// ---------------------------------------------------------------- directives

struct Tcase {
  const char* source;
  size_t baseSize;      // 0: a new file; else a patch over that many $AA bytes
  int errorLine;        // 0: assembles; else a refusal naming this line first
  size_t size;          // the output's size
  size_t at;            // where `bytes` start
  const char* bytes;
};

// 64 KiB, which is two lorom banks of $8000 bytes. An org of $038000 maps to offset $18000 =
// 98304, past this end, so that run grows the file to 98305 bytes with zeros in the gap.
constexpr size_t kRom = 65536;

// Each run measured with asar 1.91 (--fix-checksum=off); a patch goes over a file of $AA bytes.
const Tcase kDirectiveCases[] = {
    // The output file: new, patched, lengthened; refused runs leave it as it was.
    {"lorom\norg $008000\ndb $12\nbogus\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008010\ndb $12\nbogus\n", kRom, 4, kRom, 0x0F, "AA AA AA"},
    {"lorom\norg $008000\ndb $12\n", 0, 0, 1, 0, "12"},
    {"lorom\norg $008010\ndb $12\n", 0, 0, 17, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12"},
    {"lorom\norg $018000\ndb $12\n", 0, 0, 32769, 0x7FFE, "00 00 12"},
    {"lorom\norg $008010\ndb $12\n", kRom, 0, kRom, 0x0F, "AA 12 AA"},
    {"lorom\norg $038000\ndb $12\n", kRom, 0, 98305, 0xFFFE, "AA AA 00 00"},
    {"lorom\norg $008000\nfillbyte $00\nfill $8000\n", 0, 0, 32768, 0x7FDC, "00 00 00 00"},
    {"norom\norg $0000\nfillbyte $00\nfill $8000\n", 0, 0, 32768, 0x7FDC, "00 00 00 00"},
    // Mapping: org address -> file offset.
    {"lorom\norg $008000\ndb $12\n", 0, 0, 1, 0, "12"},
    {"lorom\norg $018000\ndb $12\n", 0, 0, 32769, 0x8000, "12"},
    {"lorom\norg $818000\ndb $12\n", 0, 0, 32769, 0x8000, "12"},
    {"lorom\norg $1FFFFF\ndb $12\n", 0, 0, 1048576, 0xFFFFF, "12"},
    {"hirom\norg $C00000\ndb $12\n", 0, 0, 1, 0, "12"},
    {"hirom\norg $C12345\ndb $12\n", 0, 0, 74566, 0x12345, "12"},
    {"hirom\norg $412345\ndb $12\n", 0, 0, 74566, 0x12345, "12"},
    {"hirom\norg $018000\ndb $12\n", 0, 0, 98305, 0x18000, "12"},
    {"hirom\norg $818000\ndb $12\n", 0, 0, 98305, 0x18000, "12"},
    {"norom\norg $012345\ndb $12\n", 0, 0, 74566, 0x12345, "12"},
    {"lorom\norg $000000\ndb $12\n", 0, 2, 0, 0, ""},
    {"lorom\norg $7E8000\ndb $12\n", 0, 2, 0, 0, ""},
    {"hirom\norg $012345\ndb $12\n", 0, 2, 0, 0, ""},
    // base: the address labels and branches use, not where the bytes go.
    {"lorom\norg $008000\nbase $7E0000\nL:\narch 65816\nnop\nbra L\njml L\nbase off\nM:\njml M\n", 0, 0, 11, 0,
     "EA 80 FD 5C 00 00 7E 5C 07 80 00"},
    {"norom\norg $8000\nbase $018000\nL:\narch 65816\nbra L\njml L\n", 0, 0, 32774, 0x8000, "80 FE 5C 00 80 01"},
    {"hirom\norg $C10000\nbase $7F0000\nL:\narch 65816\nnop\njml L\n", 0, 0, 65541, 0x10000, "EA 5C 00 00 7F"},
    // The end of a bank.
    {"lorom\norg $00FFFF\ndb $12\n", 0, 0, 32768, 0x7FFF, "12"},
    {"lorom\norg $00FFFF\ndb $12,$34\n", 0, 3, 0, 0, ""},
    {"lorom\norg $00FFFF\ndb $12\ndb $34\n", 0, 4, 0, 0, ""},
    {"lorom\norg $00FFFE\narch 65816\nlda.w #$1234\n", 0, 4, 0, 0, ""},
    {"lorom\norg $00FFFE\narch superfx\niwt r1,#$1234\n", 0, 4, 0, 0, ""},
    {"lorom\norg $00FFFE\narch 65816\ndb $A9,$34\norg $018000\ndb $12\n", 0, 0, 32769, 0x7FFE, "A9 34 12"},
    {"lorom\norg $00FFFE\ncheck bankcross off\narch 65816\nlda.w #$1234\nL:\nnop\njml L\n", 0, 0, 32774, 0x7FFE,
     "A9 34 12 EA 5C 01 80"},
    {"lorom\norg $00FFFE\ncheck bankcross off\narch 65816\nM:\nnop\nnop\nnop\nbra M\n", 0, 9, 0, 0, ""},
    {"hirom\norg $C0FFFF\ndb $12,$34\n", 0, 3, 0, 0, ""},
    // arch
    {"lorom\norg $008000\narch 65816\nnop\narch superfx\nnop\narch 65816\nnop\n", 0, 0, 3, 0, "EA 01 EA"},
    {"lorom\norg $008000\narch 65816\nstop\n", 0, 4, 0, 0, ""},
    // Labels (lorom, org $008000, arch 65816).
    {"lorom\norg $008000\narch 65816\nMain:\nbra Main\n", 0, 0, 2, 0, "80 FE"},
    {"lorom\norg $008000\narch 65816\nMain\nbra Main\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\nL: nop\nbra L\n", 0, 0, 3, 0, "EA 80 FD"},
    {"lorom\norg $008000\narch 65816\nL:nop\nbra L\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\n_loop_2:\nbra _loop_2\n", 0, 0, 2, 0, "80 FE"},
    {"lorom\norg $008000\narch 65816\n1st:\nbra 1st\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\na.b:\nbra a.b\n", 0, 0, 2, 0, "80 FE"},
    {"lorom\norg $008000\narch 65816\na-b:\nbra a-b\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\na$b:\nbra a$b\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\nLoop:\nbra loop\n", 0, 5, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\nnop:\nbra nop\n", 0, 0, 2, 0, "80 FE"},
    {"lorom\norg $008000\narch 65816\nFF:\nbra FF\n", 0, 0, 2, 0, "80 FE"},
    {"lorom\norg $008000\narch 65816\nA:\nbra A\n", 0, 0, 2, 0, "80 FE"},
    {"lorom\norg $008000\narch 65816\nL:\nL:\nnop\n", 0, 5, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\nMain:\n.loop:\nbra .loop\nbra Main_loop\n", 0, 0, 4, 0, "80 FE 80 FC"},
    {"lorom\norg $008000\narch 65816\n-\nbra -\nbra +\n+\n", 0, 0, 4, 0, "80 FE 80 00"},
    // Branch operands: SuperFX counts a 2- or 3-byte number as a target, 65816 never.
    {"lorom\norg $018000\narch superfx\nL:\nnop\nbra L\nbra $FD\nbra $018000\n", 0, 0, 32775, 0x8000,
     "01 05 FD 05 FD 05 F9"},
    {"lorom\norg $018000\narch superfx\nbra $8004\n", 0, 4, 0, 0, ""},
    {"lorom\norg $018000\narch 65816\nL:\nnop\nbra L\nbra $018000\nbra $FD\n", 0, 0, 32775, 0x8000,
     "EA 80 FD 80 00 80 FD"},
    // 65816 operands.
    {"lorom\norg $008000\narch 65816\nFar = $7E1234\njsr.w Far\njmp.w Far\njml Far\njsl.l Far\n", 0, 0, 14, 0,
     "20 34 12 4C 34 12 5C 34 12 7E 22 34 12 7E"},
    {"lorom\norg $008000\narch 65816\nlda.b $12,y\n", 0, 0, 3, 0, "B9 12 00"},
    {"lorom\norg $008000\narch 65816\nlda.b $1234\nlda.w $123456\nldx.b #$1234\n", 0, 0, 7, 0, "A5 34 AD 56 34 A2 34"},
    {"lorom\norg $008000\narch 65816\nlda.l #$123456\n", 0, 0, 3, 0, "A9 56 34"},
    {"lorom\norg $008000\narch 65816\nbrk\ncop\nwdm\nbrk #$12\n", 0, 0, 8, 0, "00 00 02 00 42 00 00 12"},
    {"lorom\norg $008000\narch 65816\nbrk $12\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\nrep #$0030\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\nmvn $7E,$7F\nmvp $00,$7E\nmvn $7F7E\n", 0, 0, 9, 0, "54 7E 7F 44 00 7E 54 7E 7F"},
    {"lorom\norg $008000\narch 65816\njml ($1234)\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch 65816\njmp [$1234]\njml [$1234]\n", 0, 0, 6, 0, "DC 34 12 DC 34 12"},
    // SuperFX operands.
    {"lorom\norg $008000\narch superfx\nibt r1,#$80\nibt r1,#-128\nibt r1,#$FF80\nibt r1,#255\niwt r1,#-1\n"
     "iwt r15,#$123456\n",
     0, 0, 14, 0, "A1 80 A1 80 A1 80 A1 FF F1 FF FF FF 56 34"},
    {"lorom\norg $008000\narch superfx\nadd #10\n", 0, 0, 2, 0, "3E 5A"},
    {"lorom\norg $008000\narch superfx\nadd #$0a\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch superfx\njmp (r8)\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch superfx\nlms r1,($21)\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch superfx\nlms r1,($0200)\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch superfx\nsms ($21),r1\n", 0, 4, 0, 0, ""},
    {"lorom\norg $008000\narch superfx\nmove r1,($0020)\nlms r1,($0020)\nmove ($0020),r1\n", 0, 0, 9, 0,
     "3D A1 20 3D A1 10 3E A1 20"},
    {"lorom\norg $008000\narch superfx\nalt1\nlms r1,($0020)\n", 0, 0, 4, 0, "3D 3D A1 10"},
    // NAME = value
    {"lorom\norg $008000\narch 65816\nPORT = $2100\nZP = $12\nlda.w PORT\nlda.b ZP\nsta.w PORT+1\n", 0, 0, 8, 0,
     "AD 00 21 A5 12 8D 01 21"},
    {"lorom\norg $008000\narch 65816\nT = $008010\nbra T\n", 0, 0, 2, 0, "80 0E"},
    // Data.
    {"norom\norg 0\ndb $12,$34,255,-1\ndw $1234,-2\ndl $123456\ndd $12345678\n", 0, 0, 15, 0,
     "12 34 FF FF 34 12 FE FF 56 34 12 78 56 34 12"},
    {"norom\norg 0\ndb $123,256\ndw $12345\n", 0, 0, 4, 0, "23 00 45 23"},
    {"norom\norg 0\ndb $12, $34\n", 0, 0, 2, 0, "12 34"},
    {"norom\norg 0\ndb $12 ,$34\n", 0, 3, 0, 0, ""},
    {"norom\norg 0\nfillbyte $EE\nfill 3\ndb $12\nfill 2\n", 0, 0, 6, 0, "EE EE EE 12 EE EE"},
    {"norom\norg 0\ndb $11\nskip 2\ndb $44\n", 0, 0, 4, 0, "11 00 00 44"},
    {"norom\norg 0\ndb $11\nskip 2\ndb $44\n", 8, 0, 8, 0, "11 AA AA 44 AA AA AA AA"},
    {"norom\norg 0\ndb $11,$22,$33\norg 1\ndb $44\n", 0, 0, 3, 0, "11 44 33"},
    // Comments, several statements on a line, CR LF.
    {"norom\norg 0\ndb $12 ; a comment, \"quoted\" ; still one\n; a whole line\ndb $34\n", 0, 0, 2, 0, "12 34"},
    {"norom\norg 0\ndb $12 : db $34\n", 0, 0, 2, 0, "12 34"},
    {"lorom\r\n org $008000\r\n arch superfx\r\n L:\r\n   nop\r\n   bra L\r\n   db \"AB\" ; c\r\n", 0, 0, 5, 0,
     "01 05 FD 41 42"},
    // Text in db.
    {"norom\norg 0\ndb \"ABC\"\n", 0, 0, 3, 0, "41 42 43"},
    {"norom\norg 0\ndb \"a\"\"b\"\n", 0, 0, 3, 0, "61 22 62"},
    {"norom\norg 0\ndb \"it's\"\n", 0, 0, 4, 0, "69 74 27 73"},
    {"norom\norg 0\ndb 'A'\n", 0, 0, 1, 0, "41"},
    {"norom\norg 0\ndb 'AB'\n", 0, 3, 0, 0, ""},
    {"norom\norg 0\ndb '\"'\n", 0, 0, 1, 0, "22"},
    {"norom\norg 0\ndb \"a;b\"\n", 0, 0, 3, 0, "61 3B 62"},
    {"norom\norg 0\ndb \"a,b\"\n", 0, 0, 3, 0, "61 2C 62"},
    {"norom\norg 0\ndb \"HI!\"\n", 0, 0, 3, 0, "48 49 21"},
    {"norom\norg 0\ndb \"a!b\"\n", 0, 3, 0, 0, ""},
    {"norom\norg 0\ndb \"!1\"\n", 0, 3, 0, 0, ""},
    {"norom\norg 0\ndb \"! \"\n", 0, 0, 2, 0, "21 20"},
    {"norom\norg 0\ndb \"!{\"\n", 0, 3, 0, 0, ""},
    {"norom\norg 0\ndb \"a\\b\"\n", 0, 0, 3, 0, "61 5C 62"},
    {"norom\norg 0\ndb \"a\\\\b\"\n", 0, 0, 3, 0, "61 5C 62"},
    {"norom\norg 0\ndb \"\\\\\\\\\"\n", 0, 0, 2, 0, "5C 5C"},
    {"norom\norg 0\ndb \"a\\\"\n", 0, 0, 2, 0, "61 5C"},
    {"norom\norg 0\ndb \"{x}\"\n", 0, 0, 3, 0, "7B 78 7D"},
    {"norom\norg 0\ndb \"a\tb\"\n", 0, 0, 3, 0, "61 09 62"},
    {"norom\norg 0\ndb \"A\",$00,\"B\"\n", 0, 0, 3, 0, "41 00 42"},
    {"norom\norg 0\ndb \"\"\n", 0, 0, 0, 0, ""},
    {"norom\norg 0\ndb \"\xC3\xA9\"\n", 0, 0, 2, 0, "C3 A9"},
    {"norom\norg 0\ndb \"\xE9\"\n", 0, 0, 1, 0, "E9"},
    {"norom\norg 0\ndb \"a\rb\"\n", 0, 0, 2, 0, "61 62"},
};

TEST(AsarDirectives, MeasuredRunsGiveTheSameFile) {
  for (const Tcase& c : kDirectiveCases) {
    SCOPED_TRACE(c.source);
    // The filler is $AA, not zero, so bytes kept from the base can be told from the zeros that
    // fill a gap. A size of 0 gives an empty base, which means a new file.
    const std::vector<uint8_t> base(c.baseSize, 0xAA);
    const Tassembled r = Assemble(c.source, base);
    if (c.errorLine) {
      // An ASSERT, because the next line reads errors[0]. Later errors are allowed; only the first
      // has to name the expected line.
      ASSERT_FALSE(r.errors.empty());
      EXPECT_EQ(r.errors[0].rfind("line " + std::to_string(c.errorLine) + ": ", 0), 0u) << Errors(r);
      EXPECT_EQ(r.bytes, base) << "a refused run leaves the file as it was";
    } else {
      EXPECT_EQ(Errors(r), "");
    }
    // Checked for refused runs too, where size has to be that of the base. The written marks must
    // keep the same length as the bytes in either case.
    ASSERT_EQ(r.bytes.size(), c.size);
    ASSERT_EQ(r.written.size(), c.size);
    const std::vector<uint8_t> expected = Hex(c.bytes);
    // Keeps the iterators below inside the output. Only the window from at is compared, so a row
    // that cares about the neighbours includes them: "AA 12 AA" at $0F shows that just offset $10
    // changed.
    ASSERT_LE(c.at + expected.size(), r.bytes.size());
    EXPECT_EQ(Text(std::vector<uint8_t>(r.bytes.begin() + static_cast<std::ptrdiff_t>(c.at),
                                        r.bytes.begin() + static_cast<std::ptrdiff_t>(c.at + expected.size()))),
              c.bytes);
  }
}

// A 00 byte ends the line and leaves the quote open; one line of 4096 items is fine.
TEST(AsarDirectives, LineEndsAndLongLines) {
  // The length is given because a string built from the bare literal would end at the 00 byte. It
  // counts 12 characters for the first two lines and 9 for the third, with the 00 and the line
  // feed included.
  const std::string nul("norom\norg 0\ndb \"a\0b\"\n", 21);
  const Tassembled cut = Assemble(nul, {});
  ASSERT_EQ(cut.errors.size(), 1u);
  EXPECT_EQ(cut.errors[0].rfind("line 3: ", 0), 0u) << cut.errors[0];

  std::string items = "norom\norg 0\ndb ";
  // The first item has no comma before it. The cast keeps the low eight bits, so the values run
  // from 00 to FF sixteen times over.
  for (int i = 0; i < 4096; ++i) items += (i ? ",$" : "$") + Text({static_cast<uint8_t>(i)});
  const Tassembled r = Assemble(items + "\n", {});
  EXPECT_EQ(Errors(r), "");
  ASSERT_EQ(r.bytes.size(), 4096u);
  // Item 4095 is $FFF, whose low byte is FF, so the end of the long line was read and not only
  // counted.
  EXPECT_EQ(r.bytes[4095], 0xFF);
}

// written marks exactly what statements wrote: not what skip passed, not the
// gap before an org, not the base's own bytes.
TEST(AsarDirectives, WrittenMarksOnlyTheBytesStatementsWrote) {
  const std::vector<uint8_t> base(8, 0xAA);
  // $11 goes to offset 1, skip passes 2 and 3, fill writes 4 and 5, and org 10 lies beyond the 8
  // bytes of the base. Offsets 8 and 9 are therefore new zeros that no statement wrote, and the
  // file ends up 11 bytes long.
  const Tassembled r = Assemble("norom\norg 1\ndb $11\nskip 2\nfillbyte $EE\nfill 2\norg 10\ndb $99\n", base);
  EXPECT_EQ(Errors(r), "");
  EXPECT_EQ(Text(r.bytes), "AA 11 AA AA EE EE AA AA 00 00 99");
  EXPECT_EQ(Text(r.written), "00 01 00 00 01 01 00 00 00 00 01");
}

// Labels after the statement that uses them, in both instruction sets and in data.
TEST(AsarDirectives, ForwardLabelsAreResolvedInTheSecondPass) {
  // Ahead is $018003, Back $01800D and Later $01800F. The bra ends at $018002 and so holds 01; the
  // brl ends at $018009 and holds 0004. The iwt and dw keep the low 16 bits of their label, while
  // jml and dl store all 24.
  const Tassembled r = Assemble(
      "lorom\norg $018000\narch superfx\nbra Ahead\nnop\nAhead:\niwt r15,#Ahead\narch 65816\nbrl Back\n"
      "jml Later\nBack:\ndw Later\nLater:\ndl Later\n",
      {});
  EXPECT_EQ(Errors(r), "");
  // Bank 1 starts at offset $8000 and the file is new, so the zeros of bank 0 come before the 18
  // bytes compared below.
  ASSERT_EQ(r.bytes.size(), 0x8000u + 18);
  EXPECT_EQ(Text(std::vector<uint8_t>(r.bytes.begin() + 0x8000, r.bytes.end())),
            "05 01 01 FF 03 80 82 04 00 5C 0F 80 01 0F 80 0F 80 01");
}

// A define stands for its text wherever `!name` is written, inside quotes too.
TEST(AsarDirectives, DefinesAreReplacedInsideQuotesToo) {
  // Outside quotes !n is the number 5 and !n+1 is 6; inside them it is the character 5, byte 35.
  // The quotes around AB in the definition are not part of its text, otherwise a 22 would show up
  // among the bytes.
  const Tassembled r = Assemble("norom\norg 0\n!n = 5\n!t = \"AB\"\ndb !n,\"!n!t\",!n+1\n", {});
  EXPECT_EQ(Errors(r), "");
  EXPECT_EQ(Text(r.bytes), "05 35 41 42 06");
}

// Refusals name their line; a statement asar refuses is never half-written.
TEST(AsarDirectives, RefusalsNameTheirLines) {
  const struct {
    const char* body;
    int line;
  } cases[] = {
      {"arch superfx\nbra Nowhere", 5},
      {"arch 65816\njsr.w Nowhere", 5},
      {"arch superfx\nnop\nbra $8000\n", 6},        // a target in another bank is out of range
      {"arch superfx\nlink #5", 5},
      {"arch superfx\nadd r16", 5},
      {"arch 65816\nlda.q $12", 5},
      {"arch 65816\nlda Nowhere", 5},
      {"arch 6502", 4},
      {"db Nowhere", 4},
      {"arch 65816\nL:\nfill 200\nbra L", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Tassembled r = Assemble(std::string("lorom\norg $018000\n\n") + c.body + "\n", {});
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << Errors(r);
    // Some bodies have a statement before the refused one that would give bytes, such as nop or
    // fill 200. The output still has to be empty, because the base was.
    EXPECT_TRUE(r.bytes.empty());
  }
}

}  // namespace
