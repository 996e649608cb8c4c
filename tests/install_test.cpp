// Installs the build into a temporary prefix and runs the installed program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"

namespace {

namespace fs = std::filesystem;

struct Spawned {
  int status = -1;  // exit status, or 128 + signal; -1 when it could not start
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH when it has no "/") with standard output and
// standard error captured. DESTDIR is left out of the environment so that an
// install goes exactly under the prefix given.
Spawned Spawn(std::vector<std::string> argv) {
  testrun::TempDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DESTDIR=", 8) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);

  Spawned r;
  if (rc != 0) {
    r.err = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = testrun::ReadFile(outPath);
  r.err = testrun::ReadFile(errPath);
  return r;
}

TEST(Install, PutsProgramAndManualUnderPrefixAndTheProgramRuns) {
  // The test program is built in the same build tree as gsudis.
  const fs::path buildDir = fs::path(GSUDIS_BINARY).parent_path();
  if (!fs::exists(buildDir / "cmake_install.cmake")) {
    GTEST_SKIP() << "gsudis was not built by CMake; nothing to install from " << buildDir;
  }
  testrun::TempDir prefix;

  Spawned install = Spawn({"cmake", "--install", buildDir.string(), "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const std::string program = prefix / "bin/gsudis";
  const std::string manual = prefix / "share/man/man1/gsudis.1";
  ASSERT_TRUE(fs::is_regular_file(program)) << install.out;
  EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not executable";
  ASSERT_TRUE(fs::is_regular_file(manual)) << install.out;
  EXPECT_EQ(testrun::ReadFile(manual), testrun::ReadFile(GSUDIS_SOURCE_DIR "/gsudis.1"));

  Spawned version = Spawn({program, "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "gsudis " GSUDIS_VERSION "\r\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
