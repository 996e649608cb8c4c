// Helper of bench/run, so that the script needs no tools beyond the shell:
//   gsudis_benchtool inputs DIR
//     writes DIR/image.sfc (the 2 MiB benchmark image), DIR/labels.equ (8192 labels)
//     and DIR/image-usage.bin (a 25 MB usage map of the image, for --log);
//   gsudis_benchtool time RESULTFILE PROGRAM [ARGS...]
//     runs PROGRAM once and appends "<wall ns> <peak resident KiB> <exit status>"
//     to RESULTFILE; the program keeps this helper's standard input and output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cpu/SNES_cpu.h"
#include "gsu/gsu.h"
#include "inputs.h"
#include "regions/log.h"

namespace {

// A usage map of the image as a SuperFX game's run could leave it, its 64 KiB
// pieces taken in turn: 65816 code followed from the piece's start, at widths
// that REP and SEP change and that something the listing cannot follow (plp)
// changes every 4 KiB; SuperFX code followed the same way; data read in runs
// of 192 bytes with 64 not read between them; bytes the SuperFX read now and
// then, the rest never seen. Each at one of the bus addresses that reach it.
std::vector<uint8_t> MakeUsageMap(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> map(regions::kUsageMapSuperFx, 0);
  const uint64_t gsu = regions::kUsageMapPlain;
  auto cpuRule1 = [](uint64_t o) { return ((o >> 15) | 0x80) << 16 | 0x8000 | (o & 0x7FFF); };
  auto cpuRule2 = [](uint64_t o) { return (0x40 | o >> 16) << 16 | (o & 0xFFFF); };
  auto gsuUpper = [gsu](uint64_t o) { return gsu + ((o >> 15) << 16 | 0x8000 | (o & 0x7FFF)); };
  auto gsuBank40 = [gsu](uint64_t o) { return gsu + ((0x40 | o >> 16) << 16 | (o & 0xFFFF)); };
  // The decoders read up to three bytes past an instruction's start.
  std::vector<uint8_t> bytes(image);
  bytes.resize(image.size() + 4, 0);
  for (uint64_t piece = 0; piece < image.size(); piece += 0x10000) {
    const uint64_t end = std::min<uint64_t>(piece + 0x10000, image.size());
    switch ((piece >> 16) & 3) {
      case 0: {
        uint8_t m = 1, x = 1;
        uint64_t nextChange = piece + 0x1000;
        for (uint64_t o = piece; o < end;) {
          if (o >= nextChange) {
            m ^= 1;
            x = static_cast<uint8_t>(x ^ (o >> 13 & 1));
            nextChange += 0x1000;
          }
          const uint8_t flags = static_cast<uint8_t>(0x30 | m << 1 | x);
          const uint64_t length = static_cast<uint64_t>(SNES_cpu::StepCpuInstruction(&bytes[o], m, x));
          if (o + length > end) break;  // the path leaves the piece
          map[cpuRule1(o)] = flags;
          for (uint64_t k = 1; k < length; ++k) map[cpuRule1(o + k)] = 0x20;
          o += length;
        }
        break;
      }
      case 1:
        for (uint64_t o = piece; o < end;) {
          uint8_t state;
          const uint64_t length = static_cast<uint64_t>(gsu::StepGsuInstruction(&bytes[o], state));
          if (o + length > end) break;
          map[gsuUpper(o)] = 0x30;
          // A with byte taken with its to or from byte: both ran as opcodes.
          const uint8_t alone[3] = {bytes[o], 0x00, 0x00};
          const bool pair = length == 2 && gsu::StepGsuInstruction(alone, state) == 1;
          for (uint64_t k = 1; k < length; ++k) map[gsuUpper(o + k)] = pair ? 0x30 : 0x20;
          o += length;
        }
        break;
      case 2:
        for (uint64_t o = piece; o < end; ++o) {
          if ((o & 0xFF) < 0xC0) map[cpuRule2(o)] = 0x80;
        }
        break;
      default:
        for (uint64_t o = piece; o < end; ++o) {
          if ((o & 0xFFF) < 0x100) map[gsuBank40(o)] = 0x80;
        }
        break;
    }
  }
  return map;
}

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
  const std::vector<uint8_t> usage = MakeUsageMap(image);
  std::string usagePath = dir + "/image-usage.bin";
  f = std::fopen(usagePath.c_str(), "wb");
  if (f == nullptr || std::fwrite(usage.data(), 1, usage.size(), f) != usage.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gsudis_benchtool: cannot write %s\n", usagePath.c_str());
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
