#include "asm/symbol_names.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <string_view>

#include "asm/equ_names.h"
#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace asar_source {
namespace {

// 16 bytes a name: a label file's 100,000 names are some 400 fresh pages.
struct Tspelled {
  uint32_t key;
  uint8_t length;  // of the name; 0: the name is another address's in the source
  bool used;
  const char* name;

  std::string_view Name() const { return {name, length}; }
};
static_assert(symbols::kLongestName < 255);

// By key. A name is the store's own text (held for the run), or its spelling
// for asar, kept in `rewritten`.
std::vector<Tspelled> spelled;
std::deque<std::string> rewritten;
size_t longestName = 0;

// The names spelled so far, so that the first address keeps a name: an
// open-addressing set, never more than half full, of places in `taken` (the
// first ones) and then in `spelled`, with no allocation per name (a map of
// strings took some 90 ms here for a label file of 100,000 lines).
class Tname_set {
 public:
  Tname_set(const std::vector<std::string>& taken, size_t most) : taken_(taken) {
    size_t count = 16;
    while (count < 2 * most) count *= 2;
    slots_.assign(count, 0);
  }
  // Adds the name at a place (taken's, then spelled's after them); false when
  // the set has it already.
  bool Insert(uint32_t place) {
    const std::string_view name = NameAt(place);
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = place + 1;
        return true;
      }
      if (NameAt(slots_[i] - 1) == name) return false;
    }
  }

 private:
  std::string_view NameAt(uint32_t place) const {
    return place < taken_.size() ? std::string_view(taken_[place]) : spelled[place - taken_.size()].Name();
  }
  const std::vector<std::string>& taken_;
  std::vector<uint32_t> slots_;  // a place + 1, or 0
};


bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The SuperFX addresses its RAM in 16 bits (the bank comes from RAMBR), so its
// names stand for 16-bit values; every other name for its bus address.
bool IsGsuRam(uint32_t key) { return key >= 0x700000 && key < 0x780000; }

// What a name stands for in the source, and in how many digits.
uint32_t ValueOf(uint32_t key) { return IsGsuRam(key) ? key & 0xFFFF : symbols::BusOfKey(key); }
int DigitsOf(uint32_t key) { return IsGsuRam(key) ? 4 : 6; }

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
  // Looked at in lower case, character by character: no copy of the name.
  const auto lowerAt = [name](size_t i) { return Lower(name[i]); };
  if (name.size() == 1) {
    const char c = lowerAt(0);
    if (c == 'a' || c == 'x' || c == 'y' || c == 's') return true;
  }
  // Directives and mnemonics are short and have no "_": most names need no look.
  if (name.size() <= 12 && name.find('_') == std::string_view::npos && IsAsarWord(name)) return true;
  if (name.size() >= 2 && lowerAt(0) == 'r' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  const auto isPrefix = [&](std::string_view prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (lowerAt(i) != prefix[i]) return false;
    }
    return true;
  };
  const bool labelForm = name.size() == 10 && (isPrefix("gsu_") || isPrefix("cpu_")) &&
                         std::all_of(name.begin() + 4, name.end(), [](char c) {
                           const char l = Lower(c);
                           return (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
                         });
  if (!labelForm) return false;
  if ((key & symbols::kRomKey) == 0) return true;
  const uint32_t bus = symbols::BusOfKey(key);
  return name != PlaceName("gsu_", bus) && name != PlaceName("cpu_", bus);
}

const Tspelled* Spelled(uint32_t key) {
  const auto at = std::lower_bound(spelled.begin(), spelled.end(), key,
                                   [](const Tspelled& s, uint32_t k) { return s.key < k; });
  return at != spelled.end() && at->key == key && at->length != 0 ? &*at : nullptr;
}

}  // namespace

uint32_t PrepareSymbolNames(const std::vector<std::string>& taken) {
  spelled.clear();
  rewritten.clear();
  longestName = 0;
  if (!symbols::active) return 0;
  // Each name as the store gives it, in key order, without a copy of them all.
  struct Tspelling {
    const std::vector<std::string>& taken;
    Tname_set owners;
    uint32_t rewrites = 0;
  } spelling{taken, Tname_set(taken, taken.size() + symbols::Count())};
  spelled.reserve(symbols::Count());
  for (uint32_t i = 0; i < taken.size(); ++i) spelling.owners.Insert(i);
  symbols::ForEachName(
      [](const symbols::Tsymbol& s, void* context) {
        Tspelling& at = *static_cast<Tspelling*>(context);
        std::string_view name = s.name;
        const bool changed = std::any_of(name.begin(), name.end(), [](char c) { return !IsNameCharacter(c); });
        const bool prefixed = name.empty() || (name[0] >= '0' && name[0] <= '9') || IsReserved(name, s.key);
        if (changed || prefixed) {
          ++at.rewrites;
          std::string& text = rewritten.emplace_back(prefixed ? "_" : "");
          text.append(name);
          for (char& c : text) {
            if (!IsNameCharacter(c)) c = '_';
          }
          // With its characters rewritten, a name may read as a word asar takes.
          if (!prefixed && IsReserved(text, s.key)) text.insert(0, 1, '_');
          name = text;
        }
        spelled.push_back({s.key, static_cast<uint8_t>(name.size()), false, name.data()});
        if (!at.owners.Insert(static_cast<uint32_t>(at.taken.size() + spelled.size() - 1))) spelled.back().length = 0;
        longestName = std::max<size_t>(longestName, spelled.back().length);
      },
      &spelling);
  return spelling.rewrites;
}

std::string_view LabelName(int32_t offset) {
  // The ROM's names come last in key order: none when the last is not one
  // (the registers alone).
  if (spelled.empty() || spelled.back().key < symbols::kRomKey || offset < 0) return {};
  const Tspelled* s = Spelled(symbols::kRomKey | static_cast<uint32_t>(offset));
  return s != nullptr ? s->Name() : std::string_view();
}

size_t LongestName() { return longestName; }

char* OperandName(char* out, uint32_t key, uint32_t value, uint32_t mask) {
  if (spelled.empty()) return out;
  // Most keys have no name, as the made index tells without the look-up.
  if (symbols::indexReady && !symbols::MayBeNamed(key)) return out;
  uint32_t offset = 0;
  const symbols::Tsymbol* symbol = symbols::Find(key, offset);
  if (symbol == nullptr) return out;
  Tspelled* s = const_cast<Tspelled*>(Spelled(symbol->key));
  if (s == nullptr || ((ValueOf(s->key) + offset) & mask) != value) return out;
  std::atomic_ref<bool> used(s->used);
  if (!used.load(std::memory_order_relaxed)) used.store(true, std::memory_order_relaxed);
  char* p = hexfmt::Put(out, s->name, s->length);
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
    definitions.push_back({std::string(s.Name()), ValueOf(s.key), DigitsOf(s.key)});
  }
  std::stable_sort(definitions.begin(), definitions.end(),
                   [](const Tsymbol_definition& a, const Tsymbol_definition& b) { return a.value < b.value; });
  return definitions;
}

}  // namespace asar_source
