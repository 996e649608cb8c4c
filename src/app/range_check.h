// Warnings about a command-line range that lists nothing or not what was
// typed: an empty range, an end below the start, and a start or end past the
// ROM file that reads inside it as a bus address of the cartridge. The
// listing is never changed by them.
#pragma once

namespace range_check {

// Said after the range is worked out, when it is used and the ROM file was
// loaded and holds bytes (an empty file has its own warning).
void WarnAboutRange();

}  // namespace range_check
