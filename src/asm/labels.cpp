#include "asm/labels.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "asm/equ_names.h"
#include "asm/symbol_names.h"
#include "description/equ.h"
#include "io/cartmap.h"
#include "io/hexfmt.h"

namespace labels {

void Clear(int32_t size, int32_t codeBytes) {
  if (marks != nullptr) regions::GiveMapStorage(marks);
  marks = nullptr;
  markedSize = size > 0 ? size : 0;
  if (markedSize > 0) marks = regions::TakeClearMapStorage((static_cast<size_t>(markedSize) + 1) / 2);
  references.clear();
  // Room for a branch every 32 bytes of code without growing. No more: room
  // reserved and never touched still pushes the blocks allocated after it (the
  // listing's) out of the heap's huge page, onto fresh small pages.
  references.reserve(static_cast<size_t>(codeBytes > 0 ? codeBytes : 0) / 32);
}

namespace {

// A reference as one number that orders as (target, from): offsets are below
// 2^31, so target takes the high half and from the low half but its lowest bit,
// which says the processor.
uint64_t Key(const Treference& r) {
  return uint64_t{static_cast<uint32_t>(r.target)} << 32 | uint64_t{static_cast<uint32_t>(r.from)} << 1 |
         (r.fromGsu ? 1u : 0u);
}

Treference FromKey(uint64_t key) {
  return {static_cast<int32_t>(key >> 32), static_cast<int32_t>((key & 0xFFFFFFFFu) >> 1), (key & 1) != 0};
}

// Sorts by a byte at a time from the lowest (each pass stable), passing over
// the bytes all keys share: the targets are scattered, so a sort that compares
// mispredicts about every other branch.
void SortKeys(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> other(keys.size());
  for (unsigned shift = 0; shift < 64; shift += 8) {
    std::array<uint32_t, 257> start{};
    for (uint64_t k : keys) ++start[(k >> shift & 0xFF) + 1];
    if (std::find(start.begin() + 1, start.end(), static_cast<uint32_t>(keys.size())) != start.end()) continue;
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (uint64_t k : keys) other[start[k >> shift & 0xFF]++] = k;
    keys.swap(other);
  }
}

}  // namespace

void Finish() {
  std::vector<uint64_t> keys(references.size());
  for (size_t i = 0; i < references.size(); ++i) keys[i] = Key(references[i]);
  SortKeys(keys);
  for (size_t i = 0; i < keys.size(); ++i) references[i] = FromKey(keys[i]);
  for (const Treference& r : references) Mark(r.target, kWanted);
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

char* LabelText(char* out, int32_t offset) {
  if (NamedByEqu(offset)) return equ::EquLabel(out, static_cast<uint16_t>(cartmap::BusOf(offset)));
  // Else a name read for the place takes the made one's.
  if (const std::string* name = asar_source::LabelName(offset); name != nullptr) {
    std::memcpy(out, name->data(), name->size());
    return out + name->size();
  }
  return PlaceText(out, offset, (Flags(offset) & kGsu) != 0);
}

}  // namespace labels
