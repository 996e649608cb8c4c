// The tests' asar: every instruction spelling comes from the tables in
// tests/fixtures/asar (each row's spelling, its raw, also and note spellings),
// turned into matchers when first used. The directives follow what was
// measured of asar 1.91: mapping, org/base, bank ends, labels, NAME = value,
// !defines, data, fill, skip and comments.
#include "asar_assembler.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace asar_test {
namespace {

// ---------------------------------------------------------------- text

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char from $80 up may be, so the byte
  // goes through unsigned char first. The other character tests here do the same.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, which must outlive it. Spaces and tabs alone are
// cut, so a CR or another control character stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The dot counts as a name character because sublabels begin with one (`.loop`). Digits are left
// out here, so a word that begins with one is read as a number.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
// Unlike a label's name, a define's name ends at a dot: `!size.w` is the define `size` followed by
// the text `.w`.
bool IsDefineChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Gives one part at least: an empty text yields one empty part, and two separators side by side
// yield an empty part between them. The separator must not be empty, or the search would find it
// at the same place for ever.
std::vector<std::string> SplitOn(std::string_view s, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + separator.size();
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "3D A1 10" -> bytes; false when a word is not two hex digits.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out) {
  // An empty text fails too, since SplitOn gives it one empty word, and so do two spaces in a row.
  // After a failure `out` holds the words read before the bad one.
  out.clear();
  for (const std::string& word : SplitOn(Trim(text), " ")) {
    if (word.size() != 2 || HexDigit(word[0]) < 0 || HexDigit(word[1]) < 0) return false;
    out.push_back(static_cast<uint8_t>(HexDigit(word[0]) * 16 + HexDigit(word[1])));
  }
  return true;
}

// The texts between backticks.
std::vector<std::string> Quoted(std::string_view s) {
  std::vector<std::string> out;
  // Backticks are taken in pairs from the left, so a last one without a partner is ignored: "`a`
  // or `b" gives `a` alone.
  for (size_t at = s.find('`'); at != std::string_view::npos;) {
    const size_t end = s.find('`', at + 1);
    if (end == std::string_view::npos) break;
    out.emplace_back(s.substr(at + 1, end - at - 1));
    at = s.find('`', end + 1);
  }
  return out;
}

// ---------------------------------------------------------------- operand holes

// What a hole in a spelling takes and how it becomes bytes.
enum class Thole : uint8_t {
  kByte,          // $II, $DD, $SS: the low byte of any value
  kImmByte,       // `move rN,#$5A`: the byte form, chosen when the value fits a signed byte
  kAddrByte,      // `move rN,($20)`: the value itself as the short-address byte
  kWord,          // $HHLL
  kLong,          // $BBHHLL
  kShortAddress,  // $ADDR: an even byte address $0000-$01FE, written halved
  kRawBranch,     // $RR of a branch: a 1-byte number is the displacement itself
  kTarget,        // LABEL: a branch target
};

// A hole that only takes small numbers; another spelling of the same shape
// takes the rest.
bool IsNarrow(Thole hole) {
  return hole == Thole::kImmByte || hole == Thole::kAddrByte || hole == Thole::kRawBranch;
}

// A spelling: literal text (lower case) around holes. literals.size() == holes.size() + 1.
struct Tpattern {
  // `lms r1,($ADDR)` becomes the literals `lms r1,(` and `)` around one hole. A hole at the end is
  // followed by an empty literal, as in `bra LABEL`, which keeps the count one above the holes'.
  std::vector<std::string> literals;
  std::vector<Thole> holes;
  std::vector<std::string> holeNames;  // "HHLL", "II", "LABEL", ...
  // The number of fixed characters, by which LoadCpu puts the more specific operand shapes first.
  size_t LiteralLength() const {
    size_t n = 0;
    for (const std::string& l : literals) n += l.size();
    return n;
  }
  // The literals joined by a character that no spelling is expected to hold, so that a hole's
  // place is part of the key. The hole's kind is not: `$RR` and `LABEL` as whole operands have the
  // same key and so share one TcpuGroup.
  std::string Key() const {
    std::string key;
    for (size_t i = 0; i < literals.size(); ++i) {
      if (i) key += '\x01';
      key += literals[i];
    }
    return key;
  }
};

constexpr std::string_view kHoleNames[] = {"BBHHLL", "HHLL", "ADDR", "II", "DD", "SS", "RR"};

Thole HoleFor(std::string_view name) {
  if (name == "BBHHLL") return Thole::kLong;
  if (name == "HHLL") return Thole::kWord;
  if (name == "ADDR") return Thole::kShortAddress;
  if (name == "RR") return Thole::kRawBranch;
  if (name == "LABEL") return Thole::kTarget;
  return Thole::kByte;
}

// Reads a table spelling such as "lms r1,($ADDR)" or "bra LABEL".
Tpattern CompilePattern(std::string_view spelling) {
  Tpattern p;
  std::string literal;
  size_t i = 0;
  while (i < spelling.size()) {
    std::string_view name;
    size_t skip = 0;
    if (spelling[i] == '$') {
      for (std::string_view candidate : kHoleNames) {
        // The comparison keeps the case, so the names are holes in capitals only, and a number
        // such as `$12` stays literal text.
        if (spelling.substr(i + 1, candidate.size()) == candidate) {
          name = candidate;
          skip = candidate.size() + 1;
          break;
        }
      }
    } else if (spelling.substr(i, 5) == "LABEL" && (i == 0 || !IsNameChar(spelling[i - 1])) &&
               (i + 5 == spelling.size() || !IsNameChar(spelling[i + 5]))) {
      name = "LABEL";
      skip = 5;
    }
    if (name.empty()) {
      // Literals are lowered here because LiteralAt lowers only the statement's side; a capital
      // left in a literal would never match.
      literal += static_cast<char>(std::tolower(static_cast<unsigned char>(spelling[i])));
      ++i;
      continue;
    }
    p.literals.push_back(literal);
    literal.clear();
    p.holes.push_back(HoleFor(name));
    p.holeNames.emplace_back(name);
    i += skip;
  }
  // Pushed even when empty: MatchFrom reads literals[index + 1] after each hole and needs the one
  // past the last.
  p.literals.push_back(literal);
  return p;
}

// The literal must be in lower case already. A literal that would run past the end of the text
// does not match, and an empty one matches at every place up to the end.
bool LiteralAt(std::string_view s, size_t pos, std::string_view literal) {
  if (pos + literal.size() > s.size()) return false;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != literal[i]) return false;
  }
  return true;
}

// Matches literal `index` at pos, then tries ever longer texts for the hole after it until the
// rest matches too. For `($12),y` against the literals `(` and `),y`, the hole begins at 1, grows
// to end at 4 where `),y` fits, and captures `$12`. A hole takes one character at least.
bool MatchFrom(const Tpattern& p, size_t index, std::string_view s, size_t pos,
               std::vector<std::string_view>& captures) {
  const std::string& literal = p.literals[index];
  if (!LiteralAt(s, pos, literal)) return false;
  pos += literal.size();
  // After the last literal the whole text must be used up. This is what makes a hole at the end of
  // a pattern, whose empty literal fits everywhere, grow to take all the rest.
  if (index == p.holes.size()) return pos == s.size();
  for (size_t end = pos + 1; end <= s.size(); ++end) {
    if (!LiteralAt(s, end, p.literals[index + 1])) continue;
    captures.push_back(s.substr(pos, end - pos));
    if (MatchFrom(p, index + 1, s, end, captures)) return true;
    // Takes back the capture of a try that failed further on, so that captures ends with one text
    // per hole, in order.
    captures.pop_back();
  }
  return false;
}

// The captures are views into s and last no longer than it. After a failed match they are empty.
bool Match(const Tpattern& p, std::string_view s, std::vector<std::string_view>& captures) {
  captures.clear();
  return MatchFrom(p, 0, s, 0, captures);
}

// ---------------------------------------------------------------- tables

// One byte a statement emits: a fixed byte, or byte `shift` of hole `hole`'s field.
struct Tbyte {
  // -1 marks a fixed byte; otherwise the index into the fields that Lay is given, 0 for the first
  // hole.
  int8_t hole = -1;
  uint8_t value = 0;  // the fixed byte, or which byte of the field (0 = low)
};

// "3D A1 AA" with the row's holes -> emission template. The first `fixed`
// words are the prefix and opcode (AA, BB and DD are opcodes there too).
bool CompileTemplate(std::string_view bytesColumn, size_t fixed, std::vector<Tbyte>& out) {
  // With two fixed words, `3D A1 AA` becomes the fixed bytes $3D and $A1 and the low byte of hole
  // 0. HH and BB are bytes 1 and 2 of the same hole, so `LL HH BB` lays a long address low byte
  // first.
  out.clear();
  for (const std::string& word : SplitOn(Trim(bytesColumn), " ")) {
    Tbyte b;
    if (out.size() < fixed) {
      if (word.size() != 2 || HexDigit(word[0]) < 0 || HexDigit(word[1]) < 0) return false;
      b.value = static_cast<uint8_t>(HexDigit(word[0]) * 16 + HexDigit(word[1]));
    } else if (word == "LL" || word == "II" || word == "AA" || word == "RR" || word == "DD") {
      b.hole = 0;
    } else if (word == "HH") {
      b.hole = 0;
      b.value = 1;
    } else if (word == "BB") {
      b.hole = 0;
      b.value = 2;
    } else if (word == "SS") {
      // SS is the one word that reads the second hole, so a row that has it needs a spelling with
      // two holes: Lay indexes the fields by this number.
      b.hole = 1;
    } else if (word.size() == 2 && HexDigit(word[0]) >= 0 && HexDigit(word[1]) >= 0) {
      b.value = static_cast<uint8_t>(HexDigit(word[0]) * 16 + HexDigit(word[1]));
    } else {
      return false;
    }
    out.push_back(b);
  }
  return true;
}

// The pattern spans the whole statement, mnemonic and registers included, whereas a TcpuGroup's
// pattern holds only the operand.
struct TgsuForm {
  Tpattern pattern;
  std::vector<Tbyte> bytes;
};

// One way a 65816 operand size is decided: by a suffix (".b"), by the hex
// digits of an unsuffixed number ("2", "4", "6"), or with no operand ("none").
struct Tchoice {
  // When set, opcode and size mean nothing, and reason may hold the table's text for the message.
  bool refused = false;
  uint8_t opcode = 0;
  int size = 0;  // operand bytes
  std::string reason;
};

// The rows of one mnemonic and one operand shape, which differ only in the operand's size.
// Matching picks the group, and CpuEmit then picks one of its choices.
struct TcpuGroup {
  std::string mnemonic;
  Tpattern operand;            // the text after the mnemonic and its suffix
  bool branch = false;         // LABEL is a target, any other number the displacement
  std::vector<Tbyte> bytes;    // for two-hole forms (mvn/mvp): the row's template
  // Keyed by `none`, by a suffix with its dot (`.w`), or by the count of hex digits (`2`, `4`,
  // `6`). CpuEmit makes its key in the same form, so the two must change together.
  std::map<std::string, Tchoice> choices;
};

struct Ttables {
  // Keyed by the whole statement in lower case with single spaces, the form in which GsuStatement
  // looks it up.
  std::unordered_map<std::string, std::vector<uint8_t>> gsuFixed;  // spellings without holes
  std::map<std::string, std::vector<TgsuForm>> gsu;         // the others, by mnemonic
  std::map<std::string, std::vector<TcpuGroup>> cpu;        // by mnemonic
  std::vector<std::string> problems;                        // what could not be read
};

// A table row: its cells by column name ("" where the row has none).
using Trow = std::map<std::string, std::string, std::less<>>;

// Returns a reference into the row or to the shared empty string, so the row must outlive its use.
const std::string& Cell(const Trow& row, std::string_view column) {
  static const std::string kNone;
  auto it = row.find(column);
  return it == row.end() ? kNone : it->second;
}

// Comment lines (#) skipped; the first other line names the columns. With
// stopAtBlank the rows end at the first blank line after them.
std::vector<Trow> ReadTsv(const std::string& path, std::vector<std::string>& problems, bool stopAtBlank = false) {
  std::vector<Trow> rows;
  std::ifstream in(path);
  if (!in) {
    problems.push_back("cannot read " + path);
    return rows;
  }
  std::string line;
  std::vector<std::string> columns;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      // Blank lines above the column names are skipped in either mode; only once the names are
      // read can a blank line end the table.
      if (stopAtBlank && !columns.empty()) break;
      continue;
    }
    if (line[0] == '#') continue;
    std::vector<std::string> cells = SplitOn(line, "\t");
    if (columns.empty()) {
      columns = std::move(cells);
      continue;
    }
    Trow row;
    // A short row leaves its last columns out, which Cell then reads as empty, and cells past the
    // named columns are dropped.
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = std::move(cells[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string TablePath(std::string_view name) {
  return std::string(GSUDIS_SOURCE_DIR) + "/tests/fixtures/asar/" + std::string(name);
}

// An `also` spelling holds example numbers; the hole is where the row's own
// spelling has its placeholder.
std::string GeneralizeExample(std::string_view text, std::string_view holeName) {
  // Every `$` number becomes the one hole: with `II`, `move r1,#$5A` becomes `move r1,#$II`. With
  // an empty hole name the text is copied as it stands, for rows whose own spelling has no hole.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '$' && !holeName.empty() && i + 1 < text.size() && HexDigit(text[i + 1]) >= 0) {
      out += '$';
      out += holeName;
      ++i;
      while (i < text.size() && HexDigit(text[i]) >= 0) ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Files one spelling under its bytes: without holes as a whole statement in gsuFixed, else as a
// form under its mnemonic. The override changes the first hole's kind, for spellings whose text
// alone would give the wrong one.
void AddGsuForm(Ttables& t, std::string_view spelling, const std::vector<Tbyte>& bytes,
                std::optional<Thole> holeOverride = std::nullopt) {
  TgsuForm form{CompilePattern(spelling), bytes};
  if (form.pattern.holes.empty()) {
    std::vector<uint8_t> fixed;
    for (const Tbyte& b : bytes) fixed.push_back(b.value);
    // emplace keeps the first bytes for a spelling. The same spelling may come from several cells
    // as long as its bytes agree; a difference is noted as a problem, which makes every run report
    // an error.
    auto [it, added] = t.gsuFixed.emplace(form.pattern.literals[0], fixed);
    if (!added && it->second != fixed) t.problems.push_back("two byte strings for " + std::string(spelling));
    return;
  }
  if (holeOverride && !form.pattern.holes.empty()) form.pattern.holes[0] = *holeOverride;
  // The text up to the first space in lower case, which must be the same word that GsuStatement
  // looks up.
  const std::string mnemonic = Lower(Trim(spelling).substr(0, Trim(spelling).find(' ')));
  t.gsu[mnemonic].push_back(std::move(form));
}

// Fills the SuperFX tables from each row's own, raw, also and note spellings. Problems are
// collected rather than thrown, and a row that cannot be read is passed over so that the rest
// still loads.
void LoadSuperFx(Ttables& t) {
  const auto rows = ReadTsv(TablePath("superfx.tsv"), t.problems);
  if (rows.size() != 1024) t.problems.push_back("superfx.tsv: expected 1024 rows");
  for (const auto& row : rows) {
    const std::string& spelling = Cell(row, "asar");
    if (spelling == "-") continue;  // its fallback is two statements of other rows
    std::vector<Tbyte> bytes;
    // A row whose `alt` is `none` has no prefix, so just its opcode is fixed; the others have a
    // prefix and an opcode before the operand.
    if (!CompileTemplate(Cell(row, "bytes"), Cell(row, "alt") == "none" ? 1 : 2, bytes)) {
      t.problems.push_back("superfx.tsv: bytes " + Cell(row, "bytes"));
      continue;
    }
    const Tpattern main = CompilePattern(spelling);
    const std::string holeName = main.holeNames.empty() ? "" : main.holeNames[0];
    AddGsuForm(t, spelling, bytes);
    // The raw spelling may have the same shape as the main one, as `bra $RR` has beside `bra
    // LABEL`. Both are kept, and GsuStatement chooses by the number given.
    if (!Cell(row, "raw").empty()) AddGsuForm(t, Cell(row, "raw"), bytes);
    for (const std::string& also : Quoted(Cell(row, "also"))) {
      // `move r1,#$5A` beside `ibt r1,#$II`: the byte form of the shared `move` spelling.
      const std::optional<Thole> hole =
          holeName == "II" ? std::optional<Thole>(Thole::kImmByte) : std::nullopt;
      AddGsuForm(t, GeneralizeExample(also, holeName), bytes, hole);
    }
    // The notes name a spelling that emits the opcode with the address byte
    // itself, not halved: another instruction with the same shape as `lm`/`sm`.
    const std::string& note = Cell(row, "note");
    if (note.find("itself as the operand byte") != std::string::npos) {
      // Finds the row's register, the first `r` followed by a digit, with all its digits: `lm
      // r12,($HHLL)` gives `r12`. It takes the place of the `rN` in the note's spelling.
      std::string reg;
      for (size_t i = 0; i + 1 < spelling.size(); ++i) {
        if (spelling[i] == 'r' && std::isdigit(static_cast<unsigned char>(spelling[i + 1]))) {
          size_t j = i + 1;
          while (j < spelling.size() && std::isdigit(static_cast<unsigned char>(spelling[j]))) ++j;
          reg = spelling.substr(i, j - i);
          break;
        }
      }
      for (std::string text : Quoted(note)) {
        if (text.find("$ADDR") == std::string::npos) continue;
        const size_t at = text.find("rN");
        if (at != std::string::npos) text.replace(at, 2, reg);
        // Without the override CompilePattern would make `$ADDR` a kShortAddress hole, whose value
        // is halved; this spelling lays the value as it is.
        AddGsuForm(t, text, bytes, Thole::kAddrByte);
      }
    }
  }
  // Reading ends at the first blank line after the rows, so that what follows it in the table is
  // not taken for more pairs.
  const auto pairs = ReadTsv(TablePath("superfx-pairs.tsv"), t.problems, true);
  if (pairs.size() != 512) t.problems.push_back("superfx-pairs.tsv: expected 512 move/moves rows");
  for (const auto& row : pairs) {
    std::vector<Tbyte> bytes;
    if (!CompileTemplate(Cell(row, "bytes"), 2, bytes)) {
      t.problems.push_back("superfx-pairs.tsv: row " + Cell(row, "asar"));
      continue;
    }
    AddGsuForm(t, Cell(row, "asar"), bytes);
  }
}

// "none: these bytes; .b: other 05 56; .w: refused Eunknown_command" or
// "2 digits: 05 12; 4 digits: refused".
void ReadChoices(std::string_view column, const Tchoice& self, std::map<std::string, Tchoice>& out,
                 std::vector<std::string>& problems) {
  // Reads one column into `out` by key. `2 digits: 05 12; 4 digits: refused` gives `2` the opcode
  // $05 with one operand byte, and marks `4` as refused. An empty column adds nothing, and an
  // entry of no known form is noted and left out.
  if (Trim(column).empty()) return;
  for (const std::string& entry : SplitOn(column, "; ")) {
    const size_t colon = entry.find(": ");
    if (colon == std::string::npos) {
      problems.push_back("65816.tsv: " + entry);
      continue;
    }
    std::string key = entry.substr(0, colon);
    // `2 digits` is cut to `2`, the key that CpuEmit makes from a number's width.
    if (key.size() > 7 && key.substr(1) == " digits") key = key.substr(0, 1);
    const std::string what = entry.substr(colon + 2);
    Tchoice choice;
    std::vector<uint8_t> bytes;
    if (what == "these bytes") {
      choice = self;
    } else if (what.rfind("refused", 0) == 0) {
      choice.refused = true;
      choice.reason = Trim(std::string_view(what).substr(7));
    } else if (what.rfind("other ", 0) == 0 && ParseHexBytes(what.substr(6), bytes) && !bytes.empty()) {
      // Only the opcode and the number of bytes after it are kept; the operand bytes listed are
      // examples.
      choice.opcode = bytes[0];
      choice.size = static_cast<int>(bytes.size()) - 1;
    } else if (ParseHexBytes(what, bytes) && !bytes.empty()) {
      choice.opcode = bytes[0];
      choice.size = static_cast<int>(bytes.size()) - 1;
    } else {
      problems.push_back("65816.tsv: " + entry);
      continue;
    }
    out[key] = choice;
  }
}

// Finds the group of this mnemonic and operand shape, or adds it. The reference points into a
// vector, so a later call that adds a group to the same mnemonic may leave it dangling: finish
// with one group before asking for the next.
TcpuGroup& CpuGroup(Ttables& t, const std::string& mnemonic, const Tpattern& operand) {
  auto& groups = t.cpu[mnemonic];
  for (TcpuGroup& g : groups) {
    if (g.operand.Key() == operand.Key()) return g;
  }
  TcpuGroup g;
  g.mnemonic = mnemonic;
  g.operand = operand;
  groups.push_back(std::move(g));
  return groups.back();
}

// In a note such as "`X` emits the same", the backticked X right before tail
// and the text after tail; false where tail or its quote is not there.
bool QuotedBefore(const std::string& note, std::string_view tail, std::string& quoted, std::string& after) {
  // `tail` begins with the closing backtick of the quote. In "`X` emits the same" it is found at 2
  // and the opening one at 0, which leaves `X`. The test for 0 keeps at - 1 from wrapping round.
  const size_t at = note.find(tail);
  if (at == std::string::npos || at == 0) return false;
  const size_t open = note.rfind('`', at - 1);
  if (open == std::string::npos) return false;
  quoted = note.substr(open + 1, at - open - 1);
  after = note.substr(at + tail.size());
  return !quoted.empty();
}

// `LDA.w $1234,x` gives `lda`, `.w` and `$1234,x`. The tables and the statements both go through
// here, so their mnemonics and operands are cut in the same way.
void SplitMnemonic(std::string_view spelling, std::string& mnemonic, std::string& suffix, std::string& operand) {
  spelling = Trim(spelling);
  const size_t space = spelling.find(' ');
  std::string word = Lower(spelling.substr(0, space));
  operand = space == std::string_view::npos ? "" : std::string(Trim(spelling.substr(space + 1)));
  const size_t dot = word.find('.');
  suffix = dot == std::string::npos ? "" : word.substr(dot);
  mnemonic = word.substr(0, dot);
}

// Adds the choices that the group lacks. Where a key is there already the first one stays, and the
// two must agree on refusal, opcode and size; the reason for a refusal may differ.
void MergeChoices(TcpuGroup& g, const std::map<std::string, Tchoice>& choices, std::vector<std::string>& problems) {
  for (const auto& [key, choice] : choices) {
    auto it = g.choices.find(key);
    if (it == g.choices.end()) {
      g.choices[key] = choice;
    } else if (it->second.refused != choice.refused ||
               (!choice.refused && (it->second.opcode != choice.opcode || it->second.size != choice.size))) {
      problems.push_back("65816.tsv: " + g.mnemonic + " " + key + " disagrees between rows");
    }
  }
}

// Each row adds its choices to the group of its operand shape, and its note may add the same
// choices under another spelling. After the rows come the one-number block moves, and last the
// sort, which must see every group.
void LoadCpu(Ttables& t) {
  const auto rows = ReadTsv(TablePath("65816.tsv"), t.problems);
  if (rows.size() != 268) t.problems.push_back("65816.tsv: expected 268 rows");
  for (const auto& row : rows) {
    std::vector<uint8_t> opcode;
    std::vector<Tbyte> bytes;
    if (!ParseHexBytes(Cell(row, "opcode"), opcode) || opcode.size() != 1 ||
        !CompileTemplate(Cell(row, "bytes"), 1, bytes)) {
      t.problems.push_back("65816.tsv: row " + Cell(row, "opcode"));
      continue;
    }
    Tchoice self;
    self.opcode = opcode[0];
    // The template's first byte is the opcode, so the rest are operand bytes.
    self.size = static_cast<int>(bytes.size()) - 1;

    std::string mnemonic, suffix, operandText;
    SplitMnemonic(Cell(row, "asar"), mnemonic, suffix, operandText);
    const Tpattern operand = CompilePattern(operandText);
    std::map<std::string, Tchoice> choices;
    ReadChoices(Cell(row, "suffixes"), self, choices, t.problems);
    // The digit choices are read apart because CpuEmit takes `none` before it looks at a number's
    // width: a `none` left beside them would hide them.
    std::map<std::string, Tchoice> digits;
    ReadChoices(Cell(row, "no_suffix"), self, digits, t.problems);
    // "none" is the row's own size; where the digits decide, they say it.
    if (!digits.empty()) choices.erase("none");
    choices.insert(digits.begin(), digits.end());

    TcpuGroup& g = CpuGroup(t, mnemonic, operand);
    g.branch = !operand.holes.empty() && operand.holes[0] == Thole::kTarget;
    // Only two-hole shapes keep the template; a template that is not empty is how CpuLay knows to
    // lay two fields.
    if (operand.holes.size() == 2) g.bytes = bytes;
    MergeChoices(g, choices, t.problems);

    // The notes' other spellings of the same bytes.
    const std::string& note = Cell(row, "note");
    std::string quoted;
    std::string after;
    // The longer form first: its `a` would read as the quoted spelling of the shorter.
    if (QuotedBefore(note, "` without `a` emits the same", quoted, after) ||
        QuotedBefore(note, "` emits the same", quoted, after)) {
      std::string mn, sfx, op;
      SplitMnemonic(quoted, mn, sfx, op);
      // The other spelling gets all the row's choices, the refused ones too. The row's own group
      // must be finished by now, since CpuGroup may move the groups.
      MergeChoices(CpuGroup(t, mn, CompilePattern(op)), choices, t.problems);
    } else if (QuotedBefore(note, "` alone emits two bytes (", quoted, after)) {
      // `brk` alone: the opcode and a zero operand byte.
      std::vector<uint8_t> two;
      const std::string listed = after.substr(0, after.find(')'));
      if (!ParseHexBytes(listed, two) || two.size() != 2 || two[0] != self.opcode || two[1] != 0) {
        t.problems.push_back("65816.tsv: note " + note);
      } else {
        // One operand byte but no hole: CpuLay takes the field as 0 when there is no value, which
        // lays the zero byte.
        Tchoice zero = self;
        zero.size = 1;
        std::string mn, sfx, op;
        SplitMnemonic(quoted, mn, sfx, op);
        MergeChoices(CpuGroup(t, mn, CompilePattern(op)), {{"none", zero}}, t.problems);
      }
    }
    // The raw branch spelling shares the LABEL one's shape: nothing to add.
  }
  // mvn/mvp also take one four-digit number as both banks, low byte first.
  std::vector<std::pair<std::string, Tchoice>> blockMoves;
  // Collected first and added after the loop, because CpuGroup may push into the very vector that
  // this loop walks.
  for (auto& [mnemonic, groups] : t.cpu) {
    for (const TcpuGroup& g : groups) {
      if (g.operand.holes.size() == 2 && g.choices.count("none")) blockMoves.emplace_back(mnemonic, g.choices.at("none"));
    }
  }
  for (auto& [mnemonic, choice] : blockMoves) {
    Tchoice both = choice;
    both.size = 2;
    // This group keeps no template, so CpuLay takes its plain path and lays the number's two low
    // bytes: $1234 gives 34 12 after the opcode.
    MergeChoices(CpuGroup(t, mnemonic, CompilePattern("$HHLL")), {{"none", both}}, t.problems);
  }
  // Shapes with more fixed text first: `($12),y` is the indirect form, not `N,y`.
  for (auto& [mnemonic, groups] : t.cpu) {
    // CpuStatement takes the first group that fits, so the order decides: `(` with `),y` has four
    // fixed characters and comes before `,y` with two. The sort is stable, so shapes of equal
    // length keep the order in which they were added.
    std::stable_sort(groups.begin(), groups.end(), [](const TcpuGroup& a, const TcpuGroup& b) {
      return a.operand.LiteralLength() > b.operand.LiteralLength();
    });
  }
}

const Ttables& Tables() {
  // Loaded once, at the first use, and shared by every later run. The language makes this
  // initialisation run once even with several threads, and afterwards the tables are only read.
  static const std::unique_ptr<Ttables> tables = [] {
    auto t = std::make_unique<Ttables>();
    LoadSuperFx(*t);
    LoadCpu(*t);
    return t;
  }();
  return *tables;
}

// ---------------------------------------------------------------- expressions

struct Tvalue {
  // ok tells of the form alone: a text with an unknown name is still an expression, with
  // unresolved set and 0 in the name's place. Callers that skip Eval must check unresolved
  // themselves.
  bool ok = true;            // the text is an expression
  int64_t value = 0;
  bool named = false;        // it uses a label or a NAME = value name
  bool unresolved = false;   // a name not known (yet)
  int hexDigits = 0;         // a lone $hex number: its digits
  std::string missing;       // the first name not found
};

// How many bytes asar takes a number to be: hex by its digits, others by value,
// names as addresses.
int Width(const Tvalue& v) {
  // `$0012` is two bytes wide for its four digits, though 18, the same value, is one; -200 is two.
  // A name counts as three whether or not it is known yet, so the width does not change between
  // the passes.
  if (v.named) return 3;
  if (v.hexDigits) return v.hexDigits <= 2 ? 1 : v.hexDigits <= 4 ? 2 : 3;
  if (v.value >= -128 && v.value <= 255) return 1;
  if (v.value >= -32768 && v.value <= 65535) return 2;
  return 3;
}

class Tassembler;

// A recursive descent reader: Sum calls Product, Product calls Unary and Unary calls Primary, each
// moving pos_ past what it read. An object serves one Evaluate, as its state is never reset, and
// it holds a view of the text, which must outlive it.
class Texpression {
 public:
  Texpression(std::string_view text, const Tassembler& a) : s_(Trim(text)), a_(a) {}
  Tvalue Evaluate();

 private:
  int64_t Sum();
  int64_t Product();
  int64_t Unary();
  int64_t Primary();
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  std::string_view s_;
  const Tassembler& a_;
  size_t pos_ = 0;
  int terms_ = 0;           // numbers and names read
  bool sawOperator_ = false;
  Tvalue v_;
};

// ---------------------------------------------------------------- the assembler

enum class Tmapping : uint8_t { kLoRom, kHiRom, kNoRom };

class Tassembler {
 public:
  // Both arguments are held by reference or view and not copied, so the source and the base must
  // outlive the object.
  Tassembler(std::string_view source, const std::vector<uint8_t>& base) : source_(source), base_(base) {}

  // Reads the source twice. Pass 1 finds the address of every label; pass 2 reads the same lines
  // with those addresses known, writes the bytes and reports the errors. This works only while
  // each statement takes the same number of bytes in both passes.
  Tassembled Run() {
    const Ttables& tables = Tables();
    Tassembled result;
    // A table problem is an error of every run, whatever its source, so a damaged table cannot
    // pass unnoticed.
    for (const std::string& p : tables.problems) result.errors.push_back("table: " + p);
    RunPass(1);
    RunPass(2);
    // Pass 1 puts its redefinition errors in before any of pass 2's, so the list must be sorted by
    // line; the stable sort keeps the order within a line.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : errors_) result.errors.push_back("line " + std::to_string(line) + ": " + text);
    if (!result.errors.empty()) {  // asar leaves the file as it was (a new one empty)
      result.bytes = base_;
      result.written.assign(base_.size(), 0);
      return result;
    }
    result.bytes = std::move(out_);
    result.written = std::move(written_);
    return result;
  }

  // For expressions: a name's value, or nullopt.
  std::optional<int64_t> Lookup(std::string_view name) const {
    std::string full(name);
    // Under the label `main`, `.loop` is looked up as `main_loop`, the name that DefineLabel
    // stores. Written out in full, `main_loop` finds the same label.
    if (!full.empty() && full[0] == '.') full = parent_ + "_" + full.substr(1);
    if (auto it = labels_.find(full); it != labels_.end()) return it->second;
    if (auto it = names_.find(full); it != names_.end()) return it->second;
    return std::nullopt;
  }
  // `-`/`+` (and `--`, `++`): the nearest such line above / below.
  std::optional<int64_t> Nameless(std::string_view mark) const {
    auto it = nameless_.find(std::string(mark));
    if (it == nameless_.end()) return std::nullopt;
    const auto& defs = it->second;
    if (mark[0] == '-') {
      for (auto d = defs.rbegin(); d != defs.rend(); ++d) {
        // A `-` at the start of the same line counts, so `- bra -` branches to itself, while a `+`
        // must stand on a later line. The lists are in line order, so the first hit from either
        // end is the nearest.
        if (d->first <= line_) return d->second;
      }
    } else {
      for (const auto& d : defs) {
        if (d.first > line_) return d.second;
      }
    }
    return std::nullopt;
  }

 private:
  void Error(const std::string& text) {
    // Pass 1 is silent: labels further down are still unknown there, and other errors would be
    // reported twice. A redefinition, which pass 1 alone looks for, goes into errors_ directly.
    if (pass_ == 2) errors_.emplace_back(line_, text);
  }

  // For statements with one reading. GsuStatement and CpuStatement evaluate without it, so that a
  // spelling tried and not chosen reports no missing label.
  Tvalue Eval(std::string_view text) {
    Tvalue v = Texpression(text, *this).Evaluate();
    if (v.ok && v.unresolved && pass_ == 2) Error("label not found: " + v.missing);
    return v;
  }

  // ---- where bytes go

  // File offset of a bus address under the mapping, or -1.
  int64_t Offset(int64_t address) const {
    const int64_t bank = (address >> 16) & 0xFF;
    const int64_t low = address & 0xFFFF;
    if (address < 0 || address > 0xFFFFFF) return -1;
    switch (mapping_) {
      case Tmapping::kNoRom:
        return address;
      case Tmapping::kLoRom:
        if (bank == 0x7E || bank == 0x7F || low < 0x8000) return -1;
        // Each bank holds 32 KiB, in its upper half: $00:8000 is offset 0 and $01:8000 is $8000.
        // Masking bit 7 of the bank makes $80:8000 offset 0 too.
        return (bank & 0x7F) * 0x8000 + (low - 0x8000);
      case Tmapping::kHiRom:
        if (bank == 0x7E || bank == 0x7F) return -1;
        // Banks with bit 6 set show all 64 KiB, the others only from $8000 on: $C0:1234 is offset
        // $1234, and $00:8000 is offset $8000.
        if ((bank & 0x40) == 0 && low < 0x8000) return -1;
        return (bank & 0x3F) * 0x10000 + low;
    }
    return -1;
  }

  // One byte on. Reaching the next bank stops a run whose bank check is on
  // (at the next byte written); with it off the addresses go on at the next
  // bank's first ROM address.
  void Advance() {
    ++offset_;
    ++romPc_;
    ++pc_;
    // The bank end is judged by romPc_ and not pc_, which `base` may have moved elsewhere. Without
    // a mapping there are no banks to end.
    if (mapping_ == Tmapping::kNoRom || (romPc_ & 0xFFFF) != 0) return;
    if (checkBankCross_) {
      // Just a mark: a run that fills a bank to its last byte is no error unless another byte
      // follows. An `org` clears it.
      pastBank_ = true;
    } else if (mapping_ == Tmapping::kLoRom) {
      // In LoROM, $00FFFF goes on to $010000, which holds no ROM, and so to $018000. The file
      // offset goes from $7FFF to $8000, which is where Offset puts $018000.
      romPc_ |= 0x8000;
      if ((pc_ & 0xFFFF) == 0) pc_ |= 0x8000;
    }
  }

  // Pass 1 moves the addresses on and writes nothing. Errors come up byte by byte, so the bytes
  // before a bank's end are already laid when the run stops.
  bool Emit(const std::vector<uint8_t>& bytes) {
    if (offset_ < 0) {
      Error("no org: nothing maps the bytes to the file");
      return false;
    }
    for (uint8_t b : bytes) {
      // Pass 1 goes on over the border, so that the labels after it still get addresses.
      if (pastBank_ && pass_ == 2) {
        Error("bank border crossed");
        stopped_ = true;  // asar stops the whole run here
        return false;
      }
      if (pass_ == 2) {
        const size_t at = static_cast<size_t>(offset_);
        if (at >= out_.size()) {
          // Both arrays grow together and keep the same length. A gap left by an `org` or a `skip`
          // is filled with zeros and stays marked as not written.
          out_.resize(at + 1, 0);
          written_.resize(at + 1, 0);
        }
        out_[at] = b;
        written_[at] = 1;
      }
      Advance();
    }
    return true;
  }

  // ---- lines

  void RunPass(int pass) {
    // Everything that statements change is set back, so that both passes begin alike. The labels,
    // names, nameless marks and errors are kept on purpose: they are what pass 1 hands to pass 2.
    pass_ = pass;
    mapping_ = Tmapping::kLoRom;
    arch65816_ = true;
    offset_ = -1;
    pc_ = romPc_ = 0;
    pastBank_ = false;
    checkBankCross_ = true;
    fillByte_ = 0;
    parent_.clear();
    // The defines are built up again line by line, so that each use sees the text set above it and
    // not the last one of pass 1.
    defines_.clear();
    stopped_ = false;
    if (pass == 2) {
      // Starts from the base, so bytes that no statement writes come out as they were.
      out_ = base_;
      written_.assign(base_.size(), 0);
    }
    std::string_view rest = source_;
    line_ = 0;
    while (!rest.empty() && !stopped_) {
      const size_t nl = rest.find('\n');
      std::string_view raw = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      ++line_;
      const size_t nul = raw.find('\0');  // a 00 byte ends the line
      if (nul != std::string_view::npos) raw = raw.substr(0, nul);
      std::string text;
      for (char c : raw) {
        if (c != '\r') text += c;
      }
      Line(text);
    }
  }

  // A semicolon inside quotes of either kind is text: `db ";" ; end` is cut at the second one. A
  // quote left open hides every semicolon after it.
  static size_t CommentStart(std::string_view s) {
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (quote) {
        if (s[i] == quote) quote = 0;
      } else if (s[i] == '"' || s[i] == '\'') {
        quote = s[i];
      } else if (s[i] == ';') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  // !name -> its text, inside quotes too; false (with an error) on a name not defined.
  bool Substitute(std::string& s) {
    // One walk from left to right; the text put in is not searched again. Defines within defines
    // still work, because Line substitutes in a value before it stores it. A `!` before any other
    // character stays as it is.
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '!' || i + 1 >= s.size()) {
        out += s[i++];
        continue;
      }
      if (s[i + 1] == '{') {
        Error("mismatched braces");
        return false;
      }
      if (!IsDefineChar(s[i + 1])) {
        out += s[i++];
        continue;
      }
      size_t j = i + 1;
      while (j < s.size() && IsDefineChar(s[j])) ++j;
      const std::string name = s.substr(i + 1, j - i - 1);
      auto it = defines_.find(name);
      if (it == defines_.end()) {
        Error("define not found: !" + name);
        return false;
      }
      out += it->second;
      i = j;
    }
    s = std::move(out);
    return true;
  }

  void Line(std::string text) {
    // Cut before the defines are put in, so a semicolon that comes from a define's text does not
    // begin a comment.
    const size_t comment = CommentStart(text);
    if (comment != std::string::npos) text.resize(comment);
    std::string_view t = Trim(text);
    if (t.empty()) return;
    // !name = value
    if (t[0] == '!' && t.size() > 1 && IsDefineChar(t[1])) {
      // A definition is seen before any substitution; otherwise setting a name for the second time
      // would replace the name itself with its old text.
      size_t j = 1;
      while (j < t.size() && IsDefineChar(t[j])) ++j;
      const std::string_view after = Trim(t.substr(j));
      if (!after.empty() && after[0] == '=') {
        std::string value(Trim(after.substr(1)));
        if (!Substitute(value)) return;
        // One pair of outer quotes is dropped, after substitution, so `!a = "x, y"` stores `x, y`.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        defines_[std::string(t.substr(1, j - 1))] = value;
        return;
      }
    }
    // Substitute rewrites the string, so the line is copied and t is set again to view the copy.
    // The statements cut from it below are copies of their own.
    std::string s(t);
    if (!Substitute(s)) return;
    t = Trim(s);
    // A label: its name and a colon, then a space before any statement.
    const size_t space = t.find_first_of(" \t");
    const std::string_view first = t.substr(0, space);
    const std::string_view after = space == std::string_view::npos ? std::string_view() : Trim(t.substr(space));
    // A first word made of nothing but `-`, or of `+` below, is a nameless label and needs no
    // colon. Labels are defined before the line's statements, so they take the address where the
    // first of them begins.
    if (!first.empty() && first.find_first_not_of('-') == std::string_view::npos) {
      DefineNameless(first);
      t = after;
    } else if (!first.empty() && first.find_first_not_of('+') == std::string_view::npos) {
      DefineNameless(first);
      t = after;
    } else if (first.size() > 1 && first.back() == ':' && first.find('"') == std::string_view::npos) {
      // A label in error drops the rest of its line.
      if (!DefineLabel(first.substr(0, first.size() - 1))) return;
      t = after;
    }
    if (t.empty()) return;
    for (const std::string& statement : SplitStatements(t)) {
      if (stopped_) return;
      Statement(Trim(statement));
    }
  }

  // ` : ` outside quotes separates statements.
  static std::vector<std::string> SplitStatements(std::string_view s) {
    std::vector<std::string> out;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (quote) {
        if (s[i] == quote) quote = 0;
      } else if (s[i] == '"' || s[i] == '\'') {
        quote = s[i];
      } else if (s.substr(i, 3) == " : ") {
        out.emplace_back(s.substr(start, i - start));
        start = i + 3;
        // With the loop's own step this passes the three characters of the separator.
        i += 2;
      }
    }
    out.emplace_back(s.substr(start));
    return out;
  }

  void DefineNameless(std::string_view mark) {
    // Recorded in pass 1 alone, since a second round would append every mark again and break the
    // line order that Nameless relies on.
    if (pass_ == 1) nameless_[std::string(mark)].emplace_back(line_, pc_);
  }

  bool DefineLabel(std::string_view name) {
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
      Error("invalid label name: " + std::string(name));
      return false;
    }
    for (char c : name) {
      if (!IsNameChar(c)) {
        Error("broken label definition: " + std::string(name));
        return false;
      }
    }
    std::string full(name);
    if (name[0] == '.') {
      // A sublabel is stored under its parent's name and leaves the parent as it is, so `.a` and
      // `.b` after `main` become `main_a` and `main_b`. A label written `main_a` is therefore the
      // same name and clashes.
      full = parent_ + "_" + full.substr(1);
    } else {
      // Set in both passes, because Lookup needs the current parent in pass 2 as well.
      parent_ = full;
    }
    if (pass_ == 1) {
      // In pass 2 every label is already known, so a repeat can be told from a first definition
      // only here.
      if (labels_.count(full) || names_.count(full)) {
        errors_.emplace_back(line_, "label redefined: " + full);
        return false;
      }
      labels_[full] = pc_;
    }
    return true;
  }

  void Statement(std::string_view s) {
    if (s.empty()) return;
    const size_t space = s.find_first_of(" \t");
    const std::string word = Lower(s.substr(0, space));
    const std::string_view args = space == std::string_view::npos ? std::string_view() : Trim(s.substr(space));

    // NAME = value
    const size_t eq = s.find('=');
    // Tested before the directives and instructions: a statement whose text left of `=` is one
    // plain name is an assignment, whatever that name is. An `=` inside an operand leaves a space
    // or a sign on the left and falls through.
    if (eq != std::string_view::npos && IsNameStart(s[0]) && s[0] != '.') {
      const std::string_view name = Trim(s.substr(0, eq));
      if (std::all_of(name.begin(), name.end(), IsNameChar)) {
        Tvalue v = Eval(s.substr(eq + 1));
        if (!v.ok) return Error("bad value: " + std::string(s));
        if (pass_ == 1 && labels_.count(std::string(name))) {
          errors_.emplace_back(line_, "label redefined: " + std::string(name));
          return;
        }
        // A name may be set again, and the last value counts from there on. The values outlast
        // pass 1, so in pass 2 a use above the first assignment sees the last value that pass 1
        // gave it.
        names_[std::string(name)] = v.value;
        return;
      }
    }

    if (word == "lorom" || word == "hirom" || word == "norom") {
      if (!args.empty()) return Error("unknown statement: " + std::string(s));
      // The file offset does not move: the next `org` is the first to use the new mapping for a
      // place in the file. The bank ends in Advance follow it at once.
      mapping_ = word == "lorom" ? Tmapping::kLoRom : word == "hirom" ? Tmapping::kHiRom : Tmapping::kNoRom;
      return;
    }
    if (word == "arch") {
      const std::string a = Lower(args);
      if (a == "65816") {
        arch65816_ = true;
      } else if (a == "superfx") {
        arch65816_ = false;
      } else {
        Error("unknown arch: " + std::string(args));
      }
      return;
    }
    if (word == "org") {
      Tvalue v = Eval(args);
      if (!v.ok) return Error("bad org: " + std::string(args));
      const int64_t offset = Offset(v.value);
      if (offset < 0) {
        // Dropping the old place makes Emit refuse the bytes that follow, which would otherwise
        // land after the previous run.
        offset_ = -1;
        return Error("address does not map to the ROM: " + std::string(args));
      }
      offset_ = offset;
      // Both addresses are set, so an `org` also ends a `base`.
      pc_ = romPc_ = v.value;
      pastBank_ = false;
      return;
    }
    if (word == "base") {
      if (Lower(args) == "off") {
        // romPc_ has moved on with every byte during the `base`, so it is already the right
        // address to return to.
        pc_ = romPc_;
        return;
      }
      Tvalue v = Eval(args);
      if (!v.ok) return Error("bad base: " + std::string(args));
      // Labels and branches count from the new address while the bytes go on at the same place in
      // the file, as for code that is copied elsewhere before it runs.
      pc_ = v.value;
      return;
    }
    if (word == "check") {
      const std::string a = Lower(args);
      if (a == "bankcross off") {
        checkBankCross_ = false;
      } else if (a == "bankcross full" || a == "bankcross on") {
        checkBankCross_ = true;
      } else {
        Error("unknown check: " + std::string(args));
      }
      return;
    }
    if (word == "fillbyte") {
      Tvalue v = Eval(args);
      if (!v.ok) return Error("bad fillbyte: " + std::string(args));
      fillByte_ = static_cast<uint8_t>(v.value);
      return;
    }
    if (word == "fill" || word == "skip") {
      Tvalue v = Eval(args);
      if (!v.ok || v.value < 0) return Error("bad count: " + std::string(args));
      if (word == "fill") {
        // `fill` writes its bytes and marks them as written; `skip` moves the addresses alone and
        // leaves the file's bytes as they are.
        Emit(std::vector<uint8_t>(static_cast<size_t>(v.value), fillByte_));
      } else {
        for (int64_t i = 0; i < v.value; ++i) Advance();
      }
      return;
    }
    if (word == "db" || word == "dw" || word == "dl" || word == "dd") {
      return Data(word == "db" ? 1 : word == "dw" ? 2 : word == "dl" ? 3 : 4, args, s);
    }
    // Instructions: one space between words, as the tables spell them.
    std::string spaced;
    // Tabs and runs of spaces become one space, since a table literal matches character by
    // character.
    for (char c : s) {
      if (IsSpace(c)) {
        if (!spaced.empty() && spaced.back() != ' ') spaced += ' ';
      } else {
        spaced += c;
      }
    }
    if (arch65816_) {
      CpuStatement(spaced);
    } else {
      GsuStatement(spaced);
    }
  }

  // ---- data

  void Data(int size, std::string_view args, std::string_view s) {
    std::vector<std::string> items;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < args.size(); ++i) {
      if (quote) {
        if (args[i] == quote) quote = 0;
      } else if (args[i] == '"' || args[i] == '\'') {
        quote = args[i];
      } else if (args[i] == ',') {
        // `db 1, 2` is taken and `db 1 ,2` is not: a space may follow the comma but not stand
        // before it.
        if (i > 0 && IsSpace(args[i - 1])) return Error("unknown statement: " + std::string(s));
        items.emplace_back(args.substr(start, i - start));
        start = i + 1;
      }
    }
    // An open single quote is left to the expression reader, which refuses the item.
    if (quote == '"') return Error("mismatched quotes");
    items.emplace_back(args.substr(start));
    std::vector<uint8_t> bytes;
    for (const std::string& raw : items) {
      const std::string_view item = Trim(raw);
      if (item.empty()) return Error("empty data item: " + std::string(s));
      if (item[0] == '"') {
        if (size != 1) return Error("text outside db: " + std::string(s));
        if (item.size() < 2 || item.back() != '"') return Error("mismatched quotes");
        const std::string_view inner = item.substr(1, item.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
          if (inner[i] == '"') {  // "" is a quote; a lone one ends the string early
            if (i + 1 < inner.size() && inner[i + 1] == '"') {
              bytes.push_back('"');
              ++i;
              continue;
            }
            return Error("mismatched quotes");
          }
          if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '\\') ++i;  // two backslashes are one
          bytes.push_back(static_cast<uint8_t>(inner[i]));
        }
        continue;
      }
      Tvalue v = Eval(item);
      if (!v.ok) return Error("bad value: " + std::string(item));
      // Low byte first, with the bytes above the item's size dropped: `db $1234` lays 34, and `dw
      // -2` lays FE FF. A name not known yet lays zeros of the same size, which keeps the
      // addresses of pass 1 right.
      for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v.value) >> (8 * i)));
    }
    // All items are laid at once, so an error in one of them leaves the whole statement out.
    Emit(bytes);
  }

  // ---- instructions

  // The hole's field: the number laid into the instruction's bytes, or nullopt after an error.
  std::optional<int64_t> Field(Thole hole, const Tvalue& v, int length, std::string_view s) {
    // Unresolved values pass the range checks, since their 0 stands for no real address; the
    // missing label is reported by the caller.
    switch (hole) {
      case Thole::kShortAddress:
        if (!v.unresolved && (v.value < 0 || v.value > 0x1FE || (v.value & 1))) {
          Error("short address must be even, $0000-$01FE: " + std::string(s));
          return std::nullopt;
        }
        // The byte holds half the address: $0010 is laid as $08, and the highest, $01FE, as $FF.
        return v.value / 2;
      case Thole::kTarget: {
        // Counted from the end of the instruction, while pc_ is still its first byte: from $8000
        // with two bytes, a target of $8010 gives $0E.
        const int64_t disp = v.value - (pc_ + length);
        if (!v.unresolved && (disp < -128 || disp > 127)) {
          Error("relative branch out of bounds: " + std::string(s));
          return std::nullopt;
        }
        return disp;
      }
      default:
        return v.value;
    }
  }

  // Builds the bytes from a template: a fixed byte as it is, else byte b.value of the hole's
  // field. With the field $1234, LL gives 34 and HH gives 12. The shift is made unsigned, so
  // negative fields come out in two's complement.
  static std::vector<uint8_t> Lay(const std::vector<Tbyte>& tmpl, const std::vector<int64_t>& fields) {
    std::vector<uint8_t> out;
    for (const Tbyte& b : tmpl) {
      if (b.hole < 0) {
        out.push_back(b.value);
      } else {
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(fields[static_cast<size_t>(b.hole)]) >> (8 * b.value)));
      }
    }
    return out;
  }

  // Does the number suit a hole that only takes small ones?
  static bool Fits(Thole hole, const Tvalue& v) {
    // A name is an address however small its value, so it goes to the wide spelling.
    if (v.named) return false;
    switch (hole) {
      case Thole::kImmByte: return v.value >= -128 && v.value <= 127;
      case Thole::kAddrByte: return v.value >= 0 && v.value <= 255;
      // Judged by width and not by value: `bra $10` is a displacement, while `bra $0010` has four
      // digits and is a target.
      case Thole::kRawBranch: return Width(v) == 1;
      default: return true;
    }
  }

  void GsuStatement(std::string_view s) {
    const Ttables& t = Tables();
    // Spellings without operands to read, the register forms among them, are found here in one
    // step. The patterns below are tried for the rest.
    if (auto fixed = t.gsuFixed.find(Lower(s)); fixed != t.gsuFixed.end()) {
      Emit(fixed->second);
      return;
    }
    const std::string word = Lower(s.substr(0, s.find_first_of(" \t")));
    auto it = t.gsu.find(word);
    struct Tcandidate {
      const TgsuForm* form;
      std::vector<Tvalue> values;
    };
    std::vector<Tcandidate> candidates;
    if (it != t.gsu.end()) {
      std::vector<std::string_view> captures;
      for (const TgsuForm& form : it->second) {
        if (!Match(form.pattern, s, captures)) continue;
        Tcandidate c{&form, {}};
        bool ok = true;
        for (std::string_view capture : captures) {
          // Evaluated without reporting: several forms may fit the text, and a missing label is to
          // be reported once, for the form chosen.
          c.values.push_back(Texpression(capture, *this).Evaluate());
          ok = ok && c.values.back().ok;
        }
        if (ok) candidates.push_back(std::move(c));
      }
    }
    if (candidates.empty()) return Error("unknown statement: " + std::string(s));
    // Two spellings of one shape (a raw displacement and a target, a byte and a
    // word): the narrow one where the number fits it.
    const Tcandidate* chosen = &candidates[0];
    if (candidates.size() > 1) {
      const Tcandidate* wide = nullptr;
      const Tcandidate* narrow = nullptr;
      for (const Tcandidate& c : candidates) {
        const Thole hole = c.form->pattern.holes.empty() ? Thole::kByte : c.form->pattern.holes[0];
        if (IsNarrow(hole)) {
          if (!narrow && Fits(hole, c.values[0])) narrow = &c;
        } else if (!wide) {
          wide = &c;
        }
      }
      // With no narrow form that fits, the wide one takes the number; if there is neither, the
      // first match stands and its Field check decides.
      chosen = narrow ? narrow : wide ? wide : chosen;
    }
    std::vector<int64_t> fields;
    const int length = static_cast<int>(chosen->form->bytes.size());
    for (size_t i = 0; i < chosen->values.size(); ++i) {
      const Tvalue& v = chosen->values[i];
      if (v.unresolved && pass_ == 2) Error("label not found: " + v.missing);
      auto field = Field(chosen->form->pattern.holes[i], v, length, s);
      if (!field) {
        for (int k = 0; k < length; ++k) Advance();  // keep the addresses after it right
        return;
      }
      fields.push_back(*field);
    }
    Emit(Lay(chosen->form->bytes, fields));
  }

  void CpuStatement(std::string_view s) {
    const Ttables& t = Tables();
    std::string mnemonic, suffix, operand;
    SplitMnemonic(s, mnemonic, suffix, operand);
    if (!suffix.empty() && suffix != ".b" && suffix != ".w" && suffix != ".l")
      return Error("unknown statement: " + std::string(s));
    // Suffixes belong to the choices and not to the mnemonic, so `lda.w` and `lda` find the same
    // groups.
    auto it = t.cpu.find(mnemonic);
    if (it == t.cpu.end()) return Error("unknown statement: " + std::string(s));
    std::vector<std::string_view> captures;
    for (const TcpuGroup& g : it->second) {
      if (!Match(g.operand, operand, captures)) continue;
      std::vector<Tvalue> values;
      bool ok = true;
      for (std::string_view capture : captures) {
        // A bracket at the start is an indirect form, never a grouped number: `jml ($1234)` is refused.
        values.push_back(Texpression(capture, *this).Evaluate());
        ok = ok && values.back().ok && capture[0] != '(' && capture[0] != '[';
      }
      // A capture that is no expression rules out this shape alone, and the next one is tried. The
      // first shape that passes is final, even if CpuEmit then refuses the operand's size.
      if (!ok) continue;
      return CpuEmit(g, suffix, values, s);
    }
    Error("unknown statement: " + std::string(s));
  }

  void CpuEmit(const TcpuGroup& g, const std::string& suffix, const std::vector<Tvalue>& values, std::string_view s) {
    // Which row: the suffix, else the digits of the number, else the only one.
    std::string key = suffix;
    if (key.empty()) {
      if (values.empty() || g.choices.count("none")) {
        key = "none";
      } else if (!values[0].named) {
        // Widths 1, 2 and 3 become the keys `2`, `4` and `6`, so `$0012` asks for the four-digit
        // choice even though its value fits one byte.
        key = std::to_string(2 * Width(values[0]));
      } else {
        // A name has no digits to tell its size. It is taken without a suffix only where all the
        // choices that are not refused come to the same opcode and size.
        const Tchoice* only = nullptr;
        bool many = false;
        for (const auto& [k, c] : g.choices) {
          if (c.refused) continue;
          if (only && (only->opcode != c.opcode || only->size != c.size)) many = true;
          if (!only) only = &c;
        }
        if (!only || many) return Error("operand size not known, write .b, .w or .l: " + std::string(s));
        return CpuLay(g, *only, values, s);
      }
    }
    auto it = g.choices.find(key);
    if (it == g.choices.end() || it->second.refused) {
      const std::string reason = it == g.choices.end() ? std::string() : it->second.reason;
      // A size that the table does not list is refused just as one that it marks refused, but
      // without a reason to show.
      return Error("refused" + (reason.empty() ? std::string() : " (" + reason + ")") + ": " + std::string(s));
    }
    CpuLay(g, it->second, values, s);
  }

  void CpuLay(const TcpuGroup& g, const Tchoice& c, const std::vector<Tvalue>& values, std::string_view s) {
    for (const Tvalue& v : values) {
      if (v.unresolved && pass_ == 2) Error("label not found: " + v.missing);
    }
    std::vector<uint8_t> bytes{c.opcode};
    const int length = 1 + c.size;
    if (!g.bytes.empty()) {  // two banks, in the order written
      std::vector<int64_t> fields;
      for (const Tvalue& v : values) fields.push_back(v.value);
      return void(Emit(Lay(g.bytes, fields)));
    }
    int64_t field = values.empty() ? 0 : values[0].value;
    // In a branch only a name is a target; a plain number is laid as the displacement itself.
    if (g.branch && values[0].named) {
      const int64_t target = values[0].value;
      field = target - (pc_ + length);
      // A one-byte displacement reaches from -128 to 127. A two-byte one wraps within the bank, so
      // it reaches the whole bank and only the bank has to be the same.
      const bool bad = c.size == 1 ? (field < -128 || field > 127) : ((target >> 16) != (pc_ >> 16));
      if (bad && !values[0].unresolved) {
        Error("relative branch out of bounds: " + std::string(s));
        // The instruction still takes up its length, so that the lines after it keep their
        // addresses and give no errors of their own.
        for (int k = 0; k < length; ++k) Advance();
        return;
      }
    }
    for (int i = 0; i < c.size; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(field) >> (8 * i)));
    Emit(bytes);
  }

  std::string_view source_;
  const std::vector<uint8_t>& base_;
  int pass_ = 1;
  int line_ = 0;
  Tmapping mapping_ = Tmapping::kLoRom;
  bool arch65816_ = true;
  int64_t offset_ = -1;  // file offset of the next byte; -1 before an org
  int64_t pc_ = 0;       // the address labels and branches use (base)
  int64_t romPc_ = 0;    // the address org set, gone on byte by byte
  // Set by Advance when the next byte would lie in another bank; Emit then refuses that byte.
  bool pastBank_ = false;
  bool checkBankCross_ = true;
  bool stopped_ = false;
  uint8_t fillByte_ = 0;
  std::string parent_;
  std::map<std::string, std::string> defines_;
  std::map<std::string, int64_t> labels_;
  std::map<std::string, int64_t> names_;
  // By mark, the lines and addresses in the order of the lines.
  std::map<std::string, std::vector<std::pair<int, int64_t>>> nameless_;
  std::vector<std::pair<int, std::string>> errors_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> written_;
};

// ---------------------------------------------------------------- expressions (body)

Tvalue Texpression::Evaluate() {
  // Needed before the test for nameless marks, which an empty text would pass too, as it holds no
  // other character.
  if (s_.empty()) {
    v_.ok = false;
    return v_;
  }
  // Tested before Sum, which would read a lone `-` as a minus sign with nothing after it.
  if (s_.find_first_not_of('-') == std::string_view::npos || s_.find_first_not_of('+') == std::string_view::npos) {
    v_.named = true;
    auto found = a_.Nameless(s_);
    if (found) {
      v_.value = *found;
    } else {
      v_.unresolved = true;
      v_.missing = std::string(s_);
    }
    return v_;
  }
  const int64_t value = Sum();
  SkipSpace();
  // Text left over, such as the `,x` in `$12,x`, means that the whole is no expression. This is
  // how a pattern whose hole took too much is turned down.
  if (pos_ != s_.size()) v_.ok = false;
  v_.value = value;
  if (terms_ != 1 || sawOperator_) v_.hexDigits = 0;  // only a lone $hex number counts its digits
  return v_;
}

int64_t Texpression::Sum() {
  // Works from the left, so 10-3-2 is 5. Product reads each term whole, which makes 2+3*4 come to
  // 14.
  int64_t value = Product();
  for (;;) {
    SkipSpace();
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
      const char op = s_[pos_++];
      sawOperator_ = true;
      const int64_t rhs = Product();
      value = op == '+' ? value + rhs : value - rhs;
    } else {
      return value;
    }
  }
}

int64_t Texpression::Product() {
  int64_t value = Unary();
  for (;;) {
    SkipSpace();
    if (pos_ < s_.size() && (s_[pos_] == '*' || s_[pos_] == '/')) {
      const char op = s_[pos_++];
      sawOperator_ = true;
      const int64_t rhs = Unary();
      if (op == '*') {
        value *= rhs;
      } else if (rhs != 0) {
        value /= rhs;
      } else {
        // Division by zero makes the text invalid instead of stopping the program; other divisions
        // drop the fraction.
        v_.ok = false;
      }
    } else {
      return value;
    }
  }
}

int64_t Texpression::Unary() {
  SkipSpace();
  if (pos_ < s_.size() && s_[pos_] == '-') {
    ++pos_;
    // Counts as an operator so that `-$12` loses its digit count and is sized by its value.
    sawOperator_ = true;
    return -Unary();
  }
  return Primary();
}

int64_t Texpression::Primary() {
  SkipSpace();
  // An opening bracket counts as a term as well, so `($12)` comes to two and is sized by its value
  // and not its digits.
  ++terms_;
  if (pos_ >= s_.size()) {
    v_.ok = false;
    return 0;
  }
  const char c = s_[pos_];
  if (c == '(') {
    ++pos_;
    const int64_t v = Sum();
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != ')') v_.ok = false;
    ++pos_;
    return v;
  }
  if (c == '$' || c == '%') {
    const int radix = c == '$' ? 16 : 2;
    size_t j = pos_ + 1;
    int64_t v = 0;
    while (j < s_.size()) {
      const int d = HexDigit(s_[j]);
      // Stops at the first character that is no digit of this radix. In `%12` that leaves the 2
      // unread, and Evaluate then refuses the text.
      if (d < 0 || d >= radix) break;
      v = v * radix + d;
      ++j;
    }
    if (j == pos_ + 1) v_.ok = false;
    if (radix == 16) v_.hexDigits = static_cast<int>(j - pos_ - 1);
    pos_ = j;
    return v;
  }
  if (std::isdigit(static_cast<unsigned char>(c))) {
    int64_t v = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) v = v * 10 + (s_[pos_++] - '0');
    if (pos_ < s_.size() && IsNameChar(s_[pos_])) v_.ok = false;  // 1st is no number
    return v;
  }
  if (c == '\'') {  // 'c': one character
    if (pos_ + 2 < s_.size() && s_[pos_ + 2] == '\'') {
      const int64_t v = static_cast<unsigned char>(s_[pos_ + 1]);
      pos_ += 3;
      return v;
    }
    v_.ok = false;
    return 0;
  }
  if (IsNameStart(c)) {
    size_t j = pos_;
    while (j < s_.size() && IsNameChar(s_[j])) ++j;
    const std::string_view name = s_.substr(pos_, j - pos_);
    pos_ = j;
    v_.named = true;
    auto found = a_.Lookup(name);
    if (found) return *found;
    // Keeps the first missing name for the message. Reading goes on with 0 in its place, so that
    // the rest of the text is still checked.
    if (!v_.unresolved) v_.missing = std::string(name);
    v_.unresolved = true;
    return 0;
  }
  v_.ok = false;
  return 0;
}

}  // namespace

// Each call has an assembler of its own, so nothing but the tables passes from one run to the
// next. The base is only read; the result holds a changed copy.
Tassembled Assemble(std::string_view source, const std::vector<uint8_t>& base) {
  return Tassembler(source, base).Run();
}

}  // namespace asar_test
