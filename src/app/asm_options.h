// The options of the source writer: --map chooses the memory map that
// addresses are shown in, --asm FILE writes asar source instead of the listing.
#pragma once

namespace asm_options {

// Sets the run's memory map from --map (auto: by the internal header, LoROM
// when it is not sure), or, with --asm and no --map, as auto; without either
// the listing keeps its classic columns. Called once the ROM is loaded.
void ChooseMap();

// True when --asm was given: the run writes source, not the listing.
bool SourceWanted();

// Checks --asm against the run before anything is read (an output that names
// an input); returns 0, or 2 after the error on standard error.
int CheckSourceOption();

// Writes the source of the run's regions (the script's, the log's or the
// trace's, or the range as SuperFX code) to the --asm file. Returns the exit
// status: 0, or 2 after an error when the ROM file holds a copier header.
int WriteSource();

}  // namespace asm_options
