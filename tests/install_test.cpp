// Installs the build into a temporary prefix and runs the installed program.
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

}  // namespace
