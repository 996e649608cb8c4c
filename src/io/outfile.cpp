#include "io/outfile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "io/console.h"

namespace outfile {
namespace {

struct Tinput {
  std::string role;
  std::string path;
};

std::vector<Tinput> inputs;

// The directory part of a name, with its last "/", or "" for none.
std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// True when the name lies in /proc, where /dev/stdout and /dev/fd/N lead:
// such a link names an open stream of this process (a pipe, a terminal, a
// file opened for appending), which must be written through, never replaced.
bool InProcessFiles(const std::string& name) {
  const std::string directory = DirectoryOf(name);
  struct statfs fs;
  return ::statfs(directory.empty() ? "." : directory.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool ReadLink(const std::string& name, std::string& target) {
  char buffer[4096];
  const ssize_t n = ::readlink(name.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<size_t>(n) == sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

void WriteAll(int fd, std::string_view text, int& err) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

Ttarget FindTarget(const std::string& name) {
  // The same bound on links as the system's own (ELOOP).
  constexpr int kMaxLinks = 40;
  std::string current = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) return {current, false};
    if (InProcessFiles(current)) return {name, true};
    if (!S_ISLNK(st.st_mode)) {
      return {current, !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)};
    }
    std::string link;
    if (!ReadLink(current, link)) return {current, false};
    current = !link.empty() && link[0] == '/' ? link : DirectoryOf(current) + link;
  }
  // Too many links: making the file fails with the system's reason.
  return {name, false};
}

int OpenThrough(const std::string& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void WriteWholeFile(const std::string& path, std::string_view text, std::string_view what) {
  const Ttarget target = FindTarget(path);
  int err = 0;
  if (target.through) {
    const int fd = OpenThrough(path);
    if (fd < 0) console::FailIo(what, errno);
    WriteAll(fd, text, err);
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) console::FailIo(what, err);
    return;
  }
  std::string temp = target.path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) console::FailIo(what, errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  WriteAll(fd, text, err);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    console::FailIo(what, err);
  }
}

void AddInput(std::string_view role, std::string_view path) {
  if (!path.empty()) inputs.push_back({std::string(role), std::string(path)});
}

void ClearInputs() { inputs.clear(); }

int CheckOutputName(std::string_view option, const std::string& path) {
  struct stat out;
  if (path.empty() || ::stat(path.c_str(), &out) != 0 || S_ISCHR(out.st_mode)) return 0;
  for (const Tinput& input : inputs) {
    struct stat in;
    if (::stat(input.path.c_str(), &in) != 0 || S_ISDIR(in.st_mode)) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      std::string text(option);
      text += " names the " + input.role + " \"" + input.path + "\"; choose another name";
      console::Error(text);
      return 2;
    }
  }
  return 0;
}

namespace {

// A name that may not exist yet, with its directory part made absolute and
// free of "." and ".." (the name itself as it stands when that fails).
std::string PlaceOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  char* real = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string place(real);
  std::free(real);
  return place + "/" + path.substr(directory.size());
}

}  // namespace

bool SameTarget(const std::string& a, const std::string& b) {
  const Ttarget first = FindTarget(a);
  const Ttarget second = FindTarget(b);
  struct stat one, two;
  if (::stat(first.path.c_str(), &one) == 0 && ::stat(second.path.c_str(), &two) == 0) {
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
  }
  return PlaceOf(first.path) == PlaceOf(second.path);
}

}  // namespace outfile
