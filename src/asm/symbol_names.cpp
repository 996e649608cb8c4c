#include "asm/symbol_names.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "asm/equ_names.h"
#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace asar_source {
namespace {

struct Tspelled {
  uint32_t key;
  std::string name;  // empty: the name is another address's in the source
  uint32_t value;    // what the name stands for in the source
  int digits;
  bool used;
};

// By key.
std::vector<Tspelled> spelled;

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The SuperFX addresses its RAM in 16 bits (the bank comes from RAMBR), so its
// names stand for 16-bit values; every other name for its bus address.
bool IsGsuRam(uint32_t key) { return key >= 0x700000 && key < 0x780000; }

// "gsu_BBAAAA" or "cpu_BBAAAA": the source's own label names.
std::string PlaceName(const char* prefix, uint32_t bus) {
  std::string name(prefix);
  name.append(hexfmt::HexText(bus >> 16, 2)).append(hexfmt::HexText(bus & 0xFFFF, 4));
  return name;
}

// Names that asar reads as something else in an operand (the registers A, X,
// Y, S and the SuperFX's rN) or at the start of a line (a directive or a
// mnemonic), and names of the form of the source's own labels that are not
// this place's.
bool IsReserved(std::string_view name, uint32_t key) {
  std::string lower;
  for (char c : name) lower.push_back(Lower(c));
  if (lower == "a" || lower == "x" || lower == "y" || lower == "s") return true;
  // Directives and mnemonics are short and have no "_": most names need no look.
  if (lower.size() <= 12 && lower.find('_') == std::string::npos && IsAsarWord(lower)) return true;
  if (lower.size() >= 2 && lower[0] == 'r' &&
      std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  const bool labelForm = lower.size() == 10 && (lower.rfind("gsu_", 0) == 0 || lower.rfind("cpu_", 0) == 0) &&
                         std::all_of(lower.begin() + 4, lower.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!labelForm) return false;
  if ((key & symbols::kRomKey) == 0) return true;
  const uint32_t bus = symbols::BusOfKey(key);
  return name != PlaceName("gsu_", bus) && name != PlaceName("cpu_", bus);
}

const Tspelled* Spelled(uint32_t key) {
  const auto at = std::lower_bound(spelled.begin(), spelled.end(), key,
                                   [](const Tspelled& s, uint32_t k) { return s.key < k; });
  return at != spelled.end() && at->key == key && !at->name.empty() ? &*at : nullptr;
}

}  // namespace

uint32_t PrepareSymbolNames(const std::vector<std::string>& taken) {
  spelled.clear();
  if (!symbols::active) return 0;
  std::unordered_map<std::string, uint32_t> owner;
  for (const std::string& name : taken) owner.emplace(name, symbols::kNoKey);
  uint32_t rewritten = 0;
  for (const symbols::Tsymbol& s : symbols::All()) {
    std::string name(s.name);
    for (char& c : name) {
      if (!IsNameCharacter(c)) c = '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || IsReserved(name, s.key)) {
      std::string prefixed(1, '_');
      prefixed += name;
      name.swap(prefixed);
    }
    if (name != s.name) ++rewritten;
    const auto [at, fresh] = owner.emplace(name, s.key);
    if (!fresh) name.clear();
    const bool gsu = IsGsuRam(s.key);
    spelled.push_back({s.key, name, gsu ? s.key & 0xFFFF : symbols::BusOfKey(s.key), gsu ? 4 : 6, false});
  }
  return rewritten;
}

const std::string* LabelName(int32_t offset) {
  if (spelled.empty() || offset < 0) return nullptr;
  const Tspelled* s = Spelled(symbols::kRomKey | static_cast<uint32_t>(offset));
  return s != nullptr ? &s->name : nullptr;
}

char* OperandName(char* out, uint32_t key, uint32_t value, uint32_t mask) {
  if (spelled.empty()) return out;
  uint32_t offset = 0;
  const symbols::Tsymbol* symbol = symbols::Find(key, offset);
  if (symbol == nullptr) return out;
  Tspelled* s = const_cast<Tspelled*>(Spelled(symbol->key));
  if (s == nullptr || ((s->value + offset) & mask) != value) return out;
  s->used = true;
  char* p = hexfmt::Put(out, s->name.data(), static_cast<uint32_t>(s->name.size()));
  if (offset == 0) return p;
  *p++ = '+';
  if (offset < 10) {
    *p++ = static_cast<char>('0' + offset);
    return p;
  }
  *p++ = '$';
  return hexfmt::HexDigits(p, offset, 1);
}

std::vector<Tsymbol_definition> UsedDefinitions(bool (*labelAt)(int32_t offset)) {
  std::vector<Tsymbol_definition> definitions;
  for (const Tspelled& s : spelled) {
    if (!s.used) continue;
    if ((s.key & symbols::kRomKey) != 0 && labelAt(static_cast<int32_t>(s.key & 0xFFFFFF))) continue;
    definitions.push_back({s.name, s.value, s.digits});
  }
  std::stable_sort(definitions.begin(), definitions.end(),
                   [](const Tsymbol_definition& a, const Tsymbol_definition& b) { return a.value < b.value; });
  return definitions;
}

}  // namespace asar_source
