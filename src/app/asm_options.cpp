/*
 * Turns --map and --asm into the run's memory map and the request handed to the source writer.
 * ChooseMap leaves its result in cartmap::mapKind and cartmap::imageBase, and WriteSource refuses
 * a nonzero imageBase, so the map has to be chosen first. WriteSource then gathers the regions, a
 * phrase saying where they came from, the entry points and the notes out of globals filled earlier
 * in the run, and passes them on as one request.
 */
#include "app/asm_options.h"

#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/driver.h"
#include "asm/spelling.h"
#include "asm/writer.h"
#include "description/script.h"
#include "io/args.h"
#include "io/cartmap.h"
#include "io/console.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "io/outfile.h"
#include "regions/header.h"
#include "regions/map.h"
#include "regions/regions.h"
#include "regions/trace.h"

namespace asm_options {
namespace {

// FindOption gives the last match, or 0 for none, so a repeated option yields its final value and
// a missing one an empty string.
std::string ArgAfter(std::string_view option) {
  const int at = cmdline::FindOption(option);
  return at == 0 ? std::string() : std::string(args::Arg(at + 1));
}

// The file named after the option scan's -s.
std::string ScriptName() {
  std::string name;
  // Runs to the end without stopping, so the last -s wins. Any argument starting with -s counts,
  // and the name is the argument after it.
  for (int i = 1; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 's' && !cmdline::IsOwnOptionValue(i)) {
      name = std::string(args::Arg(i + 1));
    }
  }
  return name;
}

// Vectors and start points with a negative offset lie nowhere in the file and are left out; hand
// entries are kept whatever their offset.
std::vector<asar_source::Tentry> TraceEntries() {
  std::vector<asar_source::Tentry> entries;
  if (header::found.offset >= 0) {
    for (const header::Tvector& v : header::kVectors) {
      const header::Tplace place = header::CpuPlace(0, header::HeaderWord(v.address));
      if (place.offset >= 0) entries.push_back({place.offset, std::string(v.name) + " vector"});
    }
  }
  for (const trace::Tstart_point& s : trace::startPoints) {
    if (s.offset >= 0) entries.push_back({s.offset, "SuperFX start point, set at " + hexfmt::OffsetText(s.foundAt)});
  }
  for (const trace::Thand_entry& e : trace::handEntries) {
    entries.push_back({e.offset, std::string("--entry ") + (e.processor == trace::Processor::kGsu ? "gsu:" : "cpu:") +
                                     hexfmt::OffsetText(e.offset)});
  }
  return entries;
}

}  // namespace

void ChooseMap() {
  std::string name = cmdline::mapName;
  if (name.empty() && SourceWanted()) name = "auto";
  // Set before the early return, so that a run with neither option has no map and a zero base.
  cartmap::mapKind = cartmap::Tmap_kind::none;
  cartmap::imageBase = 0;
  if (name.empty()) return;
  if (name == "hirom") {
    cartmap::mapKind = cartmap::Tmap_kind::hirom;
  } else if (name == "lorom") {
    cartmap::mapKind = cartmap::Tmap_kind::lorom;
  } else {
    cartmap::mapKind = header::CartridgeMap();
  }
  cartmap::imageBase = header::CopierHeaderInImage();
}

bool SourceWanted() { return !cmdline::asmName.empty(); }

int CheckSourceOption() {
  if (!SourceWanted()) return 0;
  if (cmdline::FindOption("-o") != 0) console::Warning("-o names a listing, which --asm does not write; it is ignored");
  return outfile::CheckOutputName("--asm", cmdline::asmName);
}

int WriteSource() {
  if (cartmap::imageBase != 0) {
    console::Error("--asm: the ROM file begins with a 512-byte copier header, which no address maps; "
                   "give --skip-header to leave it out");
    return 2;
  }
  asar_source::InitSpellings();
  asar_source::Tsource_request request;
  request.romName = std::string(args::Arg(1));
  const bool tracing = cmdline::FindOption("--trace") != 0;
  const std::string log = ArgAfter("--log");
  // The table holds the regions whichever source made them, so the options decide the wording.
  // --trace is tested before --log because a trace can use a log too.
  if (script::scriptLoaded == 1) {
    request.regions = script::scriptTable;
    if (tracing) {
      request.found = "from following the code (--trace)" + (log.empty() ? std::string() : " and the log \"" + log + "\"");
      request.entries = TraceEntries();
      request.notes = regions::regionNotes;
    } else if (!log.empty()) {
      request.found = "from the log \"" + log + "\" (--log)";
      request.notes = regions::regionNotes;
    } else {
      request.found = "from the script file \"" + ScriptName() + "\" (-s)";
    }
  } else {
    request.regions.push_back({driver::startOffset, driver::endOffset, 0, 0, 1, 1});
    request.found = "the range " + hexfmt::OffsetText(driver::startOffset) + "-" +
                    hexfmt::OffsetText(driver::endOffset) + " as SuperFX code";
  }
  for (size_t i = 0; i < request.regions.size(); ++i) {
    const script::Tscript_data& r = request.regions[i];
    // The end is exclusive: in a ROM of 0x8000 bytes, 0x7000-0x8000 passes and 0x7000-0x9000
    // warns. An empty or reversed region stays silent.
    if (r.end > image::romSize && r.start < r.end) {
      console::Warning("--asm: region " + std::to_string(i + 1) + " " + hexfmt::OffsetText(r.start) + "-" +
                       hexfmt::OffsetText(r.end) + " reaches past the end of the ROM file; only its bytes before " +
                       hexfmt::OffsetText(image::romSize) + " are written");
    }
  }
  // The regions are made: the per-byte map's storage is given back.
  regions::Tbyte_map().swap(regions::byteMap);
  // byteMap is empty from here on; the request already has its own regions, entries and notes.
  asar_source::WriteSource(cmdline::asmName, request);
  return 0;
}

}  // namespace asm_options
