#include "io/listing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "io/console.h"
#include "io/crew.h"
#include "io/hexfmt.h"
#include "io/outfile.h"

namespace listing {

namespace {

// Lines collect here and go to the file in blocks of this size; the buffer is
// reused for the whole run, so its pages are touched only once. Fewer, larger
// writes cost the file system less: 1 MiB blocks made whole-image runs 5 to
// 15 % faster than 256 KiB ones; 2 MiB ones were no faster, and slower with
// labels or a script.
constexpr size_t kBlockSize = kPartBytes;

// Its bytes are always written before they are read, so it is never cleared.
// Written by the run itself, it is blockRoom; written in the background, it
// is the room of the part being filled (see below), and null between parts.
std::unique_ptr<char[]> blockRoom;
size_t blockRoomSize = 0;
char* block = nullptr;
size_t blockSize = 0;  // what the block holds lines in

// Makes the block `size` bytes; what it held is gone.
void SizeBlock(size_t size) {
  if (size > blockRoomSize) {
    blockRoom.reset(new char[size]);
    blockRoomSize = size;
  }
  block = blockRoom.get();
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
  RemoveTemporary();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The start of the lines in the block that are not yet echoed.
size_t echoed = 0;

// --- Writing in the background ----------------------------------------------
// With more than one thread, the listing's text goes to the file from a
// writer thread of its own, in parts: the block, once full, is handed to the
// writer as a part and the lines go on in another part's room; and the loops
// that make lines on helper threads take parts of their own, in the
// listing's order, and hand each over once it is made, in any order. The
// writer writes the parts in their order, as soon as each is made.
struct Tpart {
  std::unique_ptr<char[]> room;
  size_t capacity = 0;
  size_t size = 0;
  bool made = false;
};
Tpart parts[kParts];
// The parts taken and not yet written, in the listing's order.
unsigned order[kParts];
unsigned orderFirst = 0;
unsigned orderCount = 0;
// The parts free to take, the one freed last on top: its pages are the
// warmest, and a run that fills one block after another touches two rooms only.
unsigned freeParts[kParts];
unsigned freeCount = 0;
// The errno of the first failed write; the writer writes nothing after it.
int writeError = 0;
bool background = false;
bool writerQuit = false;
// The writer waits on it for the next part in order, the run for a free part
// or for the last write.
crew::Tsignal partSignal;
// Held by pointer: a run that ends by exit() while it writes (none should)
// must not end in std::terminate from the thread's destructor.
std::thread* writerThread = nullptr;
// The part whose room is the block, or -1.
int blockPart = -1;

// Writes all of data to the listing's descriptor; 0, or the errno of the write that failed.
int WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// The same for pieces one after another, in as few calls as the system takes.
int WriteAllPieces(iovec* pieces, unsigned count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces[0].iov_len) {
      done -= pieces[0].iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces[0].iov_base = static_cast<char*>(pieces[0].iov_base) + done;
      pieces[0].iov_len -= done;
    }
  }
  return 0;
}

void WriterLoop() {
  std::unique_lock<std::mutex> hold(partSignal.lock);
  for (;;) {
    partSignal.Wait(hold, [] { return (orderCount > 0 && parts[order[orderFirst]].made) || writerQuit; });
    if (orderCount == 0 || !parts[order[orderFirst]].made) return;
    // The made parts at the head of the order, written one after another.
    unsigned ready = 0;
    while (ready < orderCount && parts[order[(orderFirst + ready) % kParts]].made) ++ready;
    const bool failed = writeError != 0;
    hold.unlock();
    int error = 0;
    if (!failed) {
      iovec pieces[kParts];
      for (unsigned k = 0; k < ready; ++k) {
        const Tpart& part = parts[order[(orderFirst + k) % kParts]];
        pieces[k] = iovec{part.room.get(), part.size};
      }
      error = WriteAllPieces(pieces, ready);
    }
    hold.lock();
    if (error != 0 && writeError == 0) writeError = error;
    for (unsigned k = 0; k < ready; ++k) {
      freeParts[freeCount++] = order[orderFirst];
      orderFirst = (orderFirst + 1) % kParts;
      --orderCount;
    }
    partSignal.Changed();
  }
}

[[noreturn]] void FailWrite(int error) {
  if (fd == STDOUT_FILENO) {
    // A reader that goes away ends a filter quietly, as it ends any other.
    if (error == EPIPE) {
      ::signal(SIGPIPE, SIG_DFL);
      ::raise(SIGPIPE);
    }
    console::FailIo("cannot write standard output", error);
  }
  console::FailIo("cannot write listing file " + finalName, error);
}

// Takes a free part with room for `bytes` at the end of the order; waits
// while every part is taken. Run's thread only.
unsigned TakePart(size_t bytes) {
  std::unique_lock<std::mutex> hold(partSignal.lock);
  partSignal.Wait(hold, [] { return freeCount > 0 || writeError != 0; });
  if (writeError != 0) {
    const int error = writeError;
    hold.unlock();
    FailWrite(error);
  }
  const unsigned i = freeParts[--freeCount];
  Tpart& part = parts[i];
  if (part.capacity < bytes) {
    part.capacity = std::max(bytes, kBlockSize);
    part.room.reset(new char[part.capacity]);
  }
  part.size = 0;
  part.made = false;
  order[(orderFirst + orderCount) % kParts] = i;
  ++orderCount;
  return i;
}

void HandPart(unsigned i, size_t size) {
  std::lock_guard<std::mutex> hold(partSignal.lock);
  parts[i].size = size;
  parts[i].made = true;
  // The writer waits for the part at the head of the order only.
  if (order[orderFirst] == i) partSignal.Changed();
}

// Hands the block's part to the writer; the next line takes a new one.
void HandBlock() {
  if (blockPart < 0) return;
  HandPart(static_cast<unsigned>(blockPart), used);
  blockPart = -1;
  block = nullptr;
  blockSize = 0;
  used = 0;
  echoed = 0;
}

// Makes the block the room of a new part of at least `bytes`.
void TakeBlock(size_t bytes) {
  blockPart = static_cast<int>(TakePart(bytes));
  block = parts[blockPart].room.get();
  blockSize = parts[blockPart].capacity;
  used = 0;
  echoed = 0;
}

void StartWriter() {
  orderFirst = orderCount = 0;
  freeCount = 0;
  // As many parts as can be at work at once: one being written, one for the
  // run's lines, one per helper. Every part more would only be a room of
  // fresh pages to touch, which costs more here than a helper waiting.
  const unsigned inUse = std::min(kParts, crew::Helpers() + 2);
  for (unsigned i = inUse; i-- > 0;) freeParts[freeCount++] = i;
  writeError = 0;
  writerQuit = false;
  blockPart = -1;
  block = nullptr;
  blockSize = 0;
  writerThread = new std::thread(WriterLoop);
  background = true;
}

// Waits until every part taken is written, ends the writer, and fails the
// run if a write failed.
void FinishWriter() {
  HandBlock();
  int error;
  {
    std::unique_lock<std::mutex> hold(partSignal.lock);
    partSignal.Wait(hold, [] { return orderCount == 0; });
    writerQuit = true;
    error = writeError;
    partSignal.Changed();
  }
  writerThread->join();
  delete writerThread;
  writerThread = nullptr;
  background = false;
  if (error != 0) FailWrite(error);
}

void WriteBlock() {
  if (background) {
    HandBlock();
    return;
  }
  // The block's lines are echoed before the block is reused.
  if (echoToConsole == 1) console::Flush();
  if (const int error = WriteAll(block, used); error != 0) FailWrite(error);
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
  // The echo takes its lines from the block, in step with the messages: it
  // keeps the writing on the run's own thread.
  const bool inBackground = echoToConsole != 1 && crew::Threads() > 1;
  // In the background the block is a part's room, taken with the first line.
  if (!inBackground) SizeBlock(kBlockSize);
  used = 0;
  echoed = 0;
  through = false;
  if (name == "-") {
    // Standard output is the listing: what waits there goes first, then the blocks.
    console::Flush();
    fd = STDOUT_FILENO;
    if (inBackground) StartWriter();
    return;
  }
  const outfile::Ttarget target = outfile::FindTarget(name);
  targetName = target.path;
  if (target.through) {
    through = true;
    fd = outfile::OpenThrough(name);
    if (fd < 0) console::FailIo("cannot write listing file " + name, errno);
    if (inBackground) StartWriter();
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
  if (inBackground) StartWriter();
}

char* BeginLine(size_t maxText) {
  if (lineCount == kMaxLines) FailFull();
  size_t need = maxText + 2;
  if (blockSize - used < need) {
    WriteBlock();
    if (background) {
      TakeBlock(need);
    } else if (blockSize < need) {
      SizeBlock(need);
    }
  }
  lineStart = block + used;
  return lineStart;
}

bool InBackground() { return background; }

char* BeginPart(size_t bytes, uint32_t lines, unsigned& part) {
  HandBlock();
  part = TakePart(bytes);
  lineCount += lines;
  return parts[part].room.get();
}

void EndPart(unsigned part, size_t size) { HandPart(part, size); }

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
  data = block + echoed;
  size = echoToConsole == 1 ? used - echoed : 0;
  echoed = used;
}

void WriteListingFile() {
  if (background) {
    FinishWriter();
  } else {
    WriteBlock();
  }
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

void RemoveTemporary() {
  if (tempName[0] != '\0') ::unlink(tempName);
}

void Discard() {
  if (background) {
    // The writer writes nothing more; the program is ending.
    std::lock_guard<std::mutex> hold(partSignal.lock);
    if (writeError == 0) writeError = ECANCELED;
  }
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
