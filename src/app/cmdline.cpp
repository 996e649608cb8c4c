#include "app/cmdline.h"

#include <array>
#include <string>

#include "io/args.h"
#include "io/console.h"
#include "io/hex.h"
#include "io/hexfmt.h"

namespace cmdline {
namespace {

struct Town_option {
  std::string_view name;
  bool takesValue;
};

// Every option of ours; the region finders' options are read where they are
// used, but the checks here must know them all.
constexpr std::array<Town_option, 14> kOwnOptions = {{
    {"-o", true},
    {"--skip-header", false},
    {"--log", true},
    {"--write-script", true},
    {"--trace", false},
    {"--info", false},
    {"--entry", true},
    {"--symbols", true},
    {"--registers", false},
    {"--write-symbols", true},
    {"--help", false},
    {"--version", false},
    {"--map", true},
    {"--asm", true},
}};

const Town_option* FindOwnOption(std::string_view text) {
  for (const Town_option& option : kOwnOptions) {
    if (option.name == text) return &option;
  }
  return nullptr;
}

void CheckOffset(std::string_view what, std::string_view text) {
  if (text.empty()) {
    console::Warning("no " + std::string(what) + " was given; it reads as 0");
    return;
  }
  std::string_view digits;
  if (!ReadsAsHexNumber(text, digits)) {
    console::Warning(std::string(what) + " \"" + std::string(text) +
                     "\" is not a hexadecimal number; it reads as 0");
    return;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 8) {
    const auto value = static_cast<uint32_t>(static_cast<uint64_t>(HexToInt(text)));
    console::Warning(std::string(what) + " \"" + std::string(text) +
                     "\" does not fit in 32 bits; it reads as " + hexfmt::HexText(value, 1));
  }
}

}  // namespace

bool ListingToStandardOutput() { return outputName == "-"; }

bool IsOwnOption(std::string_view text) { return FindOwnOption(text) != nullptr; }

bool IsOwnOptionValue(int index) {
  if (index < 2) return false;
  const Town_option* option = FindOwnOption(args::Arg(index - 1));
  return option != nullptr && option->takesValue && !IsOwnOptionValue(index - 1);
}

int FindOption(std::string_view option) {
  int found = 0;
  for (int i = 1; i <= args::Count(); ++i) {
    if (args::Arg(i) == option && !IsOwnOptionValue(i)) found = i;
  }
  return found;
}

bool ScriptOptionGiven() {
  for (int i = 0; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 's' && !IsOwnOptionValue(i)) return true;
  }
  return false;
}

int ReadOwnOptions() {
  mapName.clear();
  asmName.clear();
  for (int i = 1; i <= args::Count(); ++i) {
    if (IsOwnOptionValue(i)) continue;
    const std::string_view arg = args::Arg(i);
    const Town_option* option = FindOwnOption(arg);
    if (option == nullptr) continue;
    if (option->takesValue && (i == args::Count() || args::Arg(i + 1).empty())) {
      console::Error(std::string(arg) + " needs a value; see gsudis --help");
      return 2;
    }
    if (arg == "-o") outputName = args::Arg(i + 1);
    if (arg == "--skip-header") skipHeader = 1;
    if (arg == "--asm") asmName = args::Arg(i + 1);
    if (arg == "--map") {
      mapName = args::Arg(i + 1);
      if (mapName != "lorom" && mapName != "hirom" && mapName != "auto") {
        console::Error("--map \"" + mapName + "\" names no memory map: write lorom, hirom or auto; see gsudis --help");
        return 2;
      }
    }
  }
  return 0;
}

void WarnAboutDashArguments() {
  for (int i = 1; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() < 2 || arg[0] != '-' || IsOwnOptionValue(i) || IsOwnOption(arg)) continue;
    const char letter = arg[1];
    const bool known = letter == 'c' || letter == 'e' || letter == 's';
    // The name after -e or -s is a file name first; it only surprises where it
    // also acts as an option.
    const std::string_view before = args::Arg(i - 1);
    const bool fileName = before.size() >= 2 && before[0] == '-' && (before[1] == 'e' || before[1] == 's') &&
                          !IsOwnOption(before) && !IsOwnOptionValue(i - 1);
    std::string text = "\"";
    text.append(arg);
    if (!known && !fileName) {
      text.append("\" is not an option; it is ignored");
      console::Warning(text);
    } else if (known && arg.size() > 2) {
      text.append("\" acts as -");
      text.push_back(letter);
      text.append("; the rest (\"");
      text.append(arg.substr(2));
      text.append("\") is ignored");
      console::Warning(text);
    }
  }
}

void WarnAboutRangeArguments() {
  CheckOffset("start offset", args::Arg(2));
  const std::string_view end = args::Arg(3);
  if (!end.empty() && end[0] != '-') CheckOffset("end offset", end);
}

}  // namespace cmdline
