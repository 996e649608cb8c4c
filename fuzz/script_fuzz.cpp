// Fuzzes the script reader: the input is a script file, read through
// LoadScriptFile, then each line is given to ParseScriptKeyword again at a
// column taken from the input. Checks that every region record is one that
// the reader may make.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "description/script.h"
#include "fuzz_support.h"

namespace {

void CheckTable() {
  for (const script::Tscript_data& r : script::scriptTable) {
    switch (r.kind) {
      case 0:  // CODE, or a DATA/SNES line without its kind letter
      case 3:
        FUZZ_CHECK(r.perRow == 0 && r.mBit == 0 && r.xBit == 0);
        break;
      case 1:
      case 2:
        FUZZ_CHECK(r.perRow <= 99 && r.mBit == 0 && r.xBit == 0);
        break;
      case 5:
        FUZZ_CHECK(r.perRow == 0 && r.mBit <= 1 && r.xBit <= 1);
        break;
      default:
        FUZZ_CHECK(!"a kind that no line gives");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::WriteScratchFile("regions.txt", data, size);
  fuzzsupport::SetCommandLine({"image.rom", "0", "-s", fuzzsupport::ScratchPath("regions.txt")});
  script::scriptLoaded = 0;
  script::LoadScriptFile(4);
  const std::vector<std::string> lines = fuzzsupport::SplitLines(data, size);
  FUZZ_CHECK(script::scriptLine == lines.size() + 1);
  // One record per region line at the most, and the flag exactly when there is one.
  FUZZ_CHECK(script::scriptTable.size() <= lines.size());
  FUZZ_CHECK(script::scriptLoaded == (script::scriptTable.empty() ? 0 : 1));
  CheckTable();

  // The same lines from other columns, past the end and 0 included.
  for (size_t n = 0; n < lines.size() && n < 64; ++n) {
    const std::string& line = lines[n];
    size_t column = (line.size() * 31 + n) % (line.size() + 2);
    script::ParseScriptKeyword(column, line);
  }
  CheckTable();
  return 0;
}
