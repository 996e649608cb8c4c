/*
 * Decides which of two places in the loaded image holds the internal header, by counting the
 * checks each one passes, and maps bus addresses to file offsets and back. FindInternalHeader
 * leaves its result in `found`, which the header reads, the SuperFX test and the 65816 mapping
 * consult, so it has to run before them and again after the image changes. Mapping is worked out
 * as if the ROM began at offset 0; a copier header still in the image is added or taken off at the
 * edges. PrintHeaderInfo combines these steps into a text report.
 */
#include "regions/header.h"

#include <string>
#include <string_view>

#include "io/cartmap.h"
#include "io/console.h"
#include "io/hexfmt.h"
#include "io/image.h"

namespace header {
namespace {

// Bank-0 addresses of the header's fields and vectors.
constexpr uint16_t kTitle = 0xFFC0;
constexpr int kTitleLength = 21;
constexpr uint16_t kMapMode = 0xFFD5;
constexpr uint16_t kCartridgeType = 0xFFD6;
constexpr uint16_t kRomSize = 0xFFD7;
constexpr uint16_t kRamSize = 0xFFD8;
constexpr uint16_t kVersion = 0xFFDB;
constexpr uint16_t kComplement = 0xFFDC;
constexpr uint16_t kChecksum = 0xFFDE;
constexpr uint16_t kResetVector = 0xFFFC;

// A 512-byte copier header in the image moves the LoROM candidate from $7FC0 to $81C0.
int32_t ImageOffsetOfHeader(Layout layout) {
  return CopierHeaderInImage() + (layout == Layout::kHiRom ? 0xFFC0 : 0x7FC0);
}

// Offsets outside the image read as 0, so callers need no bounds test of their own.
uint8_t ImageByte(int64_t offset) {
  return offset >= 0 && offset < image::romSize ? image::romImage[offset] : 0;
}

uint16_t ImageWord(int64_t offset) { return static_cast<uint16_t>(ImageByte(offset) | (ImageByte(offset + 1) << 8)); }

// Fields are located by their distance from kTitle: the checksum at $FFDE lies $1E bytes into
// either candidate. A candidate whose 64 bytes do not fit in the image passes nothing.
uint8_t ChecksOf(Layout layout) {
  const int32_t at = ImageOffsetOfHeader(layout);
  if (at + 0x40 > image::romSize) return 0;
  uint8_t checks = 0;
  const auto field = [at](uint16_t address) { return at + (address - kTitle); };
  // The sum is cut to 16 bits before comparing. An area filled with $00 gives 0 and one filled
  // with $FF gives $FFFE, so blank space fails this check.
  if (static_cast<uint16_t>(ImageWord(field(kChecksum)) + ImageWord(field(kComplement))) == 0xFFFF) {
    checks |= kChecksumPair;
  }
  // $20 LoROM, $21 HiROM, and their fast forms ($30, $31); the LoROM-like
  // boards of other chips ($22, $23) and the larger HiROM ($25) count too.
  const uint8_t mode = ImageByte(field(kMapMode));
  const uint8_t kind = mode & 0x0F;
  // The mask leaves out bit 4, the speed, so $20-$3F get through and the low digit decides: $35
  // counts for the HiROM candidate, $23 for the LoROM one.
  if ((mode & 0xE0) == 0x20 &&
      (layout == Layout::kLoRom ? (kind == 0 || kind == 2 || kind == 3) : (kind == 1 || kind == 5))) {
    checks |= kMapModeByte;
  }
  // An area filled with $FF passes this check with the vector $FFFF, so passing it alone is weak
  // evidence.
  if (ImageWord(field(kResetVector)) >= 0x8000) checks |= kResetInRom;
  return checks;
}

int CountOf(uint8_t checks) { return (checks & 1) + ((checks >> 1) & 1) + ((checks >> 2) & 1); }

// Checks of 5 (bits 1 and 4) give "passes 2 of 3 checks: checksum pair, reset vector; fails: map
// mode".
std::string ChecksText(uint8_t checks) {
  static constexpr std::pair<uint8_t, const char*> kNames[] = {
      {kChecksumPair, "checksum pair"}, {kMapModeByte, "map mode"}, {kResetInRom, "reset vector"}};
  std::string passed;
  std::string failed;
  for (const auto& [bit, name] : kNames) {
    std::string& list = (checks & bit) != 0 ? passed : failed;
    if (!list.empty()) list += ", ";
    list += name;
  }
  std::string text = "passes " + std::to_string(CountOf(checks)) + " of 3 checks";
  if (!passed.empty()) text += ": " + passed;
  if (!failed.empty()) text += "; fails: " + failed;
  return text;
}

std::string MapModeText(uint8_t mode) {
  std::string text;
  switch (mode & 0x0F) {
    case 0: text = "LoROM"; break;
    case 1: text = "HiROM"; break;
    case 2: text = "LoROM, S-DD1 board"; break;
    case 3: text = "LoROM, SA-1 board"; break;
    case 5: text = "ExHiROM"; break;
    default: return "unknown";
  }
  // A known low digit is not enough: $41 has set "HiROM" above but is rejected here, while $31
  // becomes "HiROM, fast".
  if ((mode & 0xE0) != 0x20) return "unknown";
  return text + ((mode & 0x10) != 0 ? ", fast" : ", slow");
}

std::string CartridgeTypeText(uint8_t type) {
  // The low digit says what the board holds; from 3 on, the high digit names its chip.
  static constexpr const char* kHolds[] = {"ROM", "ROM, RAM", "ROM, RAM, battery", "ROM, {}",
                                           "ROM, {}, RAM", "ROM, {}, RAM, battery", "ROM, {}, battery"};
  static constexpr const char* kChips[16] = {"DSP",   "SuperFX", "OBC1", "SA-1", "S-DD1", "S-RTC", nullptr, nullptr,
                                             nullptr, nullptr,   nullptr, nullptr, nullptr, nullptr, "other chip",
                                             "custom chip"};
  // A SuperFX board with RAM and battery of its own kind.
  if (type == 0x1A) return "ROM, SuperFX, RAM, battery";
  const unsigned holds = type & 0x0F;
  const char* chip = kChips[type >> 4];
  // The high digit must be 0 while no chip is present and must name a known chip otherwise: $12
  // and $73 are unknown, $15 gives "ROM, SuperFX, RAM, battery". The test on holds also keeps the
  // index into kHolds in range.
  if (holds > 6 || (holds < 3 && (type >> 4) != 0) || (holds >= 3 && chip == nullptr)) return "unknown";
  std::string text = kHolds[holds];
  if (size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, chip);
  return text;
}

// The size byte is a power of two in KiB: 9 gives 512 KiB, 11 gives 2 MiB. Zero means 1 KiB unless
// zeroIsNone is set; the limit of 20 keeps the shift within 32 bits.
std::string SizeText(uint8_t n, bool zeroIsNone) {
  if (n == 0 && zeroIsNone) return "none";
  if (n > 20) return "unknown";
  const uint32_t kib = uint32_t{1} << n;
  if (kib >= 1024 && kib % 1024 == 0) return std::to_string(kib / 1024) + " MiB";
  return std::to_string(kib) + " KiB";
}

// The sum of the bytes, as the cartridge's checksum counts them: a size that
// is no power of two reads as its largest power-of-two part followed by the
// rest repeated to the same size again.
uint32_t Sum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

// target must be a power of two no smaller than size, or the divisions below lose bytes. For 1536
// KiB and a target of 2048, the first 1024 KiB count once and the remaining 512 KiB are summed
// with a target of 1024, so they count twice.
uint32_t MirroredSum(const uint8_t* bytes, size_t size, size_t target) {
  // Without this return an empty range would reach the recursion with part 1, and size - part
  // would wrap around.
  if (size == 0) return 0;
  size_t part = 1;
  while (part * 2 <= size) part *= 2;
  if (part == size) return Sum(bytes, size) * static_cast<uint32_t>(target / size);
  const uint32_t sum = Sum(bytes, part) + MirroredSum(bytes + part, size - part, part);
  return sum * static_cast<uint32_t>(target / (2 * part));
}

void Item(std::string_view name, const std::string& value) {
  std::string line(name);
  line += ": ";
  line += value;
  console::Line(line);
}

}  // namespace

std::string Hex(uint32_t value, int digits, bool dollar) {
  const std::string text = hexfmt::HexText(value, digits);
  return dollar ? "$" + text : text;
}

std::string AddressText(uint8_t bank, uint16_t address) {
  return Hex(bank, 2, true) + ":" + Hex(address, 4);
}

int32_t CopierHeaderInImage() {
  return image::LooksHeadered() ? image::kCopierHeaderSize : 0;
}

Tinternal_header FindInternalHeader() {
  // Clearing `found` first keeps an earlier image's header from surviving when neither candidate
  // passes a check.
  found = Tinternal_header{};
  for (Layout layout : {Layout::kLoRom, Layout::kHiRom}) {
    const uint8_t checks = ChecksOf(layout);
    // LoROM wins a tie: SuperFX cartridges are laid out that way.
    if (checks != 0 && CountOf(checks) > CountOf(found.checks)) {
      found = Tinternal_header{ImageOffsetOfHeader(layout), layout, checks};
    }
  }
  return found;
}

// The vector at $FFFC is read $3C bytes after the title. Addresses below $FFC0 give 0, as does a
// missing header.
uint8_t HeaderByte(uint16_t address) {
  if (found.offset < 0 || address < kTitle) return 0;
  return ImageByte(int64_t{found.offset} + (address - kTitle));
}

// At $FFFF the second address wraps to 0, which HeaderByte reads as 0.
uint16_t HeaderWord(uint16_t address) {
  return static_cast<uint16_t>(HeaderByte(address) | (HeaderByte(static_cast<uint16_t>(address + 1)) << 8));
}

// Searches the image again, so calling this also replaces `found`.
cartmap::Tmap_kind CartridgeMap() {
  const Tinternal_header h = FindInternalHeader();
  const bool sureHiRom = h.layout == Layout::kHiRom && CountOf(h.checks) >= 2;
  return sureHiRom ? cartmap::Tmap_kind::hirom : cartmap::Tmap_kind::lorom;
}

// Tests these four types alone; the values between $15 and $1A do not count. It relies on an
// earlier FindInternalHeader.
bool HasSuperFx() {
  const uint8_t type = HeaderByte(kCartridgeType);
  return found.offset >= 0 && (type == 0x13 || type == 0x14 || type == 0x15 || type == 0x1A);
}

namespace {

// The offset (without a copier header) that the 65816 reads at a bus address
// by the found header's layout, and the end of its bank's window; -1 for an
// address that is no ROM.
int64_t CpuRomOffset(uint8_t bank, uint16_t address, int64_t& windowEnd) {
  // Dropping bit 7 makes banks $80-$FF share the rules of $00-$7F; notRam must therefore test the
  // full bank number.
  const uint8_t low = bank & 0x7F;
  int64_t start = -1;
  int64_t offset = -1;
  // Banks $7E and $7F are work RAM; their mirrors $FE and $FF are ROM.
  const bool notRam = bank < 0x7E || bank >= 0x80;
  // In this layout $C1:2345 gives offset $12345, and $01:8000 gives $18000.
  if (found.layout == Layout::kHiRom) {
    // Banks $40-$7D and $C0-$FF whole, banks $00-$3F and $80-$BF from $8000: 64 KiB a bank.
    if ((low >= 0x40 && notRam) || (low < 0x40 && address >= 0x8000)) {
      start = int64_t{low & 0x3F} << 16;
      offset = start + address;
      windowEnd = start + 0x10000;
    }
    return offset;
  }
  // Every layout but HiROM, including none found, comes here. Treating a missing header as SuperFX
  // opens banks $40-$5F as the 64 KiB view but makes banks $60-$7D no ROM.
  const bool superFx = found.offset < 0 || HasSuperFx();
  if (superFx && low >= 0x40 && low < 0x60) {
    // The SuperFX board's second view of its ROM: 64 KiB a bank, every address.
    start = int64_t{low & 0x1F} << 16;
    offset = start + address;
    windowEnd = start + 0x10000;
  } else if (address >= 0x8000 && (superFx ? low < 0x40 : notRam)) {
    // Each bank supplies 32 KiB: $81:8000 has low 1 and gives offset $8000, with its window ending
    // at $10000.
    start = int64_t{superFx ? (low & 0x3F) : low} * 0x8000;
    offset = start + (address & 0x7FFF);
    windowEnd = start + 0x8000;
  }
  return offset;
}

// A ROM offset and its window's end moved past a copier header and cut at the file's end.
Tplace InFile(int64_t offset, int64_t windowEnd) {
  const int64_t base = CopierHeaderInImage();
  offset += base;
  windowEnd += base;
  // The test follows the shift because romSize counts the copier header too. With one present,
  // $00:8000 in LoROM becomes offset $200 and its window ends at $8200, or earlier in a short
  // file.
  if (offset < base || offset >= image::romSize) return Tplace{};
  return Tplace{static_cast<int32_t>(offset),
                static_cast<int32_t>(windowEnd < image::romSize ? windowEnd : image::romSize)};
}

}  // namespace

Tplace CpuPlace(uint8_t bank, uint16_t address) {
  int64_t windowEnd = 0;
  const int64_t offset = CpuRomOffset(bank, address, windowEnd);
  // A negative offset must stop here: InFile adds the copier header's size to whatever it is
  // given.
  return offset < 0 ? Tplace{} : InFile(offset, windowEnd);
}

// The two views overlap: $02:A345 and $41:2345 both lead to offset $12345. Unlike CpuPlace this
// folds no upper banks, so $60 and above give no place.
Tplace GsuPlace(uint8_t bank, uint16_t address) {
  if (bank < 0x40) {
    const int64_t start = int64_t{bank} * 0x8000;
    return InFile(start + (address & 0x7FFF), start + 0x8000);
  }
  if (bank < 0x60) {
    const int64_t start = int64_t{bank & 0x1F} << 16;
    return InFile(start + address, start + 0x10000);
  }
  return Tplace{};
}

// The offset counts a copier header, which is taken off before mapping. Without a found header the
// LoROM map applies.
void CpuAddressOf(int32_t offset, uint8_t& bank, uint16_t& address) {
  const uint32_t bus = cartmap::OffsetToBus(offset - CopierHeaderInImage(), found.layout == Layout::kHiRom
                                                                                 ? cartmap::Tmap_kind::hirom
                                                                                 : cartmap::Tmap_kind::lorom);
  bank = static_cast<uint8_t>(bus >> 16);
  address = static_cast<uint16_t>(bus);
}

void GsuAddressOf(int32_t offset, uint8_t& bank, uint16_t& address) {
  // The SuperFX sees a LoROM image, whatever the 65816's map; banks $00-$3F.
  const uint32_t bus = cartmap::OffsetToBus(offset - CopierHeaderInImage(), cartmap::Tmap_kind::lorom);
  // The mask brings a bus address in an upper mirror down to the SuperFX's range, bank $81 to $01.
  bank = static_cast<uint8_t>((bus >> 16) & 0x3F);
  address = static_cast<uint16_t>(bus);
}

// $7F:0010 gives $10010 and $80:1FFF gives $1FFF. When the result is false, wram is left unset.
bool IsWorkRam(uint8_t bank, uint16_t address, uint32_t& wram) {
  if (bank == 0x7E || bank == 0x7F) {
    wram = (uint32_t{bank & 1u} << 16) | address;
    return true;
  }
  if ((bank & 0x7F) < 0x40 && address < 0x2000) {
    wram = address;
    return true;
  }
  return false;
}

// Meant for an address that CpuPlace could not place: this does not compare with the file's size,
// so a ROM address inside the file would also be called "outside the file".
std::string Where(uint8_t bank, uint16_t address) {
  uint32_t wram;
  if (IsWorkRam(bank, address, wram)) return "RAM";
  int64_t windowEnd;
  return CpuRomOffset(bank, address, windowEnd) >= 0 ? "outside the file" : "not ROM";
}

void PrintHeaderInfo() {
  // This call comes first because the header reads and CpuPlace below depend on `found`.
  const Tinternal_header h = FindInternalHeader();
  const int32_t copier = CopierHeaderInImage();
  Item("ROM file", std::to_string(image::romFileSize) + " bytes");
  if (image::headerSkipped == 1) {
    Item("copier header", "512 bytes, left out by --skip-header (offsets count from the byte after it)");
  } else if (copier != 0) {
    Item("copier header", "512 bytes at the start of the file (its size is 512 more than a multiple of 1 KiB); "
                          "offsets count it, --skip-header leaves it out");
  } else {
    Item("copier header", "none");
  }
  if (h.offset < 0) {
    Item("internal header", "not found (neither candidate, LoROM at file offset " +
                                hexfmt::OffsetText(ImageOffsetOfHeader(Layout::kLoRom)) + " nor HiROM at " +
                                hexfmt::OffsetText(ImageOffsetOfHeader(Layout::kHiRom)) + ", passes a check)");
    return;
  }
  Item("internal header", std::string(h.layout == Layout::kHiRom ? "HiROM" : "LoROM") + " at file offset " +
                              hexfmt::OffsetText(h.offset) + " (" + ChecksText(h.checks) + ")");
  std::string title = "\"";
  for (int i = 0; i < kTitleLength; ++i) {
    const uint8_t c = HeaderByte(static_cast<uint16_t>(kTitle + i));
    // Bytes outside printable ASCII become dots, so the title cannot send control codes to a
    // terminal.
    title.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
  Item("title", title + "\"");
  const uint8_t mode = HeaderByte(kMapMode);
  Item("map mode", Hex(mode, 2, true) + " (" + MapModeText(mode) + ")");
  const uint8_t type = HeaderByte(kCartridgeType);
  Item("cartridge type", Hex(type, 2, true) + " (" + CartridgeTypeText(type) + ")");
  Item("ROM size", Hex(HeaderByte(kRomSize), 2, true) + " (" + SizeText(HeaderByte(kRomSize), false) + ")");
  Item("RAM size", Hex(HeaderByte(kRamSize), 2, true) + " (" + SizeText(HeaderByte(kRamSize), true) + ")");
  Item("version", Hex(HeaderByte(kVersion), 2, true));
  const uint16_t checksum = HeaderWord(kChecksum);
  const uint16_t complement = HeaderWord(kComplement);
  // The addition is done in int, so the cast brings it back to 16 bits: $FFFF and $0001 show as
  // $0000.
  Item("checksum", Hex(checksum, 4, true) + ", complement " + Hex(complement, 4, true) + " (together " +
                       Hex(static_cast<uint16_t>(checksum + complement), 4, true) + ")");
  // Both sides leave out the copier header. If the file holds more than was loaded, a sum of the
  // loaded part could not be compared with the checksum.
  const int64_t romBytes = image::RomDataSize() - copier;
  if (romBytes > image::romSize - copier) {
    Item("sum of the ROM's bytes", "not made (the file is larger than the 2 MiB that are loaded)");
  } else {
    const size_t size = static_cast<size_t>(image::romSize - copier);
    // Finds the smallest power of two that holds the ROM, as MirroredSum requires; an exact power
    // of two is summed once, without repeats.
    size_t target = 1;
    while (target < size) target *= 2;
    const uint16_t sum = static_cast<uint16_t>(MirroredSum(image::romImage + copier, size, target));
    Item("sum of the ROM's bytes", Hex(sum, 4, true) + (sum == checksum ? " (matches the checksum)"
                                                                        : " (does not match the checksum)"));
  }
  for (const Tvector& vector : kVectors) {
    const uint16_t address = HeaderWord(vector.address);
    // The 65816 fetches its vectors' targets in bank 0, so a vector of $0108 is reported as RAM
    // and $8000 in LoROM as the ROM's first byte.
    const Tplace place = CpuPlace(0, address);
    Item(std::string(vector.infoName) + " vector",
         AddressText(0, address) + ", " +
             (place.offset >= 0 ? "file offset " + hexfmt::OffsetText(place.offset) : Where(0, address)));
  }
}

}  // namespace header
