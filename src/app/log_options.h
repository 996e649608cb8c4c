// The options of the regions subsystem: --log FILE takes the regions from an
// emulator's log, --write-script OUT also writes them as a script file.
#pragma once

#include "regions/log.h"

namespace log_options {

using regions::Tlog_read;

// Checks that --log and --write-script go together with each other and with
// the other options (that each has its value the command line's own check
// says); returns 0, or 2 after the usage on standard error. Called before
// anything is read, so that such a run says nothing else.
int CheckRegionOptions();

// Reads the log named after --log (argument logAt) into byteMap and says its
// warnings on standard error; false, after its error there, when the log
// cannot be used.
bool ReadLogOption(int logAt, Tlog_read& read);

// Acts on --log and --write-script wherever they stand (a later one replaces
// an earlier one). Called once the options of the listing have been read and
// the ROM loaded, or found missing (romLoaded false: then nothing is read, so
// that the run ends on its usual message). Reads the log, fills
// script::scriptTable and sets script::scriptLoaded, so that the run lists the
// regions as it lists a script's, and writes the script file. Returns 0 to go
// on, or 1 for a log that cannot be used (an error on standard error). The
// options must have passed CheckRegionOptions.
int TakeRegionOptions(bool romLoaded);

}  // namespace log_options
