// How the listing file is written and replaces the older one: a reader of the
// listing's name finds the whole older or the whole new listing at every moment
// of a re-run, never nothing and never a part; a run cut short by a signal, or
// whose listing cannot be written, leaves the older listing and no temporary
// file; and the same holds for a listing whose name has a directory part, or
// is a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

using testrun::ReadFile;
using testrun::TempDir;
using testrun::WriteFile;

namespace {

using Files = std::vector<std::string>;

// Starts gsudis with these arguments in directory cwd, standard output and
// error to files in outDir (standard output to the pipe stdoutPipe instead,
// when given); returns its process id.
pid_t Start(const std::string& cwd, const std::vector<std::string>& arguments,
            const TempDir& outDir, const int* stdoutPipe = nullptr) {
  std::vector<std::string> words{"gsudis"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutPipe != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, stdoutPipe[0]);
    posix_spawn_file_actions_addclose(&actions, stdoutPipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (outDir / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (outDir / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, GSUDIS_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int StatusOf(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// What a reader of the listing's name finds at one moment.
enum Seen { kMissing, kOlder, kNewer, kSomethingElse, kSeenKinds };

Seen Look(const std::string& path, const std::string& older, const std::string& newer,
          std::string& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return kMissing;
  buffer.clear();
  char chunk[1 << 16];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) buffer.append(chunk, n);
  ::close(fd);
  if (buffer == older) return kOlder;
  if (buffer == newer) return kNewer;
  return kSomethingElse;
}

TEST(ListingFile, ReaderFindsTheWholeOlderOrTheWholeNewListingThroughoutReRuns) {
  // Two images whose listings differ, each over 16 MiB, so that the older one
  // is also freed the way large listings are.
  const std::string roms[2] = {testrun::RandomRom(0xC0000, 1), testrun::RandomRom(0xC0000, 2)};
  std::string listings[2];
  for (int i = 0; i < 2; ++i) {
    TempDir ref;
    WriteFile(ref / "image.rom", roms[i]);
    ASSERT_EQ(testrun::Run(ref.path(), {"image.rom", "0", "C0000"}).status, 0);
    listings[i] = ReadFile(ref / "dis_000000.asm");
    ASSERT_GT(listings[i].size(), size_t{16} << 20);
  }
  ASSERT_NE(listings[0], listings[1]);

  TempDir dir;
  WriteFile(dir / "dis_000000.asm", listings[1]);
  std::string buffer;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string& older = listings[(run + 1) % 2];
    const std::string& newer = listings[run % 2];
    WriteFile(dir / "image.rom", roms[run % 2]);
    TempDir out;
    const pid_t pid = Start(dir.path(), {"image.rom", "0", "C0000"}, out);
    ASSERT_GT(pid, 0);
    int seen[kSeenKinds] = {};
    int wstatus = 0;
    bool ended = false;
    // Looks while the run lasts (a bounded number of times), then once more.
    for (int looks = 0; looks < 10000 && !ended; ++looks) {
      ++seen[Look(dir / "dis_000000.asm", older, newer, buffer)]; 
      ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
    }
    if (!ended) {
      ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    }
    EXPECT_EQ(StatusOf(wstatus), 0);
    EXPECT_EQ(ReadFile(out / "stderr"), "");
    EXPECT_EQ(seen[kMissing], 0);
    EXPECT_EQ(seen[kSomethingElse], 0);
    EXPECT_EQ(Look(dir / "dis_000000.asm", older, newer, buffer), kNewer);
    EXPECT_EQ(dir.Files(), (Files{"dis_000000.asm", "image.rom"}));
  }
}

TEST(ListingFile, SignalDuringTheRunLeavesTheOlderListingAndNoTemporaryFile) {
  TempDir ref;
  const std::string rom = testrun::RandomRom(0x200000, 3);
  WriteFile(ref / "image.rom", rom);
  ASSERT_EQ(testrun::Run(ref.path(), {"image.rom", "0", "200000"}).status, 0);
  const std::string newer = ReadFile(ref / "dis_000000.asm");
  const std::string older = "older\r\n";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    WriteFile(dir / "image.rom", rom);
    WriteFile(dir / "dis_000000.asm", older);
    TempDir out;
    const pid_t pid = Start(dir.path(), {"image.rom", "0", "200000"}, out);
    ASSERT_GT(pid, 0);
    // The signal goes once the temporary file exists, while the lines are made.
    int wstatus = 0;
    bool ended = false;
    for (int looks = 0; looks < 100000 && !ended; ++looks) {
      if (dir.Files().size() > 2) {
        ::kill(pid, sig);
        break;
      }
      ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
    }
    if (!ended) {
      ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    }
    // A run that ended before the signal came has the new listing; else the older stays.
    const int status = StatusOf(wstatus);
    const std::string listing = ReadFile(dir / "dis_000000.asm");
    if (status == 0) {
      EXPECT_TRUE(listing == newer);
    } else {
      EXPECT_EQ(status, 128 + sig);
      EXPECT_TRUE(listing == older || listing == newer);  // the signal may come after the exchange
    }
    EXPECT_EQ(dir.Files(), (Files{"dis_000000.asm", "image.rom"}));
  }
}

TEST(ListingFile, WriteThatFailsWithTheEchoOnEchoesEachLineOnceAndKeepsTheOlderListing) {
  TempDir ref;
  WriteFile(ref / "image.rom", std::string(0x10000, '\0'));
  ASSERT_EQ(testrun::Run(ref.path(), {"image.rom", "0"}).status, 0);
  const std::string full = ReadFile(ref / "dis_000000.asm");  // 65536 lines of 24 bytes

  TempDir dir;
  WriteFile(dir / "image.rom", std::string(0x10000, '\0'));
  WriteFile(dir / "dis_000000.asm", "older\r\n");
  // The listing meets this limit, which the program inherits, a few blocks in;
  // standard output is a pipe, which the limit does not reach.
  constexpr rlim_t kLimit = 600000;
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = kLimit;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  TempDir out;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const pid_t pid = Start(dir.path(), {"image.rom", "0", "-c"}, out, pipeFds);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  std::string echo;
  char chunk[1 << 16];
  for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) echo.append(chunk, n);
  ::close(pipeFds[0]);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  EXPECT_EQ(StatusOf(wstatus), 1);
  EXPECT_EQ(ReadFile(out / "stderr"),
            "error: cannot write listing file dis_000000.asm: File too large\n");
  // The lines made up to the write that failed, each once, in order.
  EXPECT_GE(echo.size(), kLimit);
  EXPECT_LT(echo.size(), full.size());
  EXPECT_TRUE(echo == full.substr(0, echo.size())) << echo.size() << " bytes echoed";
  EXPECT_EQ(ReadFile(dir / "dis_000000.asm"), "older\r\n");
  EXPECT_EQ(dir.Files(), (Files{"dis_000000.asm", "image.rom"}));
}

// The ROM file is mapped, not copied, and so is a large symbols file: cut short
// by another program during the run, the bytes that are gone cannot be read.
// The run fails as after a failed read and leaves the older listing and no
// temporary file. The echo into a pipe that is not read yet holds the run
// while the file is cut; every 65816 line after it names its operand.
TEST(ListingFile, MappedInputCutShortDuringTheRunFailsItAndKeepsTheOlderListing) {
  // A name at the start of each 32 KiB bank, and comment lines that make the file large.
  std::string names;
  for (int bank = 0; bank < 64; ++bank) {
    char line[48];
    std::snprintf(line, sizeof line, "SnesPrgRom:%X:bank_start\n", bank * 0x8000);
    names += line;
  }
  while (names.size() < (256 << 10)) names += "; a comment line, to make the file one that is mapped\n";
  // LDA $8000, whose operand names its own bank's start, over more lines than the parts made ahead hold.
  std::string lda;
  for (int i = 0; i < 0x200000 / 3; ++i) lda.append("\xAD\x00\x80", 3);
  struct Tcut_case {
    const char* what;
    std::string rom;
    std::vector<std::string> arguments;
    const char* listing;
    const char* cut;
    const char* message;
  };
  const Tcut_case cases[] = {
      {"the ROM file", testrun::RandomRom(0x100000, 4), {"image.rom", "0", "100000", "-c"}, "dis_000000.asm", "image.rom",
       "error: the ROM file was cut short by another program while it was read\n"},
      {"the symbols file", lda, {"image.rom", "0", "-s", "cpu.script", "--symbols", "names.mlb", "-c"},
       "dis_wscript.asm", "names.mlb", "error: a symbols file was cut short by another program while it was read\n"},
  };
  for (const Tcut_case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "image.rom", c.rom);
    WriteFile(dir / "cpu.script", "SNES mx11 0 1FFFFE\n");
    WriteFile(dir / "names.mlb", names);
    WriteFile(dir / c.listing, "older\r\n");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    TempDir out;
    const pid_t pid = Start(dir.path(), c.arguments, out, pipeFds);
    ::close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    // Held by the full pipe once the temporary file exists and the first block is echoed.
    for (int looks = 0; looks < 20000 && dir.Files().size() < 5; ++looks) ::usleep(500);
    ::usleep(100000);
    ASSERT_EQ(::truncate((dir / c.cut).c_str(), 0), 0);
    char chunk[1 << 16];
    while (::read(pipeFds[0], chunk, sizeof chunk) > 0) {
    }
    ::close(pipeFds[0]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_EQ(StatusOf(wstatus), 1);
    EXPECT_EQ(ReadFile(out / "stderr"), c.message);
    EXPECT_EQ(ReadFile(dir / c.listing), "older\r\n");
    EXPECT_EQ(dir.Files(), (Files{"cpu.script", c.listing, "image.rom", "names.mlb"}));
  }
}

TEST(ListingFile, NameWithADirectoryPartOrALinkIsReplacedInItsOwnDirectory) {
  namespace fs = std::filesystem;
  const std::string nops = testrun::Lines({"$00:8000 01       nop", "$00:8001 01       nop"});
  struct Case {
    std::string what;
    std::string older;  // "" for no older listing
    bool symlink;       // the listing's name is a symbolic link to the older listing
    bool hardLink;      // the older listing has a second name
  };
  const Case cases[] = {
      {"no older listing", "", false, false},
      {"small older listing", "older\r\n", false, false},
      {"older listing over 16 MiB", std::string(17 << 20, 'x'), false, false},
      {"symbolic link", "older\r\n", true, false},
      {"second name", std::string(17 << 20, 'y'), false, true},
  };
  for (bool absolute : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (absolute ? ", absolute name" : ", relative name"));
      TempDir dir;
      WriteFile(dir / "image.rom", "\x01\x01");
      fs::create_directories(dir / "out/sub");
      const std::string name = dir / "out/sub/listing.asm";
      Files besideIt{"listing.asm"};
      if (c.symlink) {
        WriteFile(dir / "out/target.asm", c.older);
        fs::create_symlink(dir / "out/target.asm", name);
      } else if (!c.older.empty()) {
        WriteFile(name, c.older);
        ::chmod(name.c_str(), 0444);  // a read-only listing is replaced all the same
      }
      if (c.hardLink) {
        fs::create_hard_link(name, dir / "out/sub/kept.asm");
        besideIt.insert(besideIt.begin(), "kept.asm");
      }
      const auto r = testrun::Run(dir.path(), {"image.rom", "0", "2", "-o",
                                               absolute ? name : "out/sub/listing.asm"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(name), nops);
      // A link stays a link: the file it points to takes the listing.
      EXPECT_EQ(fs::is_symlink(name), c.symlink);
      Files files;
      for (const auto& entry : fs::directory_iterator(dir / "out/sub")) {
        files.push_back(entry.path().filename().string());
      }
      std::sort(files.begin(), files.end());
      EXPECT_EQ(files, besideIt);
      EXPECT_EQ(dir.Files(), (Files{"image.rom", "out"}));  // nothing in the working directory
      if (c.symlink) {
        EXPECT_EQ(ReadFile(dir / "out/target.asm"), nops);
        Files inOut;
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
          inOut.push_back(entry.path().filename().string());
        }
        std::sort(inOut.begin(), inOut.end());
        EXPECT_EQ(inOut, (Files{"sub", "target.asm"}));  // no temporary left beside the target
      }
      if (c.hardLink) {
        EXPECT_EQ(ReadFile(dir / "out/sub/kept.asm"), c.older);
      }
    }
  }
}

}  // namespace
