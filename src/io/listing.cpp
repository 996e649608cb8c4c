#include "io/listing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <memory>

#include "io/console.h"
#include "io/hexfmt.h"
#include "io/outfile.h"

namespace listing {
namespace {

// Lines collect here and go to the file in blocks of this size; the buffer is
// reused for the whole run, so its pages are touched only once. Fewer, larger
// writes cost the file system less: 1 MiB blocks made whole-image runs 5 to
// 15 % faster than 256 KiB ones; 2 MiB ones were no faster, and slower with
// labels or a script.
constexpr size_t kBlockSize = 1 << 20;

// Its bytes are always written before they are read, so it is never cleared.
std::unique_ptr<char[]> block;
size_t blockSize = 0;      // what the block holds lines in
size_t blockCapacity = 0;  // what was allocated

// Makes the block `size` bytes; what it held is gone.
void SizeBlock(size_t size) {
  if (size > blockCapacity) {
    block.reset(new char[size]);
    blockCapacity = size;
  }
  blockSize = size;
}
size_t used = 0;
char* lineStart = nullptr;
int fd = -1;
// The name as the user gave it (for messages), and the file that takes the
// listing: the same, or the end of its chain of symbolic links.
std::string finalName;
std::string targetName;
// A device, FIFO or stream of this process: written in place, never replaced.
bool through = false;
// The temporary file's name, kept in a plain array so a signal handler can remove it.
char tempName[4096] = "";

void RemoveTempAndReraise(int sig) {
  if (tempName[0] != '\0') ::unlink(tempName);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The start of the lines in the block that are not yet echoed.
size_t echoed = 0;

void WriteBlock() {
  // The block's lines are echoed before the block is reused.
  if (echoToConsole == 1) console::Flush();
  const char* data = block.get();
  size_t size = used;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (fd == STDOUT_FILENO) {
        // A reader that goes away ends a filter quietly, as it ends any other.
        if (errno == EPIPE) {
          ::signal(SIGPIPE, SIG_DFL);
          ::raise(SIGPIPE);
        }
        console::FailIo("cannot write standard output", errno);
      }
      console::FailIo("cannot write listing file " + finalName, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  // Only now: a failed write must not echo the block's lines a second time.
  used = 0;
  echoed = 0;
}

[[noreturn]] void FailFull() {
  std::string text = "the listing is full at ";
  char digits[24];
  text.append(digits, hexfmt::Dec(digits, kMaxLines));
  text.append(" lines; the lines made so far are written to ");
  text.append(finalName);
  console::Error(text);
  WriteListingFile();
  std::exit(1);
}

// Older listings at least this large are freed by a child process (see
// RemoveOlder): starting one costs about half a millisecond, some of what it
// takes to free a listing of this size that has not reached the disk yet.
constexpr off_t kFreeInChildFrom = off_t{16} << 20;

// Removes the older listing, now under the temporary name. Freeing a large
// file takes a while: dropping its cached pages, and, once it has reached the
// disk, freeing its blocks, which on file systems that discard freed blocks
// waits for the disk (some 15 ms for a 47 MB listing here). So a child process
// holds the file open while the name goes, and frees it as the last holder
// when the run has let go: the run ends without waiting, and no name is left.
void RemoveOlder(off_t size) {
  const int older = size >= kFreeInChildFrom ? ::open(tempName, O_PATH | O_CLOEXEC) : -1;
  if (::unlink(tempName) != 0) {
    console::Warning("cannot remove the older listing, now " + std::string(tempName) + ": " +
                     std::strerror(errno));
  }
  tempName[0] = '\0';
  if (older < 0) return;
  int runDone[2];
  if (::pipe(runDone) == 0) {
    if (::fork() == 0) {
      // Keeps nothing else open, so that whoever reads the run's output or
      // waits on its files sees their end when the run ends.
      ::dup2(older, 0);
      ::dup2(runDone[0], 1);
      if (::close_range(2, ~0U, 0) != 0) ::close(2);
      char byte;
      while (::read(1, &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(0);
      ::_exit(0);
    }
    ::close(runDone[0]);
    ::close(older);
    ::close(runDone[1]);  // the child goes on once the run holds the file no longer
    return;
  }
  ::close(older);
}

// Gives the finished listing its name when an older listing holds it, and
// reports whether it did; anything else (no older listing, a directory in its
// place, a file system without exchange) is left to rename, with its errors.
// Renaming over an existing file makes some file systems (ext4's auto_da_alloc)
// allocate and start writing all of the new file's blocks within the rename,
// which costs as much as the run itself; exchanging the two names does not, and
// the name holds the whole older or the whole new listing at every moment.
bool ExchangeWithOlder() {
  struct stat older;
  if (::lstat(targetName.c_str(), &older) != 0 || !S_ISREG(older.st_mode)) return false;
  if (::renameat2(AT_FDCWD, tempName, AT_FDCWD, targetName.c_str(), RENAME_EXCHANGE) != 0) {
    return false;
  }
  RemoveOlder(older.st_size);
  return true;
}

}  // namespace

void Open(const std::string& name) {
  finalName = name;
  SizeBlock(kBlockSize);
  used = 0;
  echoed = 0;
  through = false;
  if (name == "-") {
    // Standard output is the listing: what waits there goes first, then the blocks.
    console::Flush();
    fd = STDOUT_FILENO;
    return;
  }
  const outfile::Ttarget target = outfile::FindTarget(name);
  targetName = target.path;
  if (target.through) {
    through = true;
    fd = outfile::OpenThrough(name);
    if (fd < 0) console::FailIo("cannot write listing file " + name, errno);
    return;
  }
  // Made beside the file that takes the listing, so that it can take its name.
  std::string pattern = targetName + ".tmpXXXXXX";
  if (pattern.size() >= sizeof tempName) {
    console::FailIo("cannot create listing file " + name, ENAMETOOLONG);
  }
  std::memcpy(tempName, pattern.c_str(), pattern.size() + 1);
  // A run cut short by a signal must not leave the temporary file behind.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, RemoveTempAndReraise);
  fd = ::mkstemp(tempName);
  if (fd < 0) {
    int err = errno;
    tempName[0] = '\0';
    console::FailIo("cannot create listing file " + name, err);
  }
  // mkstemp makes the file private; a listing gets the permissions of any new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

char* BeginLine(size_t maxText) {
  if (lineCount == kMaxLines) FailFull();
  size_t need = maxText + 2;
  if (blockSize - used < need) {
    WriteBlock();
    if (blockSize < need) SizeBlock(need);
  }
  lineStart = block.get() + used;
  return lineStart;
}

char* BeginLines(size_t maxText, uint32_t& count) {
  char* start = BeginLine(maxText);
  const size_t fit = (blockSize - used) / (maxText + 2);
  count = static_cast<uint32_t>(std::min<size_t>(fit, kMaxLines - lineCount));
  return start;
}

void EndLines(char* end, uint32_t made) {
  used += static_cast<size_t>(end - lineStart);
  lineCount += made;
}

void EndLine(char* textEnd) {
  textEnd[0] = '\r';
  textEnd[1] = '\n';
  used += static_cast<size_t>(textEnd + 2 - lineStart);
  ++lineCount;
}

void TakeUnechoed(const char*& data, size_t& size) {
  data = block.get() + echoed;
  size = echoToConsole == 1 ? used - echoed : 0;
  echoed = used;
}

void WriteListingFile() {
  WriteBlock();
  if (fd == STDOUT_FILENO) {
    fd = -1;
    return;
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && !(through && errno == EINTR)) {
    console::FailIo("cannot write listing file " + finalName, errno);
  }
  if (through) {
    console::Flush();
    return;
  }
  // Everything echoed must have reached standard output before the listing
  // takes its name: a run that fails leaves no listing behind.
  console::Flush();
  if (!ExchangeWithOlder() && ::rename(tempName, targetName.c_str()) != 0) {
    console::FailIo("cannot create listing file " + finalName, errno);
  }
  tempName[0] = '\0';
}

void Discard() {
  if (fd > STDERR_FILENO) {
    ::close(fd);
    fd = -1;
  }
  if (tempName[0] != '\0') {
    ::unlink(tempName);
    tempName[0] = '\0';
  }
}

}  // namespace listing
