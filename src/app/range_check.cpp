/*
 * Compares the range the driver settled on with what was typed and with the ROM size, and only
 * prints warnings. WarnAboutRange looks first for a replaced end, then for an empty range, then
 * passes start and end to HintBusAddress. It reads the driver's offsets, so they must be final by
 * then.
 */
#include "app/range_check.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "io/args.h"
#include "io/cartmap.h"
#include "io/console.h"
#include "io/hex.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "regions/header.h"

namespace range_check {
namespace {

using hexfmt::OffsetText;

// A start or end past the ROM file that, read as a bus address of the
// cartridge's map, lies inside it: the user most likely typed an address from
// a debugger where a file offset belongs.
void HintBusAddress(std::string_view what, int32_t value, bool isEnd, cartmap::Tmap_kind kind) {
  const int32_t size = image::romSize;
  // The end is exclusive, so an end equal to the ROM size is valid while a start equal to it is
  // already outside.
  if (isEnd ? value <= size : value < size) return;
  const int32_t offset = cartmap::BusToOffset(static_cast<uint32_t>(value), kind);
  // An end that maps to offset 0 would leave an empty range, so it is not suggested. In LoROM, a
  // start of 818000 maps to offset 8000 and is suggested if the ROM is larger than that.
  if (offset < 0 || offset >= size || (isEnd && offset == 0)) return;
  console::Warning(std::string(what) + " " + OffsetText(value) + " lies past the end of the ROM file, but read as a " +
                   (kind == cartmap::Tmap_kind::hirom ? "HiROM" : "LoROM") +
                   " bus address it is inside it: did you mean file offset " +
                   hexfmt::HexText(static_cast<uint32_t>(offset), 4) + "?");
}

}  // namespace

void WarnAboutRange() {
  const int32_t start = driver::startOffset;
  const int32_t end = driver::endOffset;
  const std::string_view endText = args::Arg(3);
  bool explicitEnd = !endText.empty() && endText[0] != '-';
  if (explicitEnd) {
    // Keeps the low 32 bits, so a parsed FFFFFFFF becomes -1 and counts as below a start of 0.
    const auto typed = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(HexToInt(endText))));
    if (typed < start) {
      explicitEnd = false;  // what was typed is not the end
      console::Warning("end offset " + OffsetText(typed) + " is below the start offset " + OffsetText(start) +
                       "; the end of the start's 64 KiB bank, " + OffsetText(end) + ", is used instead");
    }
  }
  if (start >= end) {
    std::string text = "range " + OffsetText(start) + "-" + OffsetText(end) + " lists nothing";
    // Tests the text again rather than explicitEnd, which is also false when a typed end was
    // rejected above.
    if ((endText.empty() || endText[0] == '-') && image::romSize < 0x10000) {
      text += ": without an end offset the range stops at the end of the ROM file, whose size is " +
              OffsetText(image::romSize);
    }
    console::Warning(text);
  }
  // Any layout other than HiROM is read as LoROM.
  const cartmap::Tmap_kind kind =
      header::FindInternalHeader().layout == header::Layout::kHiRom ? cartmap::Tmap_kind::hirom
                                                                     : cartmap::Tmap_kind::lorom;
  // An empty range does not end the checks, so a bus address typed as the start can bring both
  // warnings.
  HintBusAddress("start offset", start, false, kind);
  if (explicitEnd) HintBusAddress("end offset", end, true, kind);
}

}  // namespace range_check
