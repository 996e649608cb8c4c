// Description files as text: a test for existence and a reader that hands
// over one line at a time. LF or CR LF ends a line; exactly one trailing CR is
// removed and a CR elsewhere is an ordinary character; a last line without a
// line end is still a line. Lines may be of any length and hold any byte.
#pragma once
#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>

namespace textfile {

// A non-owning reference to a callable taking one line; it must outlive the call
// it is passed to (a lambda written in the argument list does).
class LineSink {
 public:
  template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, LineSink> &&
             std::invocable<std::remove_reference_t<F>&, std::string_view>)
  LineSink(F&& callable)  // implicit, so that a lambda can be passed as it stands
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, std::string_view line) {
          (*static_cast<std::remove_reference_t<F>*>(object))(line);
        }) {}

  void operator()(std::string_view line) const { call_(object_, line); }

 private:
  void* object_;
  void (*call_)(void*, std::string_view);
};

// True when a file of that name exists and is not a directory; an empty name
// names no file.
bool Exists(std::string_view name);

// Set when a description file named on the command line could not be read:
// the run goes on, and fails (exit status 1) at its end.
inline bool fileUnread = false;

// For a file that Exists says is not there: writes 'error: cannot read
// <kind> "<name>": <reason>' on standard error and sets fileUnread.
void ReportMissing(std::string_view kind, std::string_view name);

// Calls onLine once per line of the file, in order; an empty file has no lines.
// A file that cannot be opened or read ends the program with an I/O error
// report that calls it '<kind> "<name>"' (or names it alone, without a kind).
void ReadLines(std::string_view name, LineSink onLine, std::string_view kind = {});

}  // namespace textfile
