#include "asm/labels.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "asm/equ_names.h"
#include "asm/symbol_names.h"
#include "description/equ.h"
#include "io/cartmap.h"
#include "io/hexfmt.h"

namespace labels {
namespace {

// The entries wanted before Finish, as they come.
std::vector<int32_t> entries;

}  // namespace

void Clear(int32_t size, size_t codeBytes) {
  markedSize = size > 0 ? size : 0;
  wanted.clear();
  entries.clear();
  references.clear();
  // Room for a branch every 32 bytes of code without growing. No more: room
  // reserved and never touched still pushes the blocks allocated after it (the
  // listing's) out of the heap's huge page, onto fresh small pages.
  references.reserve(std::min(codeBytes, static_cast<size_t>(markedSize)) / 32);
}

void WantEntry(int32_t offset) {
  if (offset >= 0 && offset < markedSize) entries.push_back(offset);
}

void Finish() {
  std::sort(references.begin(), references.end(), [](const Treference& a, const Treference& b) {
    return a.target != b.target ? a.target < b.target : a.from < b.from;
  });
  std::sort(entries.begin(), entries.end());
  // The targets (in order already) and the entries, merged, each once.
  wanted.clear();
  wanted.reserve(entries.size() + references.size());
  size_t e = 0;
  const auto add = [](int32_t offset) {
    if (wanted.empty() || wanted.back().offset != offset) wanted.push_back({offset, 0, 0});
  };
  for (const Treference& r : references) {
    for (; e < entries.size() && entries[e] <= r.target; ++e) add(entries[e]);
    add(r.target);
  }
  for (; e < entries.size(); ++e) add(entries[e]);
  entries.clear();
}

Twanted* FirstFrom(int32_t offset) {
  return std::lower_bound(wanted.data(), WantedEnd(), offset,
                          [](const Twanted& w, int32_t at) { return w.offset < at; });
}

Twanted* FirstFrom(int32_t offset, Twanted* hint) {
  Twanted* const first = wanted.data();
  Twanted* const end = WantedEnd();
  if (hint == nullptr || hint < first || hint > end || (hint != first && (hint - 1)->offset >= offset)) {
    return FirstFrom(offset);
  }
  for (int i = 0; i < 8; ++i, ++hint) {
    if (hint == end || hint->offset >= offset) return hint;
  }
  return std::lower_bound(hint, end, offset, [](const Twanted& w, int32_t at) { return w.offset < at; });
}

char* PlaceText(char* out, int32_t offset, bool gsu) {
  std::memcpy(out, gsu ? "gsu_" : "cpu_", 4);
  const uint32_t bus = cartmap::BusOf(offset);
  out = hexfmt::Hex2(out + 4, static_cast<uint8_t>(bus >> 16));
  return hexfmt::Hex4(out, static_cast<uint16_t>(bus));
}

bool NamedByEqu(int32_t offset) {
  const uint32_t bus = cartmap::BusOf(offset);
  return (bus >> 16) == 0 && asar_source::IsNamedValue(static_cast<uint16_t>(bus));
}

char* LabelText(char* out, const Twanted& place) {
  const int32_t offset = place.offset;
  if (NamedByEqu(offset)) return equ::EquLabel(out, static_cast<uint16_t>(cartmap::BusOf(offset)));
  // Else a name read for the place takes the made one's.
  if (const std::string_view name = asar_source::LabelName(offset); !name.empty()) {
    std::memcpy(out, name.data(), name.size());
    return out + name.size();
  }
  return PlaceText(out, offset, (place.flags & kGsu) != 0);
}

}  // namespace labels
