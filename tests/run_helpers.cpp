/*
 * These helpers give each test a private directory, put input files in it, start a program there
 * as a child process and hand back its exit status and output. RunProgram does the work: it
 * redirects the child's standard streams to files, waits for the child to end and only then reads
 * the files into a Result. Run is a thin layer over it that supplies the gsudis binary. Setup
 * failures in TempDir and WriteFile throw, while a program that cannot start is reported through
 * the Result.
 */
#include "run_helpers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testrun {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gsudis-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // pattern holds the real name only after the call succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of a destructor. Owner
  // permissions are added back first, because a directory made read-only by a test would refuse
  // the removal of its entries.
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting is what lets tests compare against a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file; use Exists to
  // tell them apart.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

Result RunProgram(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& cwd, const std::string& stdoutPath) {
  // The capture files live in a directory of their own, so they don't show up when a test lists
  // its working directory.
  TempDir capture;
  const bool captured = stdoutPath.empty();
  const std::string outPath = captured ? capture / "stdout" : stdoutPath;
  const std::string errPath = capture / "stderr";

  // The argument array holds pointers into these copies, so words must not change or go away
  // before the spawn.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  // An install must go exactly under the prefix it is given.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DESTDIR=", 8) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutPath == kClosedOutput) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so a relative stdoutPath is opened from the
  // caller's directory, before the change to cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  // posix_spawnp returns the error number instead of setting errno, which is why rc goes to
  // strerror below.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);

  Result r;
  if (rc != 0) {
    r.err = "cannot start " + program + ": " + std::strerror(rc);
    return r;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by signal 11 gives 128 + 11 = 139, as a shell would report it.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (captured) r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

Result Run(const std::string& cwd, const std::vector<std::string>& arguments,
           const std::string& stdoutPath, const std::string& argv0) {
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(GSUDIS_BINARY, argv, cwd, stdoutPath);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string RandomRom(size_t size, uint64_t seed) {
  std::string rom(size, '\0');
  for (char& c : rom) {
    // The multiplication wraps modulo 2^64 by design. The top byte is taken because the low bits
    // of such a generator repeat after short periods. Seed 0 gives 0x14 as its first byte.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(seed >> 56);
  }
  return rom;
}

}  // namespace testrun
