// What the fuzz harnesses share: a private scratch directory, standard output
// sent to /dev/null (messages and echoed lines would drown the fuzzer's own
// report), and a command line whose arguments name files in the scratch
// directory.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/args.h"

namespace fuzzsupport {

inline std::string& ScratchDir() {
  static std::string dir;
  return dir;
}

// Names of the entries of a directory, "." and ".." left out.
inline std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

inline void RemoveScratchDir() {
  const std::string& dir = ScratchDir();
  if (dir.empty()) return;
  for (const std::string& name : DirectoryEntries(dir)) ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

// Makes the scratch directory and silences standard output; once per process.
inline void Setup() {
  char pattern[] = "/tmp/gsudis-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  ScratchDir() = pattern;
  std::atexit(RemoveScratchDir);
  int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
    std::perror("/dev/null");
    std::abort();
  }
  ::close(null);
}

inline std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

inline void WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchPath(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// The command line "gsudis <texts...>"; the texts live as long as the next call.
inline void SetCommandLine(const std::vector<std::string>& texts) {
  static std::vector<std::string> stored;
  static std::vector<char*> argv;
  stored = texts;
  stored.insert(stored.begin(), "gsudis");
  argv.clear();
  for (std::string& s : stored) argv.push_back(s.data());
  argv.push_back(nullptr);
  args::SetArgs(static_cast<int>(stored.size()), argv.data());
}

// Splits a description file as its reader does: LF ends a line and one CR before it goes.
inline std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Stops the fuzzer with a finding when a property of the program does not hold.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

}  // namespace fuzzsupport
