/*
 * Turns --log and --write-script into the region table that the listing walks. CheckRegionOptions
 * rejects bad combinations first; TakeRegionOptions later reads the log, builds the regions from
 * it and marks a script as loaded. That order matters, because MakeRegions works from what
 * ReadLogFile gathered and is given only the ROM size. Failures come back as a status, with their
 * message already on the console.
 */
#include "app/log_options.h"

#include <string>
#include <string_view>
#include <vector>

#include "description/script.h"
#include "io/args.h"
#include "app/cmdline.h"
#include "io/console.h"
#include "io/image.h"
#include "regions/log.h"
#include "regions/regions.h"

namespace log_options {
using namespace regions;
namespace {

constexpr std::string_view kRegionsUsage =
    "usage: gsudis ROM [START [END]] --log LOGFILE [--write-script SCRIPTFILE] [-c] [-e EQUFILE]";

using cmdline::FindOption;
using cmdline::ScriptOptionGiven;

int UsageError(std::string_view text) {
  console::Error(std::string(text) + "\n" + std::string(kRegionsUsage));
  return 2;
}

}  // namespace

int CheckRegionOptions() {
  const int logAt = FindOption("--log");
  const int writeAt = FindOption("--write-script");
  if (logAt == 0 && writeAt == 0) return 0;
  if (logAt == 0) return UsageError("--write-script writes the regions that --log or --trace finds: give one of them too");
  // Both options fill script::scriptTable, so only one of them can supply the regions of a run.
  if (ScriptOptionGiven()) return UsageError("--log and -s both give the regions: use one of them");
  return 0;
}

bool ReadLogOption(int logAt, Tlog_read& read) {
  read = ReadLogFile(std::string(args::Arg(logAt + 1)));
  // Warnings are printed before the error test, so they also appear when the log is then refused.
  for (const std::string& warning : read.warnings) console::Warning(warning);
  if (read.error.empty()) return true;
  console::Error(read.error);
  return false;
}

int TakeRegionOptions(bool romLoaded) {
  const int logAt = FindOption("--log");
  const int writeAt = FindOption("--write-script");
  if (logAt == 0 && writeAt == 0) return 0;
  if (!romLoaded) {
    // Nothing is listed; the regions still stand in for the range, whose
    // arguments are not looked at.
    script::scriptTable.clear();
    // With the table empty, the flag sends the run down its script path, which finds no regions,
    // instead of decoding from startOffset to endOffset.
    script::scriptLoaded = 1;
    return 0;
  }

  if (image::romFileSize == 0) {
    console::Error("the ROM file \"" + std::string(args::Arg(1)) + "\" is empty: there is nothing for a log to describe");
    return 1;
  }
  const std::string logPath(args::Arg(logAt + 1));
  Tlog_read read;
  if (!ReadLogOption(logAt, read)) return 1;
  MakeRegions(image::romSize);
  script::scriptLoaded = 1;
  // The script file comes after MakeRegions because its heading includes RegionCounts, which
  // describes the finished regions.
  if (writeAt != 0) {
    WriteScriptFile(std::string(args::Arg(writeAt + 1)),
                    {"regions of \"" + std::string(args::Arg(1)) + "\" from the log \"" + logPath + "\"",
                     "log format: " + read.format, RegionCounts(),
                     "a region noted \"" + std::string(unseenNote) + "\" holds bytes for which the log has no flag",
                     "correct the regions by hand if need be, and list again with -s"});
  }
  return 0;
}

}  // namespace log_options
