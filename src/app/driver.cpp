#include "app/driver.h"

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cpu/SNES_cpu.h"
#include "description/equ.h"
#include "description/script.h"
#include "description/textfile.h"
#include "io/args.h"
#include "app/asm_options.h"
#include "app/cmdline.h"
#include "io/console.h"
#include "io/hex.h"
#include "io/image.h"
#include "io/listing.h"
#include "io/outfile.h"
#include "app/range_check.h"
#include "app/run.h"
#include "gsu/gsu.h"
#include "symbols/symbols.h"
#include "app/trace_options.h"
#include "app/names_options.h"

namespace driver {
namespace {

constexpr std::string_view kUsage =
    "gsudis " GSUDIS_VERSION " - Super NES SuperFX (GSU) and 65816 disassembler\r\n"
    "\r\n"
    "usage: gsudis ROM START [END] [-c] [-e EQUFILE] [-s SCRIPTFILE] [-o FILE] [--skip-header]\r\n"
    "       gsudis ROM [START [END]] --log LOGFILE [--write-script SCRIPTFILE] [options]\r\n"
    "       gsudis ROM [START [END]] --trace [--entry E]... [--log LOGFILE]\r\n"
    "              [--write-script SCRIPTFILE] [options]\r\n"
    "       gsudis ROM --info [--log LOGFILE] [--entry E]...\r\n"
    "       gsudis ROM [START [END] | -s SCRIPTFILE | --log LOGFILE | --trace]\r\n"
    "              --asm FILE [--map lorom|hirom|auto] [options]\r\n"
    "       gsudis -h | --help | --version\r\n"
    "\r\n"
    "  ROM    the ROM image file (at most 2 MiB are read)\r\n"
    "  START  first file offset, hexadecimal without prefix (8000 or 8000h)\r\n"
    "  END    file offset to stop before; without it the listing ends at the\r\n"
    "         end of START's 64 KiB bank (bank + FFFF) or of a smaller ROM\r\n"
    "  -c     also write every listing line to standard output\r\n"
    "  -e     EQU file: lines 'VALUE = NAME' ($hex or decimal); SuperFX\r\n"
    "         lms/sms/lm/sm operands print as NAME\r\n"
    "  -s     script file: lines that replace the range with regions\r\n"
    "           CODE START END          SuperFX code\r\n"
    "           SNES mxMX START END     65816 code, M and X bits 0 or 1\r\n"
    "           DATA bN START END       byte rows, N items a row (default 16)\r\n"
    "           DATA wN START END       word rows\r\n"
    "           DATA a START END        text rows\r\n"
    "         numbers are hexadecimal; '/' starts a comment line\r\n"
    "  -o FILE        write the listing to FILE; '-o -' to standard output only\r\n"
    "  --skip-header  leave out the ROM file's first 512 bytes (a copier header)\r\n"
    "  --threads N    use at most N threads (1 to 64): with 2, one more writes\r\n"
    "                 the listing; with more, the rest make its lines (or the\r\n"
    "                 source's) in parts; the output is the same for every N\r\n"
    "                 (default: 6, or as many as the processors where they are 4\r\n"
    "                 or 5, 2 with 2 or 3, 1 with one; and the first large\r\n"
    "                 --symbols file is read on up to 8 more while the ROM loads)\r\n"
    "  -h, --help     this text; --version: the version (anywhere on the line)\r\n"
    "\r\n"
    "Finding the regions without a script:\r\n"
    "  --log LOGFILE  take the regions from an emulator's log of what ran (Mesen2\r\n"
    "                 .cdl, bsnes-plus NAME-usage.bin): SuperFX code, 65816 code at\r\n"
    "                 the widths it ran with, the rest byte rows; not with -s\r\n"
    "  --trace        follow the code from the cartridge's vectors and the SuperFX\r\n"
    "                 start points its 65816 code writes to R15, and list the\r\n"
    "                 regions found; not with -s; with --log, the log's opcodes\r\n"
    "                 are extra starting points\r\n"
    "  --entry E      a starting point for --trace and --info, repeatable:\r\n"
    "                 cpu:OFFSET, cpu:OFFSET:mxMX (M, X 0 or 1; 8-bit both when\r\n"
    "                 left out) or gsu:OFFSET; OFFSET in hexadecimal, written\r\n"
    "                 2AF, 2AFh, $2AF or 0x2AF\r\n"
    "  --write-script SCRIPTFILE  also write the regions of --log or --trace as a\r\n"
    "                 script file, to correct by hand and list again with -s\r\n"
    "  --info         print the ROM file's header, vectors and SuperFX start\r\n"
    "                 points, one item a line; no listing\r\n"
    "\r\n"
    "Addresses and source for asar:\r\n"
    "  --map M        show the listing's address column and the branch targets\r\n"
    "                 as the cartridge's bus addresses: M is lorom, hirom or auto\r\n"
    "                 (by the internal header; LoROM when it is not sure)\r\n"
    "  --asm FILE     write asar source of the regions (the range as SuperFX\r\n"
    "                 code, -s, --log or --trace) instead of the listing, '-' for\r\n"
    "                 standard output: labels where code reaches code, a comment\r\n"
    "                 with each line's address and bytes; assembled with asar it\r\n"
    "                 writes exactly the regions' bytes (--map auto unless given)\r\n"
    "\r\n"
    "Names from and for your emulator:\r\n"
    "  --symbols FILE read names of addresses, repeatable (later files win): a\r\n"
    "                 Mesen2 .mlb, a WLA-DX symbol file, 'ADDRESS NAME' lines,\r\n"
    "                 or 'NAME = $VALUE' / 'NAME equ' / 'constant NAME()'\r\n"
    "                 definitions; 65816 absolute and long operands and branch\r\n"
    "                 targets, and SuperFX RAM operands, print as their names.\r\n"
    "                 mlb:FILE, wla:FILE, bass:FILE or defs:FILE force a format\r\n"
    "  --registers    name the S-PPU, S-CPU, DMA and SuperFX registers\r\n"
    "                 (STA INIDISP, STX GSU_R15, GSU_R15+1 for the high byte);\r\n"
    "                 always on with --asm, whose source defines the names used\r\n"
    "  --write-symbols FILE  write the names known at the end of the run (read,\r\n"
    "                 and what --trace found) as a Mesen2 label file for a name\r\n"
    "                 ending in .mlb, else as a WLA-DX symbol file\r\n"
    "\r\n"
    "The listing is written to dis_START.asm (dis_wscript.asm with -s, --log or\r\n"
    "--trace), ending in _equ.asm with -e, in the working directory, unless -o\r\n"
    "names it. An output replaces a regular file whole, or writes through a\r\n"
    "device, FIFO or stream in place; a symbolic link's target is replaced; an\r\n"
    "output that names an input of the run is refused.\r\n"
    "Lines that begin with 'warning:' or 'error:' go to standard error; with\r\n"
    "'-o -' so do the messages about the ROM, EQU and script files.\r\n"
    "Exit status: 0 done; 1 a file not read or written (ROM, EQU, script, log,\r\n"
    "symbols file, an output) or the listing full; 2 command line unusable\r\n"
    "(unknown option, missing value, an output naming an input, options that do\r\n"
    "not go together).\r\n";

// A standard stream that the program was started without is held by a
// read-only /dev/null, so that no file the program opens takes its number:
// the echo would land in the listing. Writes to it fail with "Bad file
// descriptor", as they would on the closed stream.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// A page touched for the first time costs some 7 to 10 microseconds on the
// virtual machines this runs on, even when made present in advance, and a run
// touches a few hundred fresh heap pages: the listing's block, the text
// reader's block, the labels and their index. One huge page costs about as
// much as one small one. So the heap goes on from a 2 MiB boundary, whose next
// 2 MiB are asked to be one huge page and made present at once, and large
// blocks come from the heap rather than from mappings of their own.
// Holds the heap below the boundary; volatile, so that the allocation is made.
void* volatile heapBelowBoundary = nullptr;

void PrepareHeap() {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Probed as large as the area: a small probe may be given a hole that
  // earlier allocations left (the names read ahead make some), far from the
  // heap's end, where only so large a block comes from.
  void* probe = std::malloc(kHugePage + 4096);
  if (probe == nullptr) return;
  const uintptr_t next = reinterpret_cast<uintptr_t>(probe);
  const uintptr_t boundary = (next + kHugePage - 1) & ~(kHugePage - 1);
  std::free(probe);
  // The heap below the boundary is taken for good and never touched, so that
  // what is allocated next lies in the huge page.
  if (boundary - next > 64) heapBelowBoundary = std::malloc(boundary - next - 64);
  char* area = static_cast<char*>(std::malloc(kHugePage + 4096));
  if (area == nullptr) return;
  char* page = area + (((reinterpret_cast<uintptr_t>(area) + kHugePage - 1) & ~(kHugePage - 1)) -
                       reinterpret_cast<uintptr_t>(area));
  // Only advice: with another allocator, or without huge pages, pages come one by one.
  if (page + kHugePage <= area + kHugePage + 4096) {
    ::madvise(page, kHugePage, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(page, kHugePage, MADV_POPULATE_WRITE);
#endif
  }
  std::free(area);
}

// The name the listing takes when --log or --trace gives the regions:
// dis_wscript.asm, or dis_wscript_equ.asm when an EQU file will be read, unless -o gives one.
std::string RegionListingName() {
  if (!cmdline::outputName.empty()) return cmdline::outputName;
  bool equ = false;
  for (int i = 0; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 'e' && !cmdline::IsOwnOptionValue(i)) {
      equ = equ || textfile::Exists(args::Arg(i + 1));
    }
  }
  return equ ? "dis_wscript_equ.asm" : "dis_wscript.asm";
}

// Names the run's inputs and refuses an output that is one of them, or two
// outputs that are one file, before anything is read or written.
int CheckOutputNames() {
  outfile::ClearInputs();
  outfile::AddInput("ROM file", args::Arg(1));
  // The description files as the option scan finds them.
  for (int i = 0; i <= args::Count(); ++i) {
    const std::string_view arg = args::Arg(i);
    if (arg.size() < 2 || arg[0] != '-' || cmdline::IsOwnOptionValue(i)) continue;
    if (arg[1] == 'e') outfile::AddInput("EQU file", args::Arg(i + 1));
    if (arg[1] == 's') outfile::AddInput("script file", args::Arg(i + 1));
  }
  if (const int logAt = cmdline::FindOption("--log"); logAt != 0) {
    outfile::AddInput("log file", args::Arg(logAt + 1));
  }
  for (int i = 1; i < args::Count(); ++i) {
    if (args::Arg(i) != "--symbols" || cmdline::IsOwnOptionValue(i)) continue;
    symbols::Tformat format;
    outfile::AddInput("symbols file", symbols::SplitFormat(args::Arg(i + 1), format));
  }
  if (!cmdline::outputName.empty() && !cmdline::ListingToStandardOutput()) {
    if (int status = outfile::CheckOutputName("-o", cmdline::outputName); status != 0) return status;
  }
  // With --log or --trace the listing's dis_ name is known now, and the
  // script may be written before the listing: both are checked here. (--info
  // makes no listing; other runs check the dis_ name once the files are read.)
  const bool regions = cmdline::FindOption("--log") != 0 || cmdline::FindOption("--trace") != 0;
  const bool listing = regions && cmdline::FindOption("--info") == 0 && cmdline::asmName.empty();
  const std::string listingName = listing ? RegionListingName() : std::string();
  if (listing && cmdline::outputName.empty()) {
    if (int status = outfile::CheckOutputName("the listing's name \"" + listingName + "\"", listingName);
        status != 0) {
      return status;
    }
  }
  if (const int writeAt = cmdline::FindOption("--write-script"); writeAt != 0) {
    const std::string script(args::Arg(writeAt + 1));
    if (int status = outfile::CheckOutputName("--write-script", script); status != 0) return status;
    // The listing, made after the script, must not take its place.
    if (listing && listingName != "-" && outfile::SameTarget(script, listingName)) {
      console::Error("--write-script names the listing \"" + listingName + "\"; choose another name");
      return 2;
    }
  }
  return 0;
}

// The exit status of a run that went to its end: a description file that
// could not be read fails it, after the listing.
int Finish(int status) { return status == 0 && textfile::fileUnread ? 1 : status; }

bool IsExplicitEnd(std::string_view text) { return !text.empty() && text[0] != '-'; }

int32_t LowSigned32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

namespace {

// The ROM file is mapped, not copied (image::MapRomFile), and so are large
// symbols files (symbols::MapTextFile): if another program cuts one short
// while the run reads it, the run's next read of the bytes that are gone
// faults. The run then ends as after a failed read, without leaving a
// temporary file; other faults end it as before.
// True once the handler below is in place: only then are files mapped.
bool mapsFiles = false;

void RomCutShort(int sig, siginfo_t* info, void*) {
  const bool rom = image::InMappedFile(info->si_addr);
  if (!rom && !symbols::InMappedText(info->si_addr)) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  listing::RemoveTemporary();
  static const char kRomText[] = "error: the ROM file was cut short by another program while it was read\n";
  static const char kSymbolsText[] = "error: a symbols file was cut short by another program while it was read\n";
  const ssize_t ignored = rom ? ::write(STDERR_FILENO, kRomText, sizeof kRomText - 1)
                              : ::write(STDERR_FILENO, kSymbolsText, sizeof kSymbolsText - 1);
  (void)ignored;
  ::_exit(1);
}

}  // namespace

int LoadRom() {
  std::string_view name = args::Arg(1);
  if (name.empty()) return ENOENT;
  std::string path(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  image::romFileSize = static_cast<int64_t>(st.st_size);
  if (cmdline::skipHeader == 1) {
    // Offsets count from the byte after the header; a file shorter than it loads nothing.
    if (::lseek(fd, image::kCopierHeaderSize, SEEK_SET) < 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    image::headerSkipped = 1;
    // An empty file has a warning of its own.
    if (image::romFileSize > 0 && image::romFileSize < image::kCopierHeaderSize) {
      console::Warning("--skip-header: ROM file \"" + path + "\" is shorter than a 512-byte copier header; nothing is loaded");
    }
  } else if (image::LooksHeadered()) {
    console::Warning("ROM file \"" + path +
                     "\" is 512 bytes longer than a multiple of 1 KiB: it probably begins with a copier header, "
                     "which --skip-header leaves out");
  }
  size_t got = 0;
  int status = 0;
  // A ROM file that can be mapped is not read; a pipe, a device, or the bytes
  // after a copier header are.
  if (mapsFiles && cmdline::skipHeader == 0 && S_ISREG(st.st_mode) && image::MapRomFile(fd, image::romFileSize)) {
    ::close(fd);
    image::romSize = static_cast<int32_t>(std::min<int64_t>(image::romFileSize, image::kImageSize));
    if (image::romFileSize > image::kImageSize) {
      console::Warning("ROM file \"" + path + "\" is larger than 2 MiB; only its first 200000 (hex) bytes are loaded");
    }
    return 0;
  }
  image::PrepareImagePages();
  // Read to the end of the file or of the image, whichever comes first.
  while (got < static_cast<size_t>(image::kImageSize)) {
    ssize_t n = ::read(fd, image::romImage + got, image::kImageSize - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (status == 0 && got == static_cast<size_t>(image::kImageSize)) {
    char extra;
    ssize_t n;
    do {
      n = ::read(fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      console::Warning("ROM file \"" + path +
                       "\" is larger than 2 MiB; only its first 200000 (hex) bytes are loaded");
    }
  }
  ::close(fd);
  image::romSize = static_cast<int32_t>(got);
  return status;
}

void SetEndOffset() {
  std::string_view end = args::Arg(3);
  if (IsExplicitEnd(end)) {
    endOffset = LowSigned32(HexToInt(end));
    if (startOffset > endOffset) {
      endOffset = LowSigned32((static_cast<int64_t>(startOffset) & 0xFF0000) + 0xFFFF);
    }
  } else if (image::romSize < 0x10000) {
    endOffset = image::romSize;
  } else {
    endOffset = LowSigned32((static_cast<int64_t>(startOffset) & 0xFF0000) + 0xFFFF);
  }
}

void ScanOptions() {
  for (int i = 0; i <= args::Count(); ++i) {
    std::string_view arg = args::Arg(i);
    // The file named after one of our own options (-o FILE) is not an option.
    if (arg.size() < 2 || arg[0] != '-' || cmdline::IsOwnOptionValue(i)) continue;
    switch (arg[1]) {
      case 'c':
        listing::echoToConsole = 1;
        break;
      case 'e':
        equ::LoadEquFile(i + 1);
        break;
      case 's':
        script::LoadScriptFile(i + 1);
        break;
      default:
        break;
    }
  }
}

int RunDriver() {
  HoldClosedStandardStreams();
  // A closed pipe on standard output, or a listing that reaches the file-size
  // limit, is an ordinary write error, not a reason to die and leave the
  // temporary file behind.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Files are mapped only with the handler of one cut short in place.
  struct sigaction cutShort = {};
  cutShort.sa_sigaction = RomCutShort;
  cutShort.sa_flags = SA_SIGINFO;
  mapsFiles = ::sigaction(SIGBUS, &cutShort, nullptr) == 0;
  symbols::mayMapFiles = mapsFiles;
  const std::string_view asked = cmdline::HelpOrVersion();
  if (args::Count() == 0 || asked == "--help") {
    console::Write(kUsage.data(), kUsage.size());
    console::Flush();
    return 0;
  }
  if (asked == "--version") {
    console::Line("gsudis " GSUDIS_VERSION);
    console::Flush();
    return 0;
  }

  if (int usage = cmdline::CheckUnknownOptions(); usage != 0) return usage;
  if (int usage = cmdline::ReadOwnOptions(); usage != 0) return usage;
  if (int status = trace_options::CheckTraceOptions(); status != 0) return status;
  if (int usage = CheckOutputNames(); usage != 0) return usage;
  // After the inputs are named: --asm is an output like the others.
  if (int status = asm_options::CheckSourceOption(); status != 0) return status;
  if (int status = names_options::CheckNamesOptions(); status != 0) return status;
  // A large symbols file is mapped on a helper while the heap's huge page and
  // the ROM are made ready here.
  names_options::ReadNamesAhead();
  PrepareHeap();
  cmdline::WarnAboutDashArguments();
  // Standard output that carries the listing carries nothing else.
  console::reportsToStandardError = cmdline::ListingToStandardOutput();

  gsu::InitGsuTable();
  SNES_cpu::InitCpuTable();
  listing::echoToConsole = 0;
  equ::equLoaded = 0;
  script::scriptLoaded = 0;
  listing::lineCount = 0;
  gsu::altState = 0;
  startOffset = LowSigned32(HexToInt(args::Arg(2)));
  int loadStatus = LoadRom();
  SetEndOffset();
  ScanOptions();
  // Before the trace and --info, whose comments show addresses under the map.
  if (loadStatus == 0) {
    asm_options::ChooseMap();
    // Names of bus addresses are made under the map just chosen.
    if (int status = names_options::TakeNamesOptions(); status != 0) return status;
  } else {
    names_options::DropNamesAhead();
  }
  const bool findingCode = cmdline::FindOption("--trace") != 0 || cmdline::FindOption("--info") != 0;
  // Said once, in place of the warnings about bytes past the file's end; --log
  // refuses such a file, and the code finders say their own.
  if (loadStatus == 0 && image::romFileSize == 0 && !findingCode && cmdline::FindOption("--log") == 0) {
    console::Warning("the ROM file \"" + std::string(args::Arg(1)) + "\" is empty");
  }
  bool listWanted = true;
  if (int status = trace_options::TakeTraceOptions(loadStatus == 0, listWanted); status != 0 || !listWanted) {
    if (status == 0 && loadStatus == 0) names_options::WriteNamesFile();
    return Finish(status);
  }
  // The listing on standard output is the echo already.
  if (cmdline::ListingToStandardOutput() || cmdline::asmName == "-") listing::echoToConsole = 0;
  // With regions the range is not used, so its texts cannot mislead.
  if (script::scriptLoaded == 0) {
    cmdline::WarnAboutRangeArguments();
    if (loadStatus == 0 && image::romSize > 0) range_check::WarnAboutRange();
  } else {
    cmdline::WarnAboutStartArgument();
  }
  if (loadStatus == 0) {
    if (asm_options::SourceWanted()) {
      const int status = asm_options::WriteSource();
      if (status == 0) names_options::WriteNamesFile();
      return Finish(status);
    }
    // The listing's own name can be an input too (a script read from an
    // earlier dis_wscript.asm); it is known once the description files are read.
    if (cmdline::outputName.empty()) {
      const std::string name = run::ListingFileName();
      if (int usage = outfile::CheckOutputName("the listing's name \"" + name + "\"", name); usage != 0) {
        return usage;
      }
    }
    run::RunDisassembly();
    names_options::WriteNamesFile();
    return Finish(0);
  }
  // Earlier messages must have been written; this last line's fate does not matter.
  console::Flush();
  console::Report("ROM not found!");
  console::TryFlush();
  const std::string_view name = args::Arg(1);
  if (name.empty()) {
    console::Error("no ROM file was named; see gsudis --help");
  } else {
    console::Error("cannot read ROM file \"" + std::string(name) + "\": " + std::strerror(loadStatus));
  }
  return 1;
}

}  // namespace driver
