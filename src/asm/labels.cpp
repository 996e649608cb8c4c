#include "asm/labels.h"

#include <algorithm>
#include <cstring>

#include "asm/symbol_names.h"
#include "io/cartmap.h"
#include "io/hexfmt.h"

namespace labels {

void Clear(int32_t size) {
  marks.clear();
  marks.resize(static_cast<size_t>(size > 0 ? size : 0), 0);
  references.clear();
}

void Finish() {
  std::sort(references.begin(), references.end(), [](const Treference& a, const Treference& b) {
    return a.target != b.target ? a.target < b.target : a.from < b.from;
  });
  for (const Treference& r : references) {
    if (r.target >= 0 && static_cast<size_t>(r.target) < marks.size()) marks[r.target] |= kReached;
  }
}

char* PlaceText(char* out, int32_t offset, bool gsu) {
  std::memcpy(out, gsu ? "gsu_" : "cpu_", 4);
  const uint32_t bus = cartmap::BusOf(offset);
  out = hexfmt::Hex2(out + 4, static_cast<uint8_t>(bus >> 16));
  return hexfmt::Hex4(out, static_cast<uint16_t>(bus));
}

char* LabelText(char* out, int32_t offset) {
  // A name read for the place takes the made one's.
  if (const std::string* name = asar_source::LabelName(offset); name != nullptr) {
    std::memcpy(out, name->data(), name->size());
    return out + name->size();
  }
  return PlaceText(out, offset, (marks[offset] & kGsuStart) != 0);
}

}  // namespace labels
