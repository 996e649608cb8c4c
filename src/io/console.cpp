#include "io/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/listing.h"

namespace console {
namespace {

constexpr size_t kBufferSize = 1 << 16;
char buffer[kBufferSize];
size_t used = 0;
// Once a write to standard output has failed, later output is dropped and the
// failure is reported by the next Flush.
int failedErrno = 0;

void WriteAll(int fd, const char* data, size_t size, int& err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Once the reader of standard output has gone away (a closed pipe), the echo
// and the messages stop quietly: the listing file is still made whole.
bool readerGone = false;

void WriteOut(const char* data, size_t size) {
  if (failedErrno != 0 || readerGone) return;
  WriteAll(STDOUT_FILENO, data, size, failedErrno);
  if (failedErrno == EPIPE) {
    failedErrno = 0;
    readerGone = true;
    listing::echoToConsole = 0;
  }
}

void Drain() {
  if (used > 0) WriteOut(buffer, used);
  used = 0;
}

// Never ends the program: a failed write is kept for the next Flush.
void Append(const char* data, size_t size) {
  if (size > kBufferSize - used) {
    Drain();
    if (size >= kBufferSize) {
      WriteOut(data, size);
      return;
    }
  }
  std::memcpy(buffer + used, data, size);
  used += size;
}

}  // namespace

void Write(const char* data, size_t size) {
  if (size > kBufferSize - used) {
    // Stop at the first failed write rather than list on for nothing.
    Flush();
    if (size >= kBufferSize) {
      WriteOut(data, size);
      Flush();
      return;
    }
  }
  std::memcpy(buffer + used, data, size);
  used += size;
}

void Line(std::string_view text) {
  // Listing lines made before this message go first.
  const char* lines;
  size_t size;
  listing::TakeUnechoed(lines, size);
  if (size > 0) Write(lines, size);
  Write(text.data(), text.size());
  Write("\r\n", 2);
}

bool TryFlush() {
  const char* lines;
  size_t size;
  listing::TakeUnechoed(lines, size);
  if (size > 0) Append(lines, size);
  Drain();
  return failedErrno == 0;
}

void Flush() {
  if (!TryFlush()) FailIo("cannot write standard output", failedErrno);
}

namespace {
void ToStandardError(std::string_view kind, std::string_view text) {
  // Standard output first, so that the two streams read in order on a terminal.
  TryFlush();
  std::string line(kind);
  line.append(text);
  line.push_back('\n');
  int ignored = 0;
  WriteAll(STDERR_FILENO, line.data(), line.size(), ignored);
}
}  // namespace

void Report(std::string_view text) {
  if (reportsToStandardError) {
    ToStandardError("", text);
  } else {
    Line(text);
  }
}

void Warning(std::string_view text) { ToStandardError("warning: ", text); }
void Error(std::string_view text) { ToStandardError("error: ", text); }

void FailIo(std::string_view what, int err) {
  TryFlush();
  listing::Discard();
  std::string text = "error: ";
  text.append(what);
  text.append(": ");
  text.append(std::strerror(err));
  text.push_back('\n');
  int ignored = 0;
  WriteAll(STDERR_FILENO, text.data(), text.size(), ignored);
  std::_Exit(1);
}

}  // namespace console
