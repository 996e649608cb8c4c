// The options of names: --symbols FILE (repeatable) reads symbol files,
// --registers names the hardware's registers, --write-symbols FILE writes the
// names known at the end of the run for an emulator to read.
#pragma once

namespace names_options {

// Checks the options before anything is read: --write-symbols naming one of
// the run's inputs. Returns 0, or 2 after the error on standard error.
int CheckNamesOptions();

// Once the options are checked: starts reading the first symbols file on the
// helpers (if it is large), while the run prepares its memory and loads the
// ROM. TakeNamesOptions takes what they read; a run that does not come to it
// (the ROM not loaded) joins them with DropNamesAhead.
void ReadNamesAhead();
void DropNamesAhead();

// Once the ROM is loaded: takes the cartridge's map, adds the register names
// and reads every symbol file in command-line order, and turns names on when
// any was asked for. Returns 0, or 1 after an error (a file not read).
int TakeNamesOptions();

// After the run (or the trace, when nothing is listed): writes the names of
// --write-symbols, if given: those read, and what the trace found.
void WriteNamesFile();

}  // namespace names_options
