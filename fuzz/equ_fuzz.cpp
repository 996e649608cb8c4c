// Fuzzes the EQU reader: the input is an EQU file, read through LoadEquFile,
// then each line is given to ParseEquLine again at a column taken from the
// input. Checks that every label is as the reader may make it and that the
// constant-time lookup gives what a scan of the table gives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "description/equ.h"
#include "fuzz_support.h"

namespace {

// The text a scan of the whole table gives for a value: its last label, else "$XXXX".
std::string ScannedLabel(uint16_t value) {
  const std::string* found = nullptr;
  for (const equ::Tequ_data& entry : equ::equTable) {
    if (entry.value == value) found = &entry.label;
  }
  if (found != nullptr) return *found;
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "$";
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 15]);
  return text;
}

void CheckTable() {
  for (const equ::Tequ_data& entry : equ::equTable) {
    // Spaces are dropped from a label and "/" ends it; a line end never reaches it.
    FUZZ_CHECK(entry.label.find_first_of(" /\n") == std::string::npos);
  }
  // The lookup writes into a buffer of exactly the size it promises as the most.
  const size_t room = equ::LongestLabelText();
  std::unique_ptr<char[]> out(new char[room]);
  std::vector<uint16_t> values = {0x0000, 0xFFFF};
  for (size_t i = 0; i < equ::equTable.size() && i < 64; ++i) values.push_back(equ::equTable[i].value);
  for (uint16_t value : values) {
    char* end = equ::EquLabel(out.get(), value);
    FUZZ_CHECK(end >= out.get() && static_cast<size_t>(end - out.get()) <= room);
    FUZZ_CHECK(std::string(out.get(), end) == ScannedLabel(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::WriteScratchFile("labels.equ", data, size);
  fuzzsupport::SetCommandLine({"image.rom", "0", "-e", fuzzsupport::ScratchPath("labels.equ")});
  equ::equLoaded = 0;
  equ::LoadEquFile(4);
  const std::vector<std::string> lines = fuzzsupport::SplitLines(data, size);
  FUZZ_CHECK(equ::equLoaded == 1);
  FUZZ_CHECK(equ::equLine == lines.size() + 1);
  FUZZ_CHECK(equ::equTable.size() <= lines.size());
  CheckTable();

  // The same lines from other columns, past the end and 0 included.
  for (size_t n = 0; n < lines.size() && n < 64; ++n) {
    const std::string& line = lines[n];
    size_t column = (line.size() * 31 + n) % (line.size() + 2);
    equ::ParseEquLine(column, line);
  }
  CheckTable();
  return 0;
}
