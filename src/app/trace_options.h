// The options of the tracer: --trace takes the regions from following the
// code, --info prints what the ROM file says about itself, --entry adds
// starting points by hand. Both wrap the options of --log and --write-script,
// which they take along: with neither --trace nor --info, the log's own
// option functions act alone.
#pragma once
#include <string_view>

#include "regions/trace.h"

namespace trace_options {

using trace::Thand_entry;

// Checks the options before anything is read: --trace and -s together, an
// --entry that is no starting point or that no --trace or --info takes; with
// neither, the log's own checks. Fills handEntries. Returns 0, or 2 after the
// usage on standard error.
int CheckTraceOptions();

// Acts on the options once the listing's own options are read and the ROM
// loaded (romLoaded false: nothing is done, so that the run ends on its usual
// message). --trace: the regions from the trace (with a --log's opcodes as
// extra starting points), the script file written, script::scriptLoaded set.
// --info: the ROM file's items on standard output and listWanted cleared.
// Returns 0 to go on, or the exit status to end with at once. The options
// must have passed CheckTraceOptions.
int TakeTraceOptions(bool romLoaded, bool& listWanted);

// Reads an --entry value: "cpu:OFFSET", "cpu:OFFSET:mxMX" or "gsu:OFFSET",
// OFFSET bare hexadecimal and M, X each 0 or 1 (8-bit both when left out).
bool ReadEntry(std::string_view text, Thand_entry& entry);

}  // namespace trace_options
