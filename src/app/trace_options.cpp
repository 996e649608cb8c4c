/*
 * Turns the tracing options of the command line into regions for the listing, a script file or a
 * report on standard output. CheckTraceOptions must run first: it refuses clashing options and
 * leaves the --entry values in the shared handEntries. TakeTraceOptions then runs the trace, and
 * either prints what the tracer's shared state holds, builds the regions from it, or does both.
 * With neither --trace nor --info, both functions pass control to their counterparts in
 * log_options.
 */
#include "app/trace_options.h"

#include <string>
#include <vector>

#include "description/script.h"
#include "io/args.h"
#include "app/cmdline.h"
#include "io/console.h"
#include "io/hex.h"
#include "io/hexfmt.h"
#include "io/image.h"
#include "regions/header.h"
#include "regions/log.h"
#include "regions/map.h"
#include "app/log_options.h"
#include "regions/regions.h"

namespace trace_options {
using namespace trace;
namespace {

constexpr std::string_view kTraceUsage =
    "usage: gsudis ROM [START [END]] --trace [--log LOGFILE] [--entry cpu:OFFSET[:mxMX]|gsu:OFFSET]... "
    "[--write-script SCRIPTFILE] [-c] [-e EQUFILE]\n"
    "       gsudis ROM --info [--log LOGFILE] [--entry cpu:OFFSET[:mxMX]|gsu:OFFSET]...";

// The note for bytes that no path reached, in place of the log's own for
// bytes it never saw.
constexpr std::string_view kUnreachedNote = "no path reached these bytes";
constexpr std::string_view kUnreachedOrUnseenNote = "no path reached these bytes, and the log holds no flag for them";

using cmdline::FindOption;
using cmdline::ScriptOptionGiven;

// Returns the exit status 2 itself, so that a check can report and leave in one return statement.
int UsageError(const std::string& text) {
  console::Error(text + "\n" + std::string(kTraceUsage));
  return 2;
}

// Folds ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first text is folded: the second must already be in lower case, or nothing matches it.
bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Counts the regions as they stand at the call, so it belongs after MakeRegions.
std::string CountsLine() {
  const regions::Tregion_counts n = regions::CountRegions();
  return std::to_string(n.superFx) + " SuperFX code, " + std::to_string(n.cpu) + " 65816 code, " +
         std::to_string(n.data) + " data regions; SuperFX start points found: " + std::to_string(startPoints.size());
}

// The vectors left unused, on one line, after the header's own lines.
void PrintUnusedVectors() {
  if (unusedVectors.empty()) return;
  std::string names;
  for (const std::string& name : unusedVectors) names += (names.empty() ? "" : ", ") + name;
  console::Line("unused vectors ($0000 or $FFFF): " + names);
}

void PrintRestarts() {
  // With no store counted there is no first one either, so firstWriteBack is read only past this
  // line.
  if (counts.writeBacks == 0) return;
  console::Line("SuperFX restarts: R15 read and written back by " + std::to_string(counts.writeBacks) +
                (counts.writeBacks == 1 ? " store" : " stores") + " (first at file offset " +
                hexfmt::OffsetText(counts.firstWriteBack) + "); each stop goes on after its delay slot");
}

void PrintStartPoints() {
  // Silent only when the header names no SuperFX and the trace found no start point. A SuperFX
  // header without points gets the "none found" line, and points found without such a header are
  // still listed.
  if (!header::HasSuperFx() && startPoints.empty()) return;
  if (startPoints.empty()) {
    console::Line("SuperFX start points: none found");
    return;
  }
  for (const Tstart_point& s : startPoints) {
    console::Line("SuperFX start point: " + header::AddressText(s.bank, s.address) + ", " +
                  (s.offset >= 0 ? "file offset " + hexfmt::OffsetText(s.offset) : std::string("outside the file")) +
                  " (found at file offset " + hexfmt::OffsetText(s.foundAt) + ")");
  }
}

}  // namespace

// On false the entry may be half filled, as its fields are set while the text is read; the caller
// must drop it then. For "cpu:8000:mx01" the offset is 0x8000, M is 0 and X is 1.
bool ReadEntry(std::string_view text, Thand_entry& entry) {
  // Five characters are the least that can work: three letters, the colon and one digit. The
  // length test comes first, so text[3] exists when it is read.
  if (text.size() < 5 || text[3] != ':') return false;
  const std::string_view kind = text.substr(0, 3);
  if (SameLetters(kind, "cpu")) {
    entry.processor = Processor::kCpu;
  } else if (SameLetters(kind, "gsu")) {
    entry.processor = Processor::kGsu;
  } else {
    return false;
  }
  std::string_view rest = text.substr(4);
  const size_t colon = rest.find(':');
  uint32_t offset = 0;
  // Without a second colon the count is npos and substr takes the whole rest. The upper limit
  // keeps the cast to int32_t below from giving a negative offset.
  if (!ReadOptionHex(rest.substr(0, colon), offset) || offset > 0x7FFFFFFF) return false;
  entry.offset = static_cast<int32_t>(offset);
  entry.mBit = 1;
  entry.xBit = 1;
  if (colon == std::string_view::npos) return true;
  const std::string_view widths = rest.substr(colon + 1);
  // Widths belong to the 65816 alone, so "gsu:8000:mx01" is refused. The exact length of 4 also
  // lets the loop below index both digits.
  if (entry.processor != Processor::kCpu || widths.size() != 4 || !SameLetters(widths.substr(0, 2), "mx")) {
    return false;
  }
  for (size_t i = 2; i < 4; ++i) {
    if (widths[i] != '0' && widths[i] != '1') return false;
  }
  entry.mBit = static_cast<uint8_t>(widths[2] - '0');
  entry.xBit = static_cast<uint8_t>(widths[3] - '0');
  return true;
}

int CheckTraceOptions() {
  const bool tracing = FindOption("--trace") != 0;
  const bool info = FindOption("--info") != 0;
  // Emptied first, so that a repeated call does not add the same entries twice.
  handEntries.clear();
  for (int i = 1; i <= args::Count(); ++i) {
    if (args::Arg(i) != "--entry" || cmdline::IsOwnOptionValue(i)) continue;
    Thand_entry entry{};
    const std::string_view value = args::Arg(i + 1);
    if (!ReadEntry(value, entry)) {
      return UsageError("--entry \"" + std::string(value) +
                        "\" is no starting point: write cpu:OFFSET, cpu:OFFSET:mxMX (M and X 0 or 1) or "
                        "gsu:OFFSET, OFFSET a file offset in hexadecimal");
    }
    handEntries.push_back(entry);
  }
  if (!tracing && !info) {
    // Reached only when every --entry value could be read: a malformed one is reported before a
    // missing --trace or --info.
    if (!handEntries.empty()) return UsageError("--entry adds starting points to --trace or --info: give one of them");
    return log_options::CheckRegionOptions();
  }
  if (tracing && ScriptOptionGiven()) return UsageError("--trace and -s both give the regions: use one of them");
  // --trace with -s has already returned above, so this catches --info with --log and -s.
  if (FindOption("--log") != 0 && ScriptOptionGiven()) {
    return UsageError("--log and -s both give the regions: use one of them");
  }
  return 0;
}

int TakeTraceOptions(bool romLoaded, bool& listWanted) {
  const bool tracing = FindOption("--trace") != 0;
  const bool info = FindOption("--info") != 0;
  if (!tracing && !info) return log_options::TakeRegionOptions(romLoaded);
  if (!romLoaded) return 0;
  if (image::romSize == 0) {
    // Nothing to follow or describe: said, rather than an empty listing without a word.
    const std::string what = tracing ? "--trace has nothing to follow" : "--info has nothing to describe";
    const std::string name(args::Arg(1));
    // A romFileSize of 0 means that the file itself is empty; otherwise the skipped header was all
    // it held.
    console::Error(image::romFileSize == 0
                       ? "ROM file \"" + name + "\" is empty: " + what
                       : "ROM file \"" + name + "\" holds nothing after the 512 bytes that --skip-header leaves out: " +
                             what);
    return 1;
  }

  const int logAt = FindOption("--log");
  const int writeAt = FindOption("--write-script");
  std::string logPath;
  std::string logFormat;
  if (logAt != 0) {
    logPath = std::string(args::Arg(logAt + 1));
    regions::Tlog_read read;
    // The log is read before the header is printed or the trace runs, so a failure here ends the
    // run with no partial report.
    if (!log_options::ReadLogOption(logAt, read)) return 1;
    logFormat = read.format;
  }
  if (info) header::PrintHeaderInfo();
  TraceCode(image::romSize, logAt != 0);
  if (info) {
    PrintUnusedVectors();
    PrintStartPoints();
    PrintRestarts();
    console::Flush();
  }
  // --info without --write-script ends here even when --trace is given too: no regions are made
  // and no listing follows.
  if (info && writeAt == 0) {
    listWanted = false;
    return 0;
  }

  regions::MakeRegions(image::romSize);
  NoteOrigins();
  for (std::string& note : regions::regionNotes) {
    // Only notes equal to unseenNote are reworded; others stay. The log is mentioned only when one
    // was read.
    if (note == regions::unseenNote) note = logAt != 0 ? kUnreachedOrUnseenNote : kUnreachedNote;
  }
  script::scriptLoaded = 1;
  if (writeAt != 0) {
    std::vector<std::string> lines = {"regions of \"" + std::string(args::Arg(1)) + "\" from following the code" +
                                      (logAt != 0 ? " and the log \"" + logPath + "\"" : std::string())};
    if (logAt != 0) lines.push_back("log format: " + logFormat);
    lines.push_back(CountsLine());
    lines.push_back("correct them by hand if need be, and list again with -s");
    regions::WriteScriptFile(std::string(args::Arg(writeAt + 1)), lines);
  }
  // Reached with --info only when a script was asked for: the script is written, but the listing
  // is still left out.
  if (info) listWanted = false;
  return 0;
}

}  // namespace trace_options
