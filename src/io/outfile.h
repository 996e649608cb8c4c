// Output files: where an output's bytes go, the one writer of a whole text
// file, and the check that an output never names an input of the run. The
// rules, for every output (the listing's stream follows them too):
// - a character device, FIFO or socket (or a stream of this process, such as
//   /dev/stdout) is written through, in place: no temporary, no rename;
// - a symbolic link is followed: the file it points to is replaced, the link
//   stays; a dangling link has its target made;
// - a regular file, or nothing, is replaced whole: the new text is written
//   beside it under a temporary name and takes its name at the end, so the
//   name holds the whole older or the whole new file at every moment.
#pragma once
#include <string>
#include <string_view>

namespace outfile {

// Where the bytes of an output named `name` go.
struct Ttarget {
  // The file that takes the bytes: the name itself, or the end of its chain
  // of symbolic links.
  std::string path;
  // Written in place (open for writing, no temporary, no rename).
  bool through = false;
};

// Looks at what the name holds now. Never fails: a name that cannot be looked
// at is taken as a file to make, whose errors come when it is made.
Ttarget FindTarget(const std::string& name);

// Opens a target that is written through; the descriptor, or -1 with errno set.
int OpenThrough(const std::string& name);

// Writes text as the whole of the file at path, by the rules above. A failure
// ends the program with "error: <what>: <reason>"; an older regular file of
// that name is then as it was.
void WriteWholeFile(const std::string& path, std::string_view text, std::string_view what);

// The run's input files, named before anything is read. role is what a
// message calls the file ("ROM file", "EQU file", "script file", "log file").
void AddInput(std::string_view role, std::string_view path);
void ClearInputs();

// Checks that the output named by `option` (its text as the user typed it,
// e.g. "-o") at path is none of the run's inputs (the same file, however
// named: device and inode compare). Returns 0, or 2 after
// 'error: -o names the ROM file "rom.sfc"; choose another name'.
// A character device is never refused: writing one destroys nothing.
int CheckOutputName(std::string_view option, const std::string& path);

// True when two output names lead to the same file (one made or replaced
// through the other), whether or not it exists yet.
bool SameTarget(const std::string& a, const std::string& b);

}  // namespace outfile
