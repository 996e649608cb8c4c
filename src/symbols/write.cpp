// The names as the emulators read them back. Lines end in LF alone: one of
// the readers keeps a CR as part of the name.
#include <string>

#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace symbols {
namespace {

void PutHex(std::string& text, uint32_t value, int digits) {
  char buffer[8];
  text.append(buffer, hexfmt::HexDigits(buffer, value, digits));
}

// A comment on one line: a line break is written as the two characters \n.
void PutComment(std::string& text, std::string_view comment) {
  for (char c : comment) {
    if (c == '\n') {
      text += "\\n";
    } else if (c != '\r') {
      text += c;
    }
  }
}

}  // namespace

std::string MlbText(const std::vector<Tsymbol>& names, uint32_t& skipped) {
  std::string text;
  skipped = 0;
  for (const Tsymbol& s : names) {
    const char* type = nullptr;
    if (!IsLabelName(s.name)) {
      ++skipped;
      continue;
    }
    uint32_t offset = 0;
    // The offsets the type's memory holds: a range that runs past them would
    // be refused when read back (a cartridge RAM range over 32 KiB banks, whose
    // keys run on past the SuperFX's RAM).
    uint32_t limit = 0;
    if ((s.key & kRomKey) != 0 && (s.key & 0xFFFFFF) >= static_cast<uint32_t>(romBase)) {
      type = "SnesPrgRom";
      offset = (s.key & 0xFFFFFF) - static_cast<uint32_t>(romBase);
      limit = 0x1000000 - static_cast<uint32_t>(romBase);
    } else if ((s.key & kRomKey) != 0) {
      ++skipped;
      continue;
    } else if (s.key >= 0x7E0000 && s.key <= 0x7FFFFF) {
      type = "SnesWorkRam";
      offset = s.key - 0x7E0000;
      limit = 0x20000;
    } else if (s.key < 0x10000) {
      type = "SnesRegister";
      offset = s.key;
      limit = 0x10000;
    } else if (s.key >= 0x700000 && s.key < 0x780000) {
      type = "GsuWorkRam";
      offset = s.key - 0x700000;
      limit = 0x80000;
    } else {
      ++skipped;
      continue;
    }
    if (s.size - 1 >= limit - offset) {
      ++skipped;
      continue;
    }
    text += type;
    text += ':';
    PutHex(text, offset, 1);
    if (s.size > 1) {
      text += '-';
      PutHex(text, offset + s.size - 1, 1);
    }
    text += ':';
    text += s.name;
    if (!s.comment.empty()) {
      text += ':';
      PutComment(text, s.comment);
    }
    text += '\n';
  }
  return text;
}

std::string WlaText(const std::vector<Tsymbol>& names, uint32_t& skipped) {
  std::string text = "; names written by gsudis\n[labels]\n";
  skipped = 0;
  for (const Tsymbol& s : names) {
    // ROM past the map's reach has no bus address of its own.
    if (KeyOfBus(BusOfKey(s.key)) != s.key) {
      ++skipped;
      continue;
    }
    if (!s.comment.empty()) {
      text += "; ";
      PutComment(text, s.comment);
      text += '\n';
    }
    const uint32_t bus = BusOfKey(s.key);
    PutHex(text, bus >> 16, 2);
    text += ':';
    PutHex(text, bus & 0xFFFF, 4);
    text += ' ';
    text += s.name;
    text += '\n';
  }
  return text;
}

}  // namespace symbols
