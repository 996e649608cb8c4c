// Room symbols/: names of addresses from the files users already have (an emulator's label file, an
// assembler's symbol output, an include file of definitions), the hardware's register names, and the
// lookup the decoders ask for a name. It includes io/ only, so that the decoders may ask it.
//
// Every name is held under one key: a ROM file offset (kRomKey set) for an address that holds ROM under
// the cartridge's map, else the bus address in one canonical form, so that the work RAM mirror and the
// registers, which show in many banks, have one key each:
//   banks $00-$3F and $80-$BF, $0000-$1FFF  ->  $7E0000 + address (the first 8 KiB of work RAM)
//   banks $00-$3F and $80-$BF, $2000-$7FFF  ->  $00:address (registers and the like)
//   every other address that holds no ROM   ->  itself
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "io/cartmap.h"

namespace symbols {

inline constexpr uint32_t kRomKey = 0x01000000;
inline constexpr uint32_t kNoKey = 0xFFFFFFFF;
// The longest name kept; a longer one is refused with a warning.
inline constexpr size_t kLongestName = 120;
// The most bytes one name covers (a label file's range; 4 MiB, the maps' reach, less one).
inline constexpr uint32_t kLargestSize = 0x3FFFFF;

// Where a name came from; a later name for the same key replaces an earlier one.
enum class Torigin : uint8_t { kRegister, kImported, kGenerated };

struct Tsymbol {
  uint32_t key;
  uint32_t size;           // bytes named from key on (1 at least)
  std::string_view name;   // held by the store for the whole run
  std::string_view comment;
  Torigin origin;
};

// The map the keys are made under; the driver sets it (from --map, or from
// the cartridge's header) before any name is added.
inline cartmap::Tmap_kind map = cartmap::Tmap_kind::lorom;
// The image offset of the ROM's first byte: 512 when the image begins with a
// copier header that was not left out. Keys of ROM are image offsets, so that
// the decoders' offsets are keys as they stand.
inline int32_t romBase = 0;
// True when a name may be asked for at all (--symbols or --registers was
// given); the decoders keep their classic lines while it is false.
inline bool active = false;

// The key of a bus address under `map`.
uint32_t KeyOfBus(uint32_t bus);
// The key of a 65816 absolute operand ($0000-$FFFF) of the code at file
// offset `at`: bank $00 below $8000, the code's own bank from it on.
uint32_t KeyOfAbsoluteAnywhere(uint16_t address, int32_t at);
// The same, inline for the decoders' loop: the ROM of a 4 MiB image's code
// reaches ROM in its own bank without the map's general rule.
inline uint32_t KeyOfAbsolute(uint16_t address, int32_t at);
// The key of a SuperFX RAM address (lm, sm, lms, sms): bank $70.
inline uint32_t KeyOfGsuRam(uint16_t address) { return 0x700000u | address; }
// The bus address a key stands for (a ROM offset through `map`).
uint32_t BusOfKey(uint32_t key);

// --- The store -------------------------------------------------------------

// Forgets every name (and the texts held for them).
void Clear();
// Adds a name for `size` bytes from key on; a later name for the same key
// replaces the earlier one (counted as a clash when both are imported and
// differ). Texts are copied into the store.
void Add(uint32_t key, uint32_t size, std::string_view name, std::string_view comment, Torigin origin);
// The same with texts that the store already holds or that live for the
// whole run (the readers' file texts, the register table).
void AddHeld(uint32_t key, uint32_t size, std::string_view name, std::string_view comment, Torigin origin);
// Imported names in a batch, as AddHeld adds them one by one (a reader's
// many lines at the cost of one call). The readers give only sizes from 1 to
// kLargestSize and names of kLongestName characters at most, which the store
// then takes as they are.
struct Theld_name {
  uint32_t key;
  uint32_t size;
  const char* name;
  const char* comment;
  uint32_t nameLength;
  uint32_t commentLength;
};
void AddHeldNames(std::span<const Theld_name> names);
// Room for a whole file's text, held until Clear; the readers read into it.
char* TakeTextRoom(size_t bytes);
// Maps the first `bytes` bytes of a regular file, read only, and holds them
// until Clear, its pages made present at once where `present` (else as
// they are read); null when it cannot be mapped (it is read then). Names point
// into the mapping: should another program cut the file short, reading them
// faults, and the handler of the fault asks InMappedText.
const char* MapTextFile(int fd, size_t bytes, bool present);
// True when the address lies in a file that MapTextFile mapped.
bool InMappedText(const void* address);
// True when a fault in a mapped symbols file ends the run with a message (the
// driver's handler is in place): only then are large files mapped, not read.
inline bool mayMapFiles = false;
// Makes room for this many more names at once (a reader that knows its lines).
void Expect(size_t more);
// Names read on several threads at once: a reader of a text in pieces makes
// room for a name a line (MakeNameRoom), puts each piece's names in its own
// part of the room, from the place of its first line on, on any thread
// (PutHeldNames), and keeps the parts in the pieces' order (KeepPutNames): the
// names given are then those that AddHeldNames would have given.
struct Tput_place {
  size_t entry;    // of the name in the room
  size_t comment;  // of its comment, if it has one
};
// What the index is made from, tallied as names are put, so that making it
// need not read them all once more: the ROM's reach, whether its names are
// one run in key order (as a label file gives them), and the rest's count.
struct Tname_tally {
  uint32_t romEnd = 0;        // past the last ROM byte named
  uint32_t romNames = 0;
  uint32_t romFirst = 0;      // the place of the first ROM name
  uint32_t lastRom = 0;       // of the last
  uint32_t firstAt = 0;       // their image offsets
  uint32_t lastAt = 0;
  bool inRun = true;          // the ROM names are one run of places, their offsets rising
  bool romInnerBytes = false; // one of them names more than a byte
  size_t others = 0;          // names that are no ROM
  size_t covered = 0;         // the bytes past their first that they name
  uint32_t longest = 0;       // the longest name's length

  // Tallies a name of this key and size at this place.
  void Add(uint32_t key, uint32_t size, uint32_t nameLength, uint32_t place);
  // Adds the tally of names that follow these, their places moved by
  // `shift` (modulo 2^32) where they are kept.
  void Append(const Tname_tally& after, uint32_t shift);
};
// Room for this many more names; returns the place past the names given.
Tput_place MakeNameRoom(size_t names);
// Makes the room's page at that place present, unless names were put there:
// a huge page's first touch costs 0.5 ms or more here, which a thread may
// spend while the others do something else.
void MakeNamesPresent(Tput_place at);
// Puts the names at place `at`, which moves past them, tallied in `tally`. No
// other piece's part may hold that place.
void PutHeldNames(Tput_place& at, std::span<const Theld_name> names, Tname_tally& tally);
// Gives the names put from `from` up to `to`, of this tally, after those given.
void KeepPutNames(Tput_place from, Tput_place to, const Tname_tally& tally);
// Imported names that replaced another imported name of the same key.
uint32_t Clashes();
// Every name, one per key (the last given), ordered by key.
std::vector<Tsymbol> All();
// The same, each given to visit in turn, without the copy of them all.
void ForEachName(void (*visit)(const Tsymbol& symbol, void* context), void* context);
// Number of keys named.
size_t Count();

// --- The lookup --------------------------------------------------------------

// The name at key: the symbol whose range holds it (an exact start first),
// and the offset of key into it. Null when none; else valid until the same
// thread's next Find. Threads may look up at once once the index is made (Seal).
const Tsymbol* Find(uint32_t key, uint32_t& offset);

// Writes the operand text of key at out: NAME, or NAME+N inside a sized
// symbol; returns out unchanged when key has no name. At most
// LongestNameText() bytes.
char* NameText(char* out, uint32_t key);
// The longest text NameText writes (0 with no names).
size_t LongestNameText();

// --- The readers -------------------------------------------------------------

enum class Tformat : uint8_t { kAny, kMlb, kWla, kAddress, kDefinitions };

struct Tread_counts {
  uint32_t names = 0;       // names read
  uint32_t bad = 0;         // lines that are none of the forms (each warned, up to 8)
  uint32_t otherTypes = 0;  // label-file lines of memory types that have no place here
  uint32_t otherSections = 0;  // lines of sections other than [labels]
};

// Reads the names of one text. Each line is recognised by its shape (or only
// the forced format's); `file` names it in the warnings.
Tread_counts ReadText(std::string_view text, std::string_view file, Tformat format);
// The same, in pieces that begin at the line starts at or after these offsets,
// read on the crew's helpers at once (one after another where there are none);
// the names, counts and warnings are those of reading it whole. ReadText and
// ReadFile read a large text so.
Tread_counts ReadTextInPieces(std::string_view text, std::string_view file, Tformat format,
                              std::span<const size_t> cuts);
// Reads a file: "FORMAT:FILE" forces a format (mlb, wla, bass, defs). False
// after an error on standard error when the file cannot be read.
bool ReadFile(std::string_view argument);

// The first symbols file read ahead, on the crew's helpers, while the run's
// thread does other work (loads the ROM): ReadAhead starts what Clear,
// AddRegisters (where `registers`) and ReadFile(argument) would do, with keys
// made under a guessed map and copier header (it sets `map` and `romBase` to
// them), if the file is a regular one large enough to be read in pieces;
// nothing is said, and nothing is done for any other file: ReadFile reads it
// as always. From then on the store is the helpers' until WaitAhead has
// joined them. TakeAhead joins them and tells whether the guesses held for
// the run's own map and copier header (or the keys made did not depend on the
// map): the store then holds the registers' names as asked, and the next
// ReadFile of the same argument gives the file's names, counts and warnings
// without reading it again, unless the file has changed since. Where false,
// the store is to be cleared and filled as without ReadAhead.
void ReadAhead(std::string_view argument, bool registers, cartmap::Tmap_kind guessedMap, int32_t guessedRomBase);
bool TakeAhead(bool registers, cartmap::Tmap_kind actualMap, int32_t actualRomBase);
void WaitAhead();

// Splits "FORMAT:FILE" where FORMAT is one we know; the format is kAny otherwise.
std::string_view SplitFormat(std::string_view argument, Tformat& format);

// True for a name the label files take: [@_a-zA-Z][@_a-zA-Z0-9]*.
bool IsLabelName(std::string_view name);

// --- The hardware's names ----------------------------------------------------

struct Tregister {
  uint16_t address;
  uint16_t size;  // 2 for a 16-bit register (its high byte is NAME+1)
  const char* name;
  const char* unit;
};

// Every register, by address within its unit, as the S-CPU sees them in bank $00.
std::span<const Tregister> Registers();
// Adds the register names to the store (imported names given later win).
void AddRegisters();

// --- The writers ---------------------------------------------------------------

// The names as a Mesen2 label file (SnesPrgRom and the RAM and register types;
// a name of another place, with a dot, or whose range runs past its type's
// memory is left out and counted in skipped).
std::string MlbText(const std::vector<Tsymbol>& names, uint32_t& skipped);
// The names as a WLA-DX symbol file with a [labels] section (ROM that the
// map puts at no bus address is left out and counted in skipped).
std::string WlaText(const std::vector<Tsymbol>& names, uint32_t& skipped);

inline uint32_t KeyOfAbsolute(uint16_t address, int32_t at) {
  const int32_t rom = at - romBase;
  if (address < 0x2000) return 0x7E0000u | address;
  if (address < 0x8000) return address;
  if (rom < 0 || rom >= 0x400000) return KeyOfAbsoluteAnywhere(address, at);
  const uint32_t inRom = static_cast<uint32_t>(rom);
  const uint32_t offset = map == cartmap::Tmap_kind::hirom ? (inRom & ~0xFFFFu) | address
                                                          : (inRom & ~0x7FFFu) | (address & 0x7FFFu);
  return kRomKey | (offset + static_cast<uint32_t>(romBase));
}

// The index's filters, for MayBeNamed: for ROM, one bit per byte up to the
// last that has a name (exact); for the rest, one bit per hashed key.
inline const uint64_t* romBits = nullptr;
inline uint32_t romBitsCount = 0;
inline const uint64_t* filterBits = nullptr;
inline uint32_t filterShift = 32;

// False when key surely has no name: one bit test, for the decoders' loops.
// The index must be made (Seal) after the last name was added.
inline bool MayBeNamed(uint32_t key) {
  if ((key >> 24) == 1) {
    const uint32_t at = key & 0xFFFFFF;
    return at < romBitsCount && (romBits[at >> 6] >> (at & 63) & 1u) != 0;
  }
  if (filterBits == nullptr || key >= kRomKey) return false;
  const uint32_t h = ((key ^ (key >> 13)) * 0x85EBCA6Bu) >> filterShift;
  return (filterBits[h >> 6] >> (h & 63) & 1u) != 0;
}

// One bit per 16-bit address: set where a name's address has these low 16
// bits in some bank. An operand whose bits are clear has no name, and its
// key need not be made; few are set where few names are known.
inline const uint64_t* lowBits = nullptr;

inline bool MayBeNamedLow(uint16_t address) {
  return lowBits != nullptr && (lowBits[address >> 6] >> (address & 63) & 1u) != 0;
}

// Makes the index now, so that the lookups in the loops find it made.
void Seal();
// False from the first name added until the index is made again.
inline bool indexReady = true;

// The 65816 loop's test of an operand, exact and without a branch: one bit
// array of 32 Kbit with no bit set (where half banks without names point),
// 32 Kbit with every bit set (half banks whose names the bits do not hold:
// ask Find), bank $00's $0000-$7FFF by their keys, and a bit per ROM key (an
// image offset) up to the last named and 32 Kbit more; and for each half bank
// (a bank's addresses below $8000, and from it) the bit where its addresses
// begin, so that base + (address & $7FFF) is always in the array.
inline constexpr uint32_t kBaseNone = 0;
inline constexpr uint32_t kBaseAsk = 0x8000;
inline constexpr uint32_t kBitsOfLow = 0x10000;
inline constexpr uint32_t kBitsOfRom = 0x18000;
inline constexpr uint64_t kNoBits[kBitsOfRom / 64] = {};
inline const uint64_t* operandBits = kNoBits;
inline uint32_t operandBitsCount = kBitsOfRom;
// By bank, then half. Row 256 is for operands that are never named; row 257
// is the code's own bank, which the loop sets as it goes (CodeBankBase).
inline constexpr uint32_t kNeverNamedRow = 256;
inline constexpr uint32_t kCodeBankRow = 257;
inline uint32_t halfBankBase[258][2] = {};

// Sets a code bank's row for the code at image offset at: bank $00's keys
// below $8000; from it, the code's own bank, as KeyOfAbsolute makes its keys.
// Returns the image offset where that bank ends. The loop keeps its own copy
// of the rows, whose code bank row it sets as it goes: loops on several
// threads at once each set their own.
inline int32_t CodeBankBase(int32_t at, uint32_t row[2]) {
  row[0] = operandBits == kNoBits ? kBaseNone : kBitsOfLow;
  const int32_t rom = at - romBase;
  if (rom < 0 || rom >= 0x400000) {
    row[1] = operandBits == kNoBits ? kBaseNone : kBaseAsk;
    return rom < 0 ? romBase : INT32_MAX;
  }
  const bool hirom = map == cartmap::Tmap_kind::hirom;
  const uint32_t bankSize = hirom ? 0x10000u : 0x8000u;
  const uint32_t bankStart = static_cast<uint32_t>(rom) & ~(bankSize - 1);
  const uint32_t base = kBitsOfRom + static_cast<uint32_t>(romBase) + bankStart + (hirom ? 0x8000u : 0u);
  row[1] = base <= operandBitsCount - 0x8000 ? base : kBaseNone;
  return romBase + static_cast<int32_t>(bankStart + bankSize);
}

}  // namespace symbols
