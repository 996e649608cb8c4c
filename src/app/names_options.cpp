#include "app/names_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/asm_options.h"
#include "app/cmdline.h"
#include "description/script.h"
#include "io/args.h"
#include "io/console.h"
#include "io/crew.h"
#include "io/cartmap.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/outfile.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/trace.h"
#include "symbols/symbols.h"

namespace names_options {
namespace {

using cmdline::FindOption;

// Every value of a repeatable option, in command-line order.
std::vector<std::string_view> Values(std::string_view option) {
  std::vector<std::string_view> values;
  for (int i = 1; i < args::Count(); ++i) {
    if (args::Arg(i) == option && !cmdline::IsOwnOptionValue(i)) values.push_back(args::Arg(i + 1));
  }
  return values;
}

// "cpu_BBAAAA" or "gsu_BBAAAA": the name the asar source gives code at an offset.
std::string CodeName(bool superFx, int32_t offset) {
  uint8_t bank = 0;
  uint16_t address = 0;
  if (superFx) {
    header::GsuAddressOf(offset, bank, address);
  } else {
    header::CpuAddressOf(offset, bank, address);
  }
  return (superFx ? "gsu_" : "cpu_") + hexfmt::HexText(bank, 2) + hexfmt::HexText(address, 4);
}

// What the trace found: the code regions with the entry that reached them
// first, the SuperFX start points, the hand entries and the vectors' targets;
// the first name of an offset is kept. The texts are held in `texts`.
std::vector<symbols::Tsymbol> TraceNames(std::deque<std::string>& texts) {
  std::vector<symbols::Tsymbol> found;
  if (FindOption("--trace") == 0 && FindOption("--info") == 0) return found;
  auto add = [&](bool superFx, int32_t offset, const std::string& comment) {
    if (offset < 0 || offset >= 0x1000000) return;
    const std::string_view name = texts.emplace_back(CodeName(superFx, offset));
    const std::string_view note = texts.emplace_back(comment);
    found.push_back(symbols::Tsymbol{symbols::kRomKey | static_cast<uint32_t>(offset), 1, name, note,
                                     symbols::Torigin::kGenerated});
  };
  for (size_t i = 0; i < script::scriptTable.size() && i < regions::regionNotes.size(); ++i) {
    const script::Tscript_data& r = script::scriptTable[i];
    const std::string& note = regions::regionNotes[i];
    if ((r.kind == 0 || r.kind == 5) && note.find("reached first from") != std::string::npos) {
      add(r.kind == 0, r.start, note);
    }
  }
  for (const trace::Tstart_point& s : trace::startPoints) {
    add(true, s.offset, "SuperFX start point, set by the 65816 code at file offset " + hexfmt::OffsetText(s.foundAt));
  }
  for (const trace::Thand_entry& e : trace::handEntries) {
    add(e.processor == trace::Processor::kGsu, e.offset, "--entry");
  }
  if (header::found.offset >= 0) {
    for (const header::Tvector& v : header::kVectors) {
      const uint16_t address = header::HeaderWord(v.address);
      if (address >= 0x8000) add(false, header::CpuPlace(0, address).offset, std::string(v.infoName) + " vector");
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const symbols::Tsymbol& a, const symbols::Tsymbol& b) { return a.key < b.key; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const symbols::Tsymbol& a, const symbols::Tsymbol& b) { return a.key == b.key; }),
              found.end());
  return found;
}

}  // namespace

int CheckNamesOptions() {
  const int at = FindOption("--write-symbols");
  if (at == 0) return 0;
  const std::string path(args::Arg(at + 1));
  if (int status = outfile::CheckOutputName("--write-symbols", path); status != 0) return status;
  return 0;
}

namespace {

// The source for asar names the registers by default: a name changes no byte.
bool RegistersWanted() { return FindOption("--registers") != 0 || asm_options::SourceWanted(); }

}  // namespace

void ReadNamesAhead() {
  const std::vector<std::string_view> files = Values("--symbols");
  if (files.empty()) return;
  // The map and copier header that TakeNamesOptions will most likely find
  // (the cartridge's header, unread yet, decides "auto"; LoROM wins its ties).
  const cartmap::Tmap_kind map = cmdline::mapName == "hirom" ? cartmap::Tmap_kind::hirom : cartmap::Tmap_kind::lorom;
  struct stat st {};
  const bool headered = cmdline::skipHeader == 0 && ::stat(std::string(args::Arg(1)).c_str(), &st) == 0 &&
                        st.st_size % 1024 == image::kCopierHeaderSize;
  symbols::ReadAhead(files.front(), RegistersWanted(), map, headered ? image::kCopierHeaderSize : 0);
}

void DropNamesAhead() {
  symbols::WaitAhead();
  crew::Narrow();
}

int TakeNamesOptions() {
  const bool registers = RegistersWanted();
  const std::vector<std::string_view> files = Values("--symbols");
  // The run's map (--map, or auto for --asm); names need one even where the
  // listing keeps its classic columns.
  const cartmap::Tmap_kind map = cartmap::mapKind != cartmap::Tmap_kind::none ? cartmap::mapKind : header::CartridgeMap();
  const int32_t romBase = header::CopierHeaderInImage();
  // What was read ahead under these, if the guesses held; else all anew.
  const bool ahead = symbols::TakeAhead(registers, map, romBase);
  if (!ahead) symbols::Clear();
  symbols::map = map;
  symbols::romBase = romBase;
  if (registers && !ahead) symbols::AddRegisters();
  for (std::string_view file : files) {
    if (!symbols::ReadFile(file)) return 1;
  }
  if (const uint32_t clashes = symbols::Clashes(); clashes > 0) {
    console::Warning(std::to_string(clashes) +
                     (clashes == 1 ? " name replaces" : " names replace") +
                     " another name of the same address given before; the later files' names are used");
  }
  symbols::active = registers || !files.empty();
  symbols::Seal();
  // The helpers added to read a large file ahead are not the listing's.
  crew::Narrow();
  return 0;
}

void WriteNamesFile() {
  const int at = FindOption("--write-symbols");
  if (at == 0) return;
  const std::string path(args::Arg(at + 1));
  std::vector<symbols::Tsymbol> names = symbols::All();
  // The hardware's names are the emulator's own.
  std::erase_if(names, [](const symbols::Tsymbol& s) { return s.origin == symbols::Torigin::kRegister; });
  // A name read for an offset wins over the one the trace makes.
  std::deque<std::string> texts;
  const size_t read = names.size();
  const auto byKey = [](const symbols::Tsymbol& a, const symbols::Tsymbol& b) { return a.key < b.key; };
  for (const symbols::Tsymbol& s : TraceNames(texts)) {
    const auto at = std::lower_bound(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(read), s, byKey);
    if (at == names.begin() + static_cast<std::ptrdiff_t>(read) || at->key != s.key) {
      names.push_back(s);
    } else if (at->comment.empty()) {
      // A name read back from a file without comments gets the trace's again.
      at->comment = s.comment;
    }
  }
  std::inplace_merge(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(read), names.end(), byKey);
  const bool mlb = path.size() >= 4 && path.compare(path.size() - 4, 4, ".mlb") == 0;
  uint32_t skipped = 0;
  const std::string text = mlb ? symbols::MlbText(names, skipped) : symbols::WlaText(names, skipped);
  if (skipped > 0) {
    console::Warning("--write-symbols: " + std::to_string(skipped) +
                     (mlb ? " names that a label file cannot hold (a place it has no type for, a dot in "
                            "the name, or a range past its type's memory) are left out"
                          : " names of ROM that the map puts at no bus address are left out"));
  }
  outfile::WriteWholeFile(path, text, "--write-symbols \"" + path + "\"");
}

}  // namespace names_options
