// End-to-end runs of where outputs go and of command lines that are mistyped:
// every kind of thing an output's name can hold (a file, nothing, a link, a
// FIFO, a device, a stream, an input of the run), the bytes that reach it and
// what exists afterwards; long options that are none of ours; ranges that
// list nothing or not what was typed; and each exit status the manual lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_helpers.h"

using testrun::Lines;
using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::string>;

const std::string kNops = Lines({"$00:8000 01       nop", "$00:8001 01       nop"});

// Every entry under the directory with its kind: "name f" (regular file),
// "l" (symbolic link), "d", "c" (character device), "p" (FIFO); sorted.
Files Tree(const TempDir& dir) {
  Files entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const fs::file_type type = entry.symlink_status().type();
    const char kind = type == fs::file_type::regular     ? 'f'
                      : type == fs::file_type::symlink   ? 'l'
                      : type == fs::file_type::directory ? 'd'
                      : type == fs::file_type::character ? 'c'
                      : type == fs::file_type::fifo      ? 'p'
                                                         : '?';
    entries.push_back(entry.path().lexically_relative(dir.path()).string() + " " + kind);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A character device like the machine's /dev/null (1, 3) or /dev/full (1, 7),
// made in the scratch directory; false where this user may not make one.
bool MakeDevice(const TempDir& dir, const std::string& name, unsigned minor) {
  return ::geteuid() == 0 && ::mknod((dir / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// Reads a FIFO to its end on a thread of its own. The test holds a writer of
// its own open meanwhile, so that the reader neither sees an end before the
// run opens the FIFO nor waits for ever when the run never does (or replaced
// the FIFO): the end comes when the run and the test have both let go.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader_ < 0) return;
    writer_ = ::open(path.c_str(), O_WRONLY);
    ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
    thread_ = std::thread([this] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(reader_, chunk, sizeof chunk)) > 0;) bytes_.append(chunk, static_cast<size_t>(n));
    });
  }
  // What reached the reader, once the run has ended.
  std::string Finish() {
    if (writer_ >= 0) ::close(writer_);
    if (thread_.joinable()) thread_.join();
    if (reader_ >= 0) ::close(reader_);
    return bytes_;
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
  std::string bytes_;
  std::thread thread_;
};

struct TargetCase {
  std::string what = "";
  // Makes what the output's name holds; false: this machine cannot (not root).
  std::function<bool(const TempDir&)> make = nullptr;
  std::string name = "";     // the output's name, as typed
  std::string reaches = "";  // the file whose bytes are the output afterwards; "" for a device
  bool fifo = false;         // "pipe" is a FIFO whose reader gets the output
  bool streamed = false;     // the output reaches the run's standard output
  Files after = {};          // every entry of the directory afterwards, besides image.rom
  int status = 0;
  std::string err = "";      // standard error of the listing's run; the script's run names its own file
  std::map<std::string, std::string> kept = {};  // files whose bytes stay as they were
};

bool Nothing(const TempDir&) { return true; }

std::vector<TargetCase> TargetCases() {
  const auto older = [](const std::string& name) {
    return [name](const TempDir& dir) {
      WriteFile(dir / name, "older\r\n");
      return true;
    };
  };
  const auto link = [](const std::string& name, const std::string& target, std::function<bool(const TempDir&)> then) {
    return [=](const TempDir& dir) {
      fs::create_symlink(target, dir / name);
      return then(dir);
    };
  };
  return {
      {"regular file", older("out.asm"), "out.asm", "out.asm", false, false, {"out.asm f"}},
      {"nothing", Nothing, "out.asm", "out.asm", false, false, {"out.asm f"}},
      {"directory part",
       [](const TempDir& dir) { return fs::create_directory(dir / "sub"); },
       "sub/out.asm", "sub/out.asm", false, false, {"sub d", "sub/out.asm f"}},
      {"symbolic link", link("link.asm", "real.asm", older("real.asm")), "link.asm", "real.asm", false, false,
       {"link.asm l", "real.asm f"}},
      {"symbolic link into another directory",
       link("link.asm", "sub/real.asm",
            [](const TempDir& dir) {
              fs::create_directory(dir / "sub");
              WriteFile(dir / "sub/real.asm", "older\r\n");
              return true;
            }),
       "link.asm", "sub/real.asm", false, false, {"link.asm l", "sub d", "sub/real.asm f"}},
      {"chain of links", link("a.asm", "b.asm", link("b.asm", "c.asm", older("c.asm"))), "a.asm", "c.asm", false,
       false, {"a.asm l", "b.asm l", "c.asm f"}},
      {"dangling symbolic link", link("link.asm", "made.asm", Nothing), "link.asm", "made.asm", false, false,
       {"link.asm l", "made.asm f"}},
      {"hard link of a file that is no input",
       [](const TempDir& dir) {
         WriteFile(dir / "out.asm", "older\r\n");
         fs::create_hard_link(dir / "out.asm", dir / "kept.asm");
         return true;
       },
       "out.asm", "out.asm", false, false, {"kept.asm f", "out.asm f"}, 0, "", {{"kept.asm", "older\r\n"}}},
      {"FIFO with a reader",
       [](const TempDir& dir) { return ::mkfifo((dir / "pipe").c_str(), 0644) == 0; },
       "pipe", "", true, false, {"pipe p"}},
      {"symbolic link to a FIFO",
       link("link", "pipe", [](const TempDir& dir) { return ::mkfifo((dir / "pipe").c_str(), 0644) == 0; }),
       "link", "", true, false, {"link l", "pipe p"}},
      {"a stream of the run: its standard output", link("out", "/proc/self/fd/1", Nothing), "out", "", false, true,
       {"out l"}},
      {"null device", [](const TempDir& dir) { return MakeDevice(dir, "null", 3); }, "null", "", false, false,
       {"null c"}},
      {"full device", [](const TempDir& dir) { return MakeDevice(dir, "full", 7); }, "full", "", false, false,
       {"full c"}, 1, "error: cannot write listing file full: No space left on device\n"},
      {"symbolic link to the full device",
       link("link", "full", [](const TempDir& dir) { return MakeDevice(dir, "full", 7); }), "link", "", false, false,
       {"full c", "link l"}, 1, "error: cannot write listing file link: No space left on device\n"},
  };
}

// Runs one output case; returns false when the machine cannot make its target.
// errPart, when given, is looked for in standard error in place of c.err
// (the code finder's own warnings come first), and only when the run fails.
bool RunTargetCase(const TargetCase& c, const std::vector<std::string>& arguments, const std::string& expected,
                   const std::string& errPart) {
  TempDir dir;
  WriteFile(dir / "image.rom", "\x01\x01");
  if (!c.make(dir)) return false;
  std::unique_ptr<FifoReader> reader;
  if (c.fifo) reader = std::make_unique<FifoReader>(dir / "pipe");
  const testrun::Result r = testrun::Run(dir.path(), arguments);
  const std::string fifoBytes = reader ? reader->Finish() : "";
  EXPECT_EQ(r.status, c.status) << r.err;
  if (errPart.empty()) {
    EXPECT_EQ(r.err, c.err);
  } else if (c.status != 0) {
    EXPECT_NE(r.err.find(errPart), std::string::npos) << r.err;
  }
  if (!c.reaches.empty()) {
    EXPECT_EQ(ReadFile(dir / c.reaches), expected);
  }
  if (c.fifo) {
    EXPECT_EQ(fifoBytes, expected);
  }
  if (c.streamed) {
    EXPECT_EQ(r.out, expected);
  }
  for (const auto& [name, bytes] : c.kept) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
  Files after = c.after;
  after.push_back("image.rom f");
  // The script's run makes its listing beside the script.
  for (const std::string& extra : arguments) {
    if (extra == "--trace") after.push_back("dis_wscript.asm f");
  }
  if (c.status != 0) {
    // No listing after a failed script.
    after.erase(std::remove(after.begin(), after.end(), "dis_wscript.asm f"), after.end());
  }
  std::sort(after.begin(), after.end());
  EXPECT_EQ(Tree(dir), after);  // and no temporary file anywhere
  return true;
}

TEST(Outputs, EachKindOfTargetGetsTheListingByItsOwnRule) {
  std::vector<std::string> skipped;
  for (const TargetCase& c : TargetCases()) {
    SCOPED_TRACE(c.what);
    if (!RunTargetCase(c, {"image.rom", "0", "-o", c.name}, kNops, "")) skipped.push_back(c.what);
  }
  if (!skipped.empty()) std::cout << "not root: device rows skipped (" << skipped.size() << ")\n";
}

TEST(Outputs, TheWrittenScriptFollowsTheSameRules) {
  // The script's bytes, from a run that writes it to a new regular file.
  TempDir reference;
  WriteFile(reference / "image.rom", "\x01\x01");
  const testrun::Result made =
      testrun::Run(reference.path(), {"image.rom", "--trace", "--write-script", "script.txt"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string script = ReadFile(reference / "script.txt");
  ASSERT_NE(script, "");
  for (TargetCase c : TargetCases()) {
    SCOPED_TRACE(c.what);
    if (c.streamed) continue;  // the listing is not made yet; the echo is not asked for
    const std::string errPart = "error: cannot write script file \"" + c.name + "\": No space left on device\n";
    RunTargetCase(c, {"image.rom", "--trace", "--write-script", c.name}, script, errPart);
  }
}

TEST(Outputs, AnOutputThatIsAnInputOfTheRunIsRefusedBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::string rom = "error: -o names the ROM file \"image.rom\"; choose another name\n";
  const Case cases[] = {
      {{"image.rom", "0", "-o", "image.rom"}, rom},
      {{"image.rom", "0", "-o", "./image.rom"}, rom},
      {{"image.rom", "0", "-o", "rom-link"}, rom},
      {{"image.rom", "0", "-o", "rom-hard"}, rom},
      {{"./image.rom", "0", "-o", "rom-hard"}, "error: -o names the ROM file \"./image.rom\"; choose another name\n"},
      {{"image.rom", "0", "-e", "labels.equ", "-o", "labels.equ"},
       "error: -o names the EQU file \"labels.equ\"; choose another name\n"},
      {{"image.rom", "0", "-s", "regions.txt", "-e", "labels.equ", "-o", "regions.txt"},
       "error: -o names the script file \"regions.txt\"; choose another name\n"},
      {{"image.rom", "--log", "game.log", "-o", "game.log"},
       "error: -o names the log file \"game.log\"; choose another name\n"},
      {{"image.rom", "--trace", "--write-script", "image.rom"},
       "error: --write-script names the ROM file \"image.rom\"; choose another name\n"},
      {{"image.rom", "--log", "game.log", "--write-script", "game.log"},
       "error: --write-script names the log file \"game.log\"; choose another name\n"},
      // Two outputs of one run: the listing would take the written script's place.
      {{"image.rom", "--trace", "--write-script", "dis_wscript.asm"},
       "error: --write-script names the listing \"dis_wscript.asm\"; choose another name\n"},
      {{"image.rom", "--trace", "--write-script", "./out.asm", "-o", "out.asm"},
       "error: --write-script names the listing \"out.asm\"; choose another name\n"},
      {{"image.rom", "--trace", "-e", "labels.equ", "--write-script", "dis_wscript_equ.asm"},
       "error: --write-script names the listing \"dis_wscript_equ.asm\"; choose another name\n"},
      // The listing's own name: a script kept under the name its listing takes.
      {{"image.rom", "0", "-s", "dis_wscript.asm"},
       "error: the listing's name \"dis_wscript.asm\" names the script file \"dis_wscript.asm\"; choose another "
       "name\n"},
      // Found before the script is written.
      {{"image.rom", "--trace", "-e", "dis_wscript_equ.asm", "--write-script", "out.txt"},
       "error: the listing's name \"dis_wscript_equ.asm\" names the EQU file \"dis_wscript_equ.asm\"; choose "
       "another name\n"},
      {{"image.rom", "0", "-e", "dis_000000_equ.asm"},
       "error: the listing's name \"dis_000000_equ.asm\" names the EQU file \"dis_000000_equ.asm\"; choose "
       "another name\n"},
  };
  const std::map<std::string, std::string> inputs = {
      {"image.rom", "\x01\x01"},
      {"labels.equ", "$0010 = X\n"},
      {"regions.txt", "CODE 0 2\n"},
      {"game.log", std::string(256, '\0')},
      {"dis_wscript.asm", "CODE 0 2\n"},
      {"dis_000000_equ.asm", "$0010 = X\n"},
      {"dis_wscript_equ.asm", "$0010 = X\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    TempDir dir;
    for (const auto& [name, bytes] : inputs) WriteFile(dir / name, bytes);
    fs::create_symlink("image.rom", dir / "rom-link");
    fs::create_hard_link(dir / "image.rom", dir / "rom-hard");
    const Files before = Tree(dir);
    const testrun::Result r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Tree(dir), before);
    for (const auto& [name, bytes] : inputs) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
  }
  // A character device destroys nothing when written: it may be read and written in one run.
  TempDir dir;
  WriteFile(dir / "image.rom", "\x01\x01");
  if (MakeDevice(dir, "null", 3)) {
    const testrun::Result r = testrun::Run(dir.path(), {"image.rom", "0", "-e", "null", "-o", "null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(dir), (Files{"image.rom f", "null c"}));
  }
}

TEST(Outputs, MistypedCommandLinesFailBeforeAnythingIsReadOrWritten) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // "usage" for the help text
    std::string err;
    Files made = {};  // files made besides the inputs
  };
  const auto unknown = [](const std::string& typed, const std::string& nearest) {
    return "error: unknown option \"" + typed + "\"" +
           (nearest.empty() ? "; see gsudis --help" : " (did you mean " + nearest + "?)") + "\n";
  };
  const Case cases[] = {
      {{"image.rom", "--trac"}, 2, "", unknown("--trac", "--trace")},
      {{"image.rom", "--tarce"}, 2, "", unknown("--tarce", "--trace")},
      {{"image.rom", "--halp"}, 2, "", unknown("--halp", "--help")},
      {{"image.rom", "0", "--skip-headr"}, 2, "", unknown("--skip-headr", "--skip-header")},
      {{"image.rom", "--log=game.log"}, 2, "", unknown("--log=game.log", "--log")},
      {{"image.rom", "0", "--Trace", "-c"}, 2, "", unknown("--Trace", "--trace")},
      {{"image.rom", "0", "--verbose"}, 2, "", unknown("--verbose", "")},
      {{"--trac", "image.rom"}, 2, "", unknown("--trac", "--trace")},
      {{"image.rom", "0", "-s", "regions.txt", "--writescript", "out.txt"}, 2, "",
       unknown("--writescript", "--write-script")},
      // Help and version anywhere, before any other check.
      {{"-h"}, 0, "usage", ""},
      {{"image.rom", "0", "-h"}, 0, "usage", ""},
      {{"image.rom", "0", "--trac", "--help"}, 0, "usage", ""},
      {{"image.rom", "--version"}, 0, "gsudis " GSUDIS_VERSION "\r\n", ""},
      {{"image.rom", "--version", "--help"}, 0, "gsudis " GSUDIS_VERSION "\r\n", ""},
      // A name after -o is a file name, whatever it looks like.
      {{"image.rom", "0", "-o", "-h"}, 0, "", "", {"-h"}},
      {{"image.rom", "0", "-o", "--trac"}, 0, "", "", {"--trac"}},
      // "--" is no option name: read as any argument that begins with "-", and said once.
      {{"image.rom", "0", "2", "--"}, 0, "", "warning: \"--\" is not an option; it is ignored\n", {"dis_000000.asm"}},
      {{"image.rom", "--", "2"}, 0, "", "warning: start offset \"--\" is not a hexadecimal number; it reads as 0\n",
       {"dis_000000.asm"}},
      {{"image.rom", "-x", "2"}, 0, "", "warning: start offset \"-x\" is not a hexadecimal number; it reads as 0\n",
       {"dis_000000.asm"}},
      {{"image.rom", "-x", "-s", "regions.txt"}, 0, "", "warning: \"-x\" is not an option; it is ignored\n",
       {"dis_wscript.asm"}},
      {{"image.rom", "0", "-o"}, 2, "", "error: -o needs a value; see gsudis --help\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    TempDir dir;
    WriteFile(dir / "image.rom", "\x01\x01");
    WriteFile(dir / "regions.txt", "CODE 0 2\n");
    WriteFile(dir / "game.log", std::string(256, '\0'));
    const testrun::Result r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, c.status);
    if (c.out == "usage") {
      EXPECT_EQ(r.out.rfind("gsudis " GSUDIS_VERSION " - ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("       gsudis -h | --help | --version\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    Files expected{"game.log", "image.rom", "regions.txt"};
    expected.insert(expected.end(), c.made.begin(), c.made.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Files(), expected);
  }
}

TEST(Outputs, WithTheListingOnStandardOutputEveryMessageGoesToStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"image.rom", "0", "-e", "bad.equ", "-o", "-"}, 0, kNops,
       "EQU syntax error! Line 1\n12G is not a hexadecimal number!\n"},
      {{"image.rom", "0", "-s", "bad.txt", "-o", "-", "-c"}, 0, kNops, "Script sytax error! Line 1\n"},
      {{"missing.rom", "0", "-e", "missing.equ", "-o", "-"}, 1, "",
       "EQU file \"missing.equ\" not found!\n"
       "error: cannot read EQU file \"missing.equ\": No such file or directory\n"
       "ROM not found!\n"
       "error: cannot read ROM file \"missing.rom\": No such file or directory\n"},
      // Without -o - they stay on standard output, as they always were.
      {{"image.rom", "0", "-e", "bad.equ"}, 0, "EQU syntax error! Line 1\r\n12G is not a hexadecimal number!\r\n", ""},
      {{"missing.rom", "0"}, 1, "ROM not found!\r\n",
       "error: cannot read ROM file \"missing.rom\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    TempDir dir;
    WriteFile(dir / "image.rom", "\x01\x01");
    WriteFile(dir / "bad.equ", "x = 1\n$12G4 = y\n");
    WriteFile(dir / "bad.txt", "DATA\nCODE 0 2\n");
    const testrun::Result r = testrun::Run(dir.path(), c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Outputs, RangesThatListNothingOrNotWhatWasTypedAreNamed) {
  struct Case {
    std::vector<std::string> offsets;
    std::string err;
    std::string name;
    size_t lines;  // of "stop", the ROM being zeros
  };
  const std::string past = " reaches past the end of the ROM file: the bytes past offset 008000 (its size) read as 00\n";
  const Case cases[] = {
      {{"0"}, "", "dis_000000.asm", 0x8000},
      {{"0", "8000"}, "", "dis_000000.asm", 0x8000},
      {{"8000"},
       "warning: range 008000-008000 lists nothing: without an end offset the range stops at the end of the ROM "
       "file, whose size is 008000\n"
       "warning: start offset 008000 lies past the end of the ROM file, but read as a LoROM bus address it is "
       "inside it: did you mean file offset 0000?\n",
       "dis_008000.asm", 0},
      {{"2C3", "25E"},
       "warning: end offset 00025E is below the start offset 0002C3; the end of the start's 64 KiB bank, 00FFFF, "
       "is used instead\n"
       "warning: range 0002C3-00FFFF" + past,
       "dis_0002C3.asm", 0xFFFF - 0x2C3},
      {{"825E", "82C3"},
       "warning: start offset 00825E lies past the end of the ROM file, but read as a LoROM bus address it is "
       "inside it: did you mean file offset 025E?\n"
       "warning: end offset 0082C3 lies past the end of the ROM file, but read as a LoROM bus address it is "
       "inside it: did you mean file offset 02C3?\n"
       "warning: range 00825E-0082C3" + past,
       "dis_00825E.asm", 0x65},
      // Bank $80 mirrors bank $00; an end past the file whose bus reading is no ROM gets no hint.
      {{"80825E", "8082C3"},
       "warning: start offset 80825E lies past the end of the ROM file, but read as a LoROM bus address it is "
       "inside it: did you mean file offset 025E?\n"
       "warning: end offset 8082C3 lies past the end of the ROM file, but read as a LoROM bus address it is "
       "inside it: did you mean file offset 02C3?\n"
       "warning: range 80825E-8082C3 reaches outside the 2 MiB image; only offsets 000000-1FFFFF are listed\n",
       "dis_80825E.asm", 0},
      {{"7FF0", "10000"}, "warning: range 007FF0-010000" + past, "dis_007FF0.asm", 0x8010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsets[0]);
    TempDir dir;
    WriteFile(dir / "image.rom", std::string(0x8000, '\0'));
    std::vector<std::string> arguments{"image.rom"};
    arguments.insert(arguments.end(), c.offsets.begin(), c.offsets.end());
    const testrun::Result r = testrun::Run(dir.path(), arguments);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(dir / c.name).size(), c.lines * 24);  // "$BB:AAAA 00       stop" and CR LF
  }
  // An empty ROM file: one warning, and a log has nothing to describe.
  TempDir dir;
  WriteFile(dir / "empty.rom", "");
  WriteFile(dir / "game.log", std::string(256, '\0'));
  const testrun::Result log = testrun::Run(dir.path(), {"empty.rom", "--log", "game.log"});
  EXPECT_EQ(log.status, 1);
  EXPECT_EQ(log.err, "error: the ROM file \"empty.rom\" is empty: there is nothing for a log to describe\n");
  EXPECT_EQ(dir.Files(), (Files{"empty.rom", "game.log"}));
  const testrun::Result header = testrun::Run(dir.path(), {"empty.rom", "0", "4", "--skip-header"});
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(header.err, "warning: the ROM file \"empty.rom\" is empty\n");
}

// The cases the manual's EXIT STATUS section lists under 1 and 2, one line
// each after ".IP \(bu 2", as written there.
std::map<std::string, int> ManualExitCases() {
  std::ifstream manual(GSUDIS_SOURCE_DIR "/gsudis.1");
  std::map<std::string, int> cases;
  std::string line;
  bool inSection = false;
  bool statusNext = false;
  bool itemNext = false;
  int status = -1;
  while (std::getline(manual, line)) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH EXIT STATUS";
      continue;
    }
    if (!inSection) continue;
    if (statusNext && line.rfind(".B ", 0) == 0) status = std::stoi(line.substr(3));
    statusNext = line == ".TP";
    if (itemNext) cases[line] = status;
    itemNext = line == ".IP \\(bu 2";
  }
  return cases;
}

TEST(Outputs, EveryExitStatusTheManualListsIsTheProgramsOwn) {
  struct Case {
    std::string manualLine;
    int status;
    std::vector<std::string> arguments;
    std::string stdoutPath = "";
  };
  const std::vector<Case> cases = {
      {"the ROM file cannot be read (ROM not found!) or is cut short while it is read, or no ROM file was named;", 1,
       {"missing.rom", "0"}},
      {"an EQU or script file named by \\-e or \\-s is missing or cannot be read;", 1,
       {"image.rom", "0", "-s", "missing.txt"}},
      {"the log file of \\-\\-log cannot be read or is no log that gsudis reads;", 1,
       {"image.rom", "--log", "missing.cdl"}},
      {"a symbols file of \\-\\-symbols cannot be read (nothing is listed) or is cut short while it is read;", 1,
       {"image.rom", "0", "--symbols", "missing.mlb"}},
      {"\\-\\-log is given with an empty ROM file;", 1, {"empty.rom", "--log", "game.log"}},
      {"\\-\\-trace or \\-\\-info is given with an empty ROM file (nothing is written);", 1, {"empty.rom", "--trace"}},
      {"an output file cannot be written (the listing, the source of \\-\\-asm, the script file of "
       "\\-\\-write\\-script or the names of \\-\\-write\\-symbols);", 1,
       {"image.rom", "0", "-o", "nodir/out.asm"}},
      {"standard output cannot be written (the echo of \\-c, \\-\\-info, or the listing of \\-o \\-);", 1,
       {"image.rom", "0", "-c"}, "/dev/full"},
      {"the listing is full at 8388608 lines (the lines made so far are written).", 1,
       {"big.rom", "0", "-s", "full.txt", "-o", "-"}, "/dev/null"},
      {"an argument that begins with \\-\\- is none of the options;", 2, {"image.rom", "--trac"}},
      {"an option that needs a value has none;", 2, {"image.rom", "0", "-o"}},
      {"an output names an input of the run, or both outputs name one file (\\-o, \\-\\-asm, \\-\\-write\\-script, \\-\\-write\\-symbols or the "
       "listing's own name);",
       2,
       {"image.rom", "0", "-o", "image.rom"}},
      {"\\-\\-log or \\-\\-trace is given together with \\-s;", 2, {"image.rom", "--trace", "-s", "regions.txt"}},
      {"\\-\\-write\\-script is given without \\-\\-log or \\-\\-trace;", 2,
       {"image.rom", "--write-script", "out.txt"}},
      {"an \\-\\-entry is malformed, or is given without \\-\\-trace or \\-\\-info;", 2,
       {"image.rom", "--trace", "--entry", "cpu:xyz"}},
      {"\\-\\-map names no memory map (lorom, hirom or auto);", 2, {"image.rom", "0", "--map", "exrom"}},
      {"\\-\\-threads is no count of threads from 1 to 64;", 2, {"image.rom", "0", "--threads", "0"}},
      {"\\-\\-asm is given with a ROM file that still begins with a copier header (give "
       "\\-\\-skip\\-header).",
       2,
       {"headered.rom", "0", "--asm", "out.asm"}},
  };
  std::map<std::string, int> tested;
  for (const Case& c : cases) tested[c.manualLine] = c.status;
  // Every case the manual lists has its row here, and no row names a case it does not list.
  EXPECT_EQ(ManualExitCases(), tested);

  TempDir dir;
  WriteFile(dir / "image.rom", "\x01\x01");
  WriteFile(dir / "empty.rom", "");
  WriteFile(dir / "headered.rom", std::string(512 + 1024, '\x01'));
  WriteFile(dir / "regions.txt", "CODE 0 2\n");
  WriteFile(dir / "game.log", std::string(256, '\0'));
  WriteFile(dir / "big.rom", std::string(0x200000, '\0'));
  std::string full;
  for (int i = 0; i < 5; ++i) full += "DATA b1 0 200000\n";
  WriteFile(dir / "full.txt", full);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manualLine);
    const testrun::Result r = testrun::Run(dir.path(), c.arguments, c.stdoutPath);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
  }
}

}  // namespace
