// Helper of bench/run, so that the script needs no tools beyond the shell:
//   gsudis_benchtool inputs DIR
//     writes DIR/image.sfc (the 2 MiB benchmark image) and DIR/labels.equ (8192 labels);
//   gsudis_benchtool time RESULTFILE PROGRAM [ARGS...]
//     runs PROGRAM once and appends "<wall ns> <peak resident KiB> <exit status>"
//     to RESULTFILE; the program keeps this helper's standard input and output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "inputs.h"

namespace {

int MakeInputs(const std::string& dir) {
  std::vector<uint8_t> image(benchinputs::kImageBytes);
  benchinputs::FillImage(image.data(), image.size());
  std::string imagePath = dir + "/image.sfc";
  std::FILE* f = std::fopen(imagePath.c_str(), "wb");
  if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "gsudis_benchtool: cannot write %s\n", imagePath.c_str());
    return 1;
  }
  std::string equPath = dir + "/labels.equ";
  if (!benchinputs::WriteEquFile(equPath.c_str())) {
    std::fprintf(stderr, "gsudis_benchtool: cannot write %s\n", equPath.c_str());
    return 1;
  }
  return 0;
}

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int TimeOnce(const char* resultPath, char** command) {
  std::FILE* result = std::fopen(resultPath, "a");
  if (result == nullptr) {
    std::fprintf(stderr, "gsudis_benchtool: cannot open %s\n", resultPath);
    return 1;
  }
  const int64_t start = NowNs();
  pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    std::fprintf(stderr, "gsudis_benchtool: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "gsudis_benchtool: fork: %s\n", std::strerror(errno));
    return 1;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "gsudis_benchtool: wait: %s\n", std::strerror(errno));
      return 1;
    }
  }
  const int64_t wall = NowNs() - start;
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(result, "%lld %ld %d\n", static_cast<long long>(wall), usage.ru_maxrss, exitStatus);
  return std::fclose(result) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "inputs") == 0) return MakeInputs(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "time") == 0) return TimeOnce(argv[2], argv + 3);
  std::fprintf(stderr,
               "usage: gsudis_benchtool inputs DIR\n"
               "       gsudis_benchtool time RESULTFILE PROGRAM [ARGS...]\n");
  return 2;
}
