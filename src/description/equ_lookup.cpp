// The label table and its lookup. The lookup answers what a scan of the whole
// table would (the last entry of a value wins) through an index by value.
#include <cstring>
#include <vector>

#include "description/equ.h"
#include "io/hexfmt.h"

namespace equ {
namespace {

constexpr int32_t kNoLabel = -1;
// For each 16-bit value, the index in equTable of its last entry, or kNoLabel.
// On the heap, made when labels are first read, so that a run without labels
// does not touch it.
std::vector<int32_t> labelOf;
bool indexReady = false;
size_t longestLabel = 0;

}  // namespace

void ClearLabels() {
  equTable.clear();
  // Room for the usual number of labels at once, rather than copying the
  // table each time it doubles; more labels still fit.
  equTable.reserve(8192);
  labelOf.assign(0x10000, kNoLabel);
  indexReady = true;
  longestLabel = 0;
}

void AddLabel(uint16_t value, std::string label) {
  if (!indexReady) ClearLabels();
  if (label.size() > longestLabel) longestLabel = label.size();
  labelOf[value] = static_cast<int32_t>(equTable.size());
  equTable.push_back(Tequ_data{value, std::move(label)});
}

char* EquLabel(char* out, uint16_t value) {
  if (equLoaded == 1 && indexReady) {
    int32_t index = labelOf[value];
    if (index != kNoLabel) {
      const std::string& label = equTable[static_cast<size_t>(index)].label;
      std::memcpy(out, label.data(), label.size());
      return out + label.size();
    }
  }
  *out = '$';
  return hexfmt::Hex4(out + 1, value);
}

bool HasLabel(uint16_t value) { return equLoaded == 1 && indexReady && labelOf[value] != kNoLabel; }

size_t LongestLabelText() { return longestLabel > 5 ? longestLabel : 5; }

}  // namespace equ
