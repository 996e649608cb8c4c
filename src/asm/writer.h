// The asar source file: a header comment, the map directive, EQU names, and
// each region as statements that emit exactly its bytes, with labels where
// the code reaches code. Written through the listing stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "description/script.h"

namespace asar_source {

// A place the trace started from, labelled with a note ("reset vector").
struct Tentry {
  int32_t offset;
  std::string note;
};

struct Tsource_request {
  std::string romName;                        // the ROM file as named on the command line
  std::string found;                          // how the regions were found, for the header
  std::vector<script::Tscript_data> regions;  // in the order they are written
  std::vector<std::string> notes;             // a note per region (or none at all)
  std::vector<Tentry> entries;
};

// Writes the source to path ("-": standard output) through the listing
// stream. The decoders' tables and the spellings (InitSpellings) must be
// made, cartmap::mapKind set (lorom or hirom) and the image loaded.
void WriteSource(const std::string& path, const Tsource_request& request);

}  // namespace asar_source
