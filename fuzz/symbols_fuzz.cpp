// Fuzzes the symbol file readers: the first byte picks the forced format and
// the cartridge's map, the rest is the file. Checks that every name read is
// one the readers may keep, that the lookup finds each name at its own key
// and writes no more than it promises, and that the names written as a label
// file and as a symbol file read back to the same names.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "symbols/symbols.h"

namespace {

using symbols::Tformat;
using symbols::Tsymbol;

// Warnings go to standard error; the fuzzer's own report must not drown in them.
template <class F>
void Quietly(F body) {
  static const int null = ::open("/dev/null", O_WRONLY);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(null, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

bool SameNames(const std::vector<Tsymbol>& a, const std::vector<Tsymbol>& b, bool sizes) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].name != b[i].name) return false;
    if (sizes && a[i].size != b[i].size) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr Tformat kFormats[] = {Tformat::kAny, Tformat::kMlb, Tformat::kWla, Tformat::kAddress,
                                         Tformat::kDefinitions};
  const Tformat format = kFormats[(data[0] & 7) % 5];
  symbols::map = (data[0] & 8) != 0 ? cartmap::Tmap_kind::hirom : cartmap::Tmap_kind::lorom;
  symbols::romBase = (data[0] & 16) != 0 ? 0x200 : 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t lines = fuzzsupport::SplitLines(data + 1, size - 1).size();

  symbols::Clear();
  if ((data[0] & 32) != 0) symbols::AddRegisters();
  symbols::Tread_counts counts;
  Quietly([&] { counts = symbols::ReadText(text, "fuzz.txt", format); });
  FUZZ_CHECK(counts.names + counts.bad + counts.otherTypes + counts.otherSections <= lines);

  const std::vector<Tsymbol> all = symbols::All();
  std::unique_ptr<char[]> out(new char[symbols::LongestNameText() + 1]);
  for (size_t i = 0; i < all.size(); ++i) {
    const Tsymbol& s = all[i];
    FUZZ_CHECK(!s.name.empty() && s.name.size() <= symbols::kLongestName);
    FUZZ_CHECK(s.name.find_first_of(" \t\r\n:;") == std::string_view::npos);
    FUZZ_CHECK(i == 0 || all[i - 1].key < s.key);
    uint32_t offset = 1;
    const Tsymbol* found = symbols::Find(s.key, offset);
    FUZZ_CHECK(found != nullptr && found->name == s.name && offset == 0);
    if (i < 64) {
      const uint32_t inside = s.key + s.size - 1;
      char* end = symbols::NameText(out.get(), inside);
      FUZZ_CHECK(static_cast<size_t>(end - out.get()) <= symbols::LongestNameText());
    }
  }

  // The text in pieces (cut where its bytes say), as a large text is read on
  // the helpers: the same names, sizes, comments and counts.
  {
    const size_t cuts[] = {text.size() / 3, text.size() / 2 + data[0] % 7, text.size() * 2 / 3};
    std::vector<std::tuple<uint32_t, uint32_t, std::string, std::string>> whole;
    for (const Tsymbol& s : all) whole.emplace_back(s.key, s.size, std::string(s.name), std::string(s.comment));
    symbols::Clear();
    if ((data[0] & 32) != 0) symbols::AddRegisters();
    symbols::Tread_counts pieced;
    Quietly([&] { pieced = symbols::ReadTextInPieces(text, "fuzz.txt", format, cuts); });
    FUZZ_CHECK(pieced.names == counts.names && pieced.bad == counts.bad && pieced.otherTypes == counts.otherTypes &&
               pieced.otherSections == counts.otherSections);
    const std::vector<Tsymbol> again = symbols::All();
    FUZZ_CHECK(again.size() == whole.size());
    for (size_t i = 0; i < again.size() && i < whole.size(); ++i) {
      FUZZ_CHECK(std::make_tuple(again[i].key, again[i].size, std::string(again[i].name), std::string(again[i].comment)) ==
                 whole[i]);
    }
  }

  // The same lines each after a space, which the one-pass reader of label-file
  // lines leaves to the general one: the same names, sizes and comments.
  {
    // Line for line as read, CRs kept: a line's own last CR is its line end.
    std::string spaced = " ";
    for (const char c : text) {
      spaced += c;
      if (c == '\n') spaced += ' ';
    }
    std::vector<std::pair<std::string, std::string>> before;
    for (const Tsymbol& s : all) before.emplace_back(std::string(s.name), std::string(s.comment));
    const std::vector<uint32_t> keys = [&] {
      std::vector<uint32_t> k;
      for (const Tsymbol& s : all) k.push_back(s.key ^ (s.size << 1));
      return k;
    }();
    symbols::Clear();
    if ((data[0] & 32) != 0) symbols::AddRegisters();
    Quietly([&] { symbols::ReadText(spaced, "fuzz.txt", format); });
    const std::vector<Tsymbol> again = symbols::All();
    FUZZ_CHECK(again.size() == all.size());
    for (size_t i = 0; i < again.size() && i < all.size(); ++i) {
      FUZZ_CHECK((again[i].key ^ (again[i].size << 1)) == keys[i]);
      FUZZ_CHECK(again[i].name == before[i].first && again[i].comment == before[i].second);
    }
  }

  // Written and read back: the label file keeps sizes, the symbol file names.
  std::vector<Tsymbol> imported;
  for (const Tsymbol& s : all) {
    if (s.origin == symbols::Torigin::kImported) imported.push_back(s);
  }
  uint32_t mlbSkipped = 0;
  uint32_t wlaSkipped = 0;
  const std::string mlb = symbols::MlbText(imported, mlbSkipped);
  const std::string wla = symbols::WlaText(imported, wlaSkipped);
  for (const bool labelFile : {true, false}) {
    symbols::Clear();
    Quietly([&] { symbols::ReadText(labelFile ? mlb : wla, "again", labelFile ? Tformat::kMlb : Tformat::kWla); });
    const std::vector<Tsymbol> back = symbols::All();
    const uint32_t skipped = labelFile ? mlbSkipped : wlaSkipped;
    FUZZ_CHECK(back.size() + skipped == imported.size());
    if (skipped == 0) FUZZ_CHECK(SameNames(back, imported, labelFile));
  }
  symbols::Clear();
  return 0;
}
