/*
 * Reads description files in blocks through POSIX calls and passes each line to a callback as a
 * view. Callers ask Exists first and use ReportMissing on a no, which lets the run go on, whereas
 * ReadLines ends the program when an open or read fails. The views point into the block or the
 * carry buffer, both reused, so a callback must copy whatever it keeps.
 */
#include "description/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "io/console.h"

namespace textfile {
namespace {

constexpr size_t kBlockSize = 1 << 18;

std::string Naming(std::string_view kind, std::string_view name) {
  std::string what = "cannot read ";
  if (kind.empty()) {
    what.append(name);
    return what;
  }
  what.append(kind);
  what.append(" \"");
  what.append(name);
  what.push_back('"');
  return what;
}

// Why Exists says no: the system's reason, a directory, or no name at all.
int WhyMissing(std::string_view name) {
  if (name.empty()) return ENOENT;
  std::string path(name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? EISDIR : 0;
}

void Emit(const LineSink& onLine, std::string_view line) {
  // Stripped from the joined line, so a CR that ends one block still pairs with the LF that opens
  // the next.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  onLine(line);
}

}  // namespace

bool Exists(std::string_view name) {
  if (name.empty()) return false;
  std::string path(name);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void ReportMissing(std::string_view kind, std::string_view name) {
  std::string text = Naming(kind, name);
  text.append(": ");
  const int err = WhyMissing(name);
  // WhyMissing gives 0 if the file has turned up since Exists looked; ENOENT then stands in.
  text.append(std::strerror(err != 0 ? err : ENOENT));
  console::Error(text);
  fileUnread = true;
}

void ReadLines(std::string_view name, LineSink onLine, std::string_view kind) {
  std::string path(name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) console::FailIo(Naming(kind, name), errno);

  std::unique_ptr<char[]> block(new char[kBlockSize]);
  // The start of a line that goes on in the next block; lines wholly inside a
  // block are handed over in place, without a copy.
  std::string carry;
  for (;;) {
    ssize_t got = ::read(fd, block.get(), kBlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      console::FailIo(Naming(kind, name), err);
    }
    if (got == 0) break;
    const char* p = block.get();
    const char* end = p + got;
    for (;;) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr) {
        // A block ending in "CODE 80" leaves that here; if the next begins "00 9000" and LF, the
        // line emitted is "CODE 8000 9000".
        carry.append(p, end);
        break;
      }
      if (carry.empty()) {
        Emit(onLine, std::string_view(p, static_cast<size_t>(lf - p)));
      } else {
        carry.append(p, lf);
        Emit(onLine, carry);
        carry.clear();
      }
      p = lf + 1;
    }
  }
  ::close(fd);
  if (!carry.empty()) Emit(onLine, carry);
}

}  // namespace textfile
