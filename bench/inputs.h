// The benchmark inputs, made from fixed seeds so every run and every machine
// sees the same bytes: a 2 MiB cartridge image of pseudo-random bytes and an
// EQU file of 8192 labels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace benchinputs {

inline constexpr size_t kImageBytes = 0x200000;
inline constexpr unsigned kLabelCount = 8192;

// A small, fast generator with a fixed sequence for a given seed.
struct Tsplitmix {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Fills out[0 .. size-1] with the image's bytes.
inline void FillImage(uint8_t* out, size_t size) {
  Tsplitmix rng{0x6773756469730001ull};
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng.Next();
    for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

// Label number i: its value (values repeat now and then, so later lines win)
// and a name of 6 to 21 characters.
struct Tlabel {
  uint16_t value;
  std::string name;
};

inline Tlabel MakeLabel(unsigned i) {
  static constexpr const char* kStems[] = {"ptr", "counter", "sprite_x", "sprite_y", "tile_buffer",
                                           "frame", "scroll_offset_h", "palette", "work_area"};
  Tsplitmix rng{0x6C6162656C730000ull + i};
  uint64_t v = rng.Next();
  Tlabel label;
  label.value = static_cast<uint16_t>(v);
  label.name = kStems[(v >> 16) % (sizeof kStems / sizeof kStems[0])];
  label.name += '_';
  label.name += std::to_string(i);
  return label;
}

// Writes the EQU file text: one "$VVVV = name" line per label, under a comment.
inline bool WriteEquFile(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  std::fputs("/ benchmark labels\n", f);
  for (unsigned i = 0; i < kLabelCount; ++i) {
    Tlabel label = MakeLabel(i);
    std::fprintf(f, "$%04X = %s\n", label.value, label.name.c_str());
  }
  return std::fclose(f) == 0;
}

}  // namespace benchinputs
