// Installs the build into a temporary prefix, and its Debian package into a
// scratch root, and runs the installed program.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"

namespace {

namespace fs = std::filesystem;

TEST(Install, PutsProgramManualAndFormatsUnderPrefixAndTheProgramRuns) {
  // The test program is built in the same build tree as gsudis.
  const fs::path buildDir = fs::path(GSUDIS_BINARY).parent_path();
  if (!fs::exists(buildDir / "cmake_install.cmake")) {
    GTEST_SKIP() << "gsudis was not built by CMake; nothing to install from " << buildDir;
  }
  testrun::TempDir prefix;

  testrun::Result install = testrun::RunProgram(
      "cmake", {"cmake", "--install", buildDir.string(), "--prefix", prefix.path()}, prefix.path());
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const std::string program = prefix / "bin/gsudis";
  const std::string manual = prefix / "share/man/man1/gsudis.1";
  ASSERT_TRUE(fs::is_regular_file(program)) << install.out;
  EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not executable";
  ASSERT_TRUE(fs::is_regular_file(manual)) << install.out;
  EXPECT_EQ(testrun::ReadFile(manual), testrun::ReadFile(GSUDIS_SOURCE_DIR "/gsudis.1"));
  const std::string formats = prefix / "share/doc/gsudis/formats.md";
  ASSERT_TRUE(fs::is_regular_file(formats)) << install.out;
  EXPECT_EQ(testrun::ReadFile(formats), testrun::ReadFile(GSUDIS_SOURCE_DIR "/docs/formats.md"));

  testrun::Result version = testrun::RunProgram(program, {program, "--version"}, prefix.path());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "gsudis " GSUDIS_VERSION "\r\n");
  EXPECT_EQ(version.err, "");
}

TEST(Install, DebianPackageHoldsProgramManualAndFormatsAndTheProgramRuns) {
  const fs::path buildDir = fs::path(GSUDIS_BINARY).parent_path();
  if (!fs::exists(buildDir / "CPackConfig.cmake")) {
    GTEST_SKIP() << "gsudis was not built by CMake with CPack; no package to make from " << buildDir;
  }
  testrun::TempDir scratch;
  const testrun::Result probe = testrun::RunProgram("sh", {"sh", "-c", "command -v dpkg-deb"}, scratch.path());
  if (probe.status != 0) GTEST_SKIP() << "dpkg-deb is not installed: the package cannot be made or unpacked";

  // cpack first brings the build tree up to date (its preinstall step builds
  // every target): run after a whole build, as the README's test command
  // does, it builds nothing and does not touch this program while it runs.
  const testrun::Result pack = testrun::RunProgram(
      GSUDIS_CPACK, {GSUDIS_CPACK, "--config", (buildDir / "CPackConfig.cmake").string(), "-B", scratch.path()},
      scratch.path());
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_NE(deb, "") << pack.out;

  const std::string root = scratch / "root";
  const testrun::Result unpack = testrun::RunProgram("dpkg-deb", {"dpkg-deb", "-x", deb, root}, scratch.path());
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  EXPECT_EQ(testrun::ReadFile(root + "/usr/share/man/man1/gsudis.1"),
            testrun::ReadFile(GSUDIS_SOURCE_DIR "/gsudis.1"));
  EXPECT_EQ(testrun::ReadFile(root + "/usr/share/doc/gsudis/formats.md"),
            testrun::ReadFile(GSUDIS_SOURCE_DIR "/docs/formats.md"));
  const std::string program = root + "/usr/bin/gsudis";
  testrun::Result version = testrun::RunProgram(program, {program, "--version"}, scratch.path());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "gsudis " GSUDIS_VERSION "\r\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
