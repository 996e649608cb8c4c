// Runs the built gsudis in a fresh temporary directory and collects what it made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testrun {

struct Result {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output bytes
  std::string err;     // standard error bytes
};

// A temporary working directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the files in the directory, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Given as stdoutPath: the program starts with its standard output closed.
inline const std::string kClosedOutput = "<closed>";

// Runs program (searched in PATH when it has no "/") with argv (argv[0] first)
// in directory cwd, standard error captured and DESTDIR left out of its
// environment. stdoutPath, when given, replaces the captured standard output
// (e.g. /dev/full, or kClosedOutput). status is -1 when it could not start.
Result RunProgram(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& cwd, const std::string& stdoutPath = "");

// Runs gsudis with these arguments (after the program path) in directory cwd.
Result Run(const std::string& cwd, const std::vector<std::string>& arguments,
           const std::string& stdoutPath = "", const std::string& argv0 = "gsudis");

// The listing lines joined with CR LF line ends, as the listing file holds them.
std::string Lines(const std::vector<std::string>& lines);

// A fixed pseudo-random ROM image: code of both processors at every width and
// ALT state, lines of every length.
std::string RandomRom(size_t size, uint64_t seed);

}  // namespace testrun
