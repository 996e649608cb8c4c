#include "asm/equ_names.h"

#include <algorithm>
#include <string_view>

#include "description/equ.h"

namespace asar_source {
namespace {

// One flag per 16-bit value: its listing name is defined in the source.
std::vector<uint8_t> named;

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names asar reads as something else in an operand, and our own labels' forms.
bool IsReservedName(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(Lower(c));
  if (lower == "a" || lower == "x" || lower == "y" || lower == "s") return true;
  if (lower.size() >= 2 && lower[0] == 'r' &&
      std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return lower.rfind("gsu_", 0) == 0 || lower.rfind("cpu_", 0) == 0;
}

bool IsUsableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  if (!std::all_of(name.begin(), name.end(), IsNameCharacter)) return false;
  return !IsReservedName(name);
}

}  // namespace

std::vector<Tequ_definition> PrepareEquNames() {
  named.assign(0x10000, 0);
  std::vector<Tequ_definition> definitions;
  std::vector<uint8_t> seen(0x10000, 0);
  for (const equ::Tequ_data& entry : equ::equTable) {
    if (seen[entry.value] != 0) continue;
    seen[entry.value] = 1;
    char text[4096];
    if (equ::LongestLabelText() > sizeof text) continue;
    const std::string name(text, equ::EquLabel(text, entry.value));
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
