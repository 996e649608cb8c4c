#include "asm/equ_names.h"

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "gsu/gsu.h"

namespace asar_source {
namespace {

// A statement with a longer name would not fit the writer's line.
constexpr size_t kLongestName = 200;

// One flag per 16-bit value: its listing name is defined in the source.
std::vector<uint8_t> named;

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Words asar reads as a command at the start of a line: a definition line
// "org = $0020" would be read as one.
constexpr std::string_view kDirectives[] = {
    "lorom", "hirom", "norom", "exlorom", "exhirom", "sa1rom", "fullsa1rom", "sfxrom", "org", "base", "arch",
    "db", "dw", "dl", "dd", "fill", "fillbyte", "skip", "check", "incbin", "incsrc", "if", "elseif", "else",
    "endif", "while", "endwhile", "for", "endfor", "macro", "endmacro", "print", "warn", "error", "assert",
    "namespace", "pushpc", "pullpc", "pushbase", "pullbase", "table", "cleartable", "freespace", "freecode",
    "freedata", "autoclean", "padbyte", "padword", "padlong", "paddword", "pad", "warnpc", "math", "struct",
    "endstruct", "function", "bank", "optimize", "global", "spcblock", "endspcblock", "rep", "fillword",
    "filllong", "filldword", "bankcross", "undef", "include", "includefrom", "includeonce", "cleartable",
};

// A word of up to 16 characters as one key: its bytes, zero-padded, in two
// numbers, so that a name is looked up without a string made for it.
struct Tword {
  uint64_t head = 0;
  uint64_t tail = 0;
  auto operator<=>(const Tword&) const = default;
};

constexpr size_t kWordRoom = 16;

// The key of a text as it stands (lower) or in lower case; false for a text
// no key holds (longer than 16, or with a NUL, which no asar word has).
bool WordKey(std::string_view text, bool lower, Tword& key) {
  if (text.size() > kWordRoom) return false;
  char bytes[kWordRoom] = {};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return false;
    bytes[i] = lower ? Lower(text[i]) : text[i];
  }
  std::memcpy(&key.head, bytes, 8);
  std::memcpy(&key.tail, bytes + 8, 8);
  return true;
}

// The directives and the mnemonics of both processors (from the decoders'
// tables), sorted: made once, as a label file asks for every one of its names.
const std::vector<Tword>& AsarWords() {
  static const std::vector<Tword> words = [] {
    std::vector<Tword> all;
    all.reserve(std::size(kDirectives) + 5 + 4 * 256 + 256);
    const auto add = [&all](std::string_view word) {
      Tword key;
      const bool keyed = WordKey(word, false, key);
      assert(keyed);  // every directive and mnemonic is short
      // The tables hold runs of one mnemonic (one per register): kept once.
      if (keyed && (all.empty() || !(all.back() == key))) all.push_back(key);
    };
    for (std::string_view directive : kDirectives) add(directive);
    for (std::string_view word : {"move", "moves", "jml", "mvn", "mvp"}) add(word);
    for (unsigned state = 0; state < 4; ++state) {
      for (unsigned op = 0; op < 256; ++op) {
        const std::string_view text = gsu::InstructionText(static_cast<uint8_t>(state), static_cast<uint8_t>(op));
        add(text.substr(0, text.find(' ')));
      }
    }
    for (unsigned op = 0; op < 256; ++op) {
      char mnemonic[3];
      const std::string& prefix = SNES_cpu::cpuPrefix[op];
      const size_t n = std::min<size_t>(prefix.size(), 3);
      for (size_t i = 0; i < n; ++i) mnemonic[i] = Lower(prefix[i]);
      add(std::string_view(mnemonic, n));
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }();
  return words;
}

// Names asar reads as something else in an operand or at the start of a
// line, and our own labels' forms.
bool IsReservedName(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(Lower(c));
  if (lower == "a" || lower == "x" || lower == "y" || lower == "s") return true;
  if (IsAsarWord(lower)) return true;
  if (lower.size() >= 2 && lower[0] == 'r' &&
      std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return lower.rfind("gsu_", 0) == 0 || lower.rfind("cpu_", 0) == 0;
}

bool IsUsableName(std::string_view name) {
  if (name.empty() || name.size() > kLongestName || (name[0] >= '0' && name[0] <= '9')) return false;
  if (!std::all_of(name.begin(), name.end(), IsNameCharacter)) return false;
  return !IsReservedName(name);
}

}  // namespace

bool IsAsarWord(std::string_view name) {
  Tword key;
  if (!WordKey(name, true, key)) return false;
  const std::vector<Tword>& words = AsarWords();
  return std::binary_search(words.begin(), words.end(), key);
}

std::vector<Tequ_definition> PrepareEquNames() {
  std::vector<Tequ_definition> definitions;
  named.clear();
  // Without an EQU file nothing is named, and no page is touched for it.
  if (equ::equTable.empty()) return definitions;
  named.assign(0x10000, 0);
  std::vector<uint8_t> seen(0x10000, 0);
  std::vector<char> text(equ::LongestLabelText() + 8);
  for (const equ::Tequ_data& entry : equ::equTable) {
    if (seen[entry.value] != 0) continue;
    seen[entry.value] = 1;
    const std::string name(text.data(), equ::EquLabel(text.data(), entry.value));
    if (!IsUsableName(name)) continue;
    definitions.push_back({name, entry.value});
  }
  // One name for two values: neither is defined.
  std::vector<size_t> order(definitions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return definitions[a].name < definitions[b].name; });
  std::vector<uint8_t> drop(definitions.size(), 0);
  for (size_t i = 1; i < order.size(); ++i) {
    if (definitions[order[i]].name == definitions[order[i - 1]].name) drop[order[i]] = drop[order[i - 1]] = 1;
  }
  std::vector<Tequ_definition> kept;
  for (size_t i = 0; i < definitions.size(); ++i) {
    if (drop[i] != 0) continue;
    named[definitions[i].value] = 1;
    kept.push_back(definitions[i]);
  }
  return kept;
}

bool IsNamedValue(uint16_t value) { return !named.empty() && named[value] != 0; }

}  // namespace asar_source
