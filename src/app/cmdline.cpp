#include "app/cmdline.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "io/args.h"
#include "io/console.h"
#include "io/crew.h"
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
constexpr Town_option kOwnOptions[] = {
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
    {"-h", false},
    {"--version", false},
    {"--map", true},
    {"--asm", true},
    {"--threads", true},
};

const Town_option* FindOwnOption(std::string_view text) {
  for (const Town_option& option : kOwnOptions) {
    if (option.name == text) return &option;
  }
  return nullptr;
}

// Edit distance with transpositions (optimal string alignment): `--tarce`
// is one step from "--trace".
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The option of ours nearest to a mistyped one, or "" when none is close:
// at most two steps, and fewer than the letters of the option's name.
std::string_view NearestOption(std::string_view typed) {
  // `--equ=labels.equ`: the name is what stands before "=".
  typed = typed.substr(0, typed.find('='));
  std::string_view best;
  size_t bestDistance = 3;
  for (const Town_option& option : kOwnOptions) {
    const size_t distance = Distance(typed, option.name);
    const size_t letters = option.name.size() - option.name.find_first_not_of('-');
    if (distance < bestDistance && distance < letters) {
      best = option.name;
      bestDistance = distance;
    }
  }
  return best;
}

// True when argument index is the file name after -e or -s, as the option
// scan reads them: a file name first, whatever it looks like.
bool IsDescriptionFileName(int index) {
  const std::string_view before = args::Arg(index - 1);
  return index >= 1 && before.size() >= 2 && before[0] == '-' && (before[1] == 'e' || before[1] == 's') &&
         !IsOwnOption(before) && !IsOwnOptionValue(index - 1);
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

std::string_view HelpOrVersion() {
  for (int i = 1; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (IsOwnOptionValue(i)) continue;
    if (arg == "-h" || arg == "--help") return "--help";
    if (arg == "--version") return "--version";
  }
  return {};
}

int CheckUnknownOptions() {
  for (int i = 1; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() <= 2 || arg[0] != '-' || arg[1] != '-') continue;
    if (IsOwnOption(arg) || IsOwnOptionValue(i) || IsDescriptionFileName(i)) continue;
    std::string text = "unknown option \"";
    text.append(arg);
    const std::string_view nearest = NearestOption(arg);
    if (nearest.empty()) {
      text.append("\"; see gsudis --help");
    } else {
      text.append("\" (did you mean ");
      text.append(nearest);
      text.append("?)");
    }
    console::Error(text);
    return 2;
  }
  return 0;
}

int ReadOwnOptions() {
  mapName.clear();
  asmName.clear();
  crew::SetThreads(0);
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
    if (arg == "--threads") {
      // A count in decimal, from 1 (everything on the run's own thread).
      const std::string_view value = args::Arg(i + 1);
      unsigned count = 0;
      bool read = value.size() <= 3;
      for (const char c : value) {
        read = read && c >= '0' && c <= '9';
        count = count * 10 + static_cast<unsigned>(c - '0');
      }
      if (!read || count < 1 || count > crew::kMostAsked) {
        console::Error("--threads \"" + std::string(value) + "\" is no count of threads: write a number from 1 to " +
                       std::to_string(crew::kMostAsked) + "; see gsudis --help");
        return 2;
      }
      crew::SetThreads(count);
    }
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

namespace {

// True when argument index begins with "-", is no option at all and no file
// name after -e or -s: an argument that nothing reads.
bool IsIgnoredDashArgument(int index) {
  const std::string_view arg = args::Arg(index);
  if (arg.size() < 2 || arg[0] != '-' || IsOwnOptionValue(index) || IsOwnOption(arg)) return false;
  const char letter = arg[1];
  return letter != 'c' && letter != 'e' && letter != 's' && !IsDescriptionFileName(index);
}

void WarnIgnored(std::string_view arg) {
  std::string text = "\"";
  text.append(arg);
  text.append("\" is not an option; it is ignored");
  console::Warning(text);
}

}  // namespace

void WarnAboutDashArguments() {
  for (int i = 1; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() < 2 || arg[0] != '-' || IsOwnOptionValue(i) || IsOwnOption(arg)) continue;
    const char letter = arg[1];
    const bool known = letter == 'c' || letter == 'e' || letter == 's';
    // The name after -e or -s is a file name first; it only surprises where it
    // also acts as an option.
    const bool fileName = IsDescriptionFileName(i);
    std::string text = "\"";
    text.append(arg);
    if (!known && !fileName) {
      // In the start's place it is read as the start when the range is used:
      // WarnAboutStartArgument says the one thing that is true of it.
      if (i == 2) continue;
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

void WarnAboutStartArgument() {
  if (IsIgnoredDashArgument(2)) WarnIgnored(args::Arg(2));
}

void WarnAboutRangeArguments() {
  CheckOffset("start offset", args::Arg(2));
  const std::string_view end = args::Arg(3);
  if (!end.empty() && end[0] != '-') CheckOffset("end offset", end);
}

}  // namespace cmdline
