// The names and their lookup. Names are kept in the order given; the index is
// made once, when the first name is asked for after a change: a bit per byte
// of ROM up to the last name there, whose rank finds a ROM name; an
// open-addressing table from key to name for the rest (one slot per key of a
// sized name, up to a limit) with a bit per hashed key; and the 65816 loop's
// bits of bank $00 and the half banks. The many operands that have no name
// cost one bit test each.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <span>
#include <string>

#include "io/crew.h"
#include "io/hexfmt.h"
#include "symbols/symbols.h"

namespace symbols {
namespace {

// Large arrays (a label file of 100,000 lines makes some 4 MB of names and 1 MB
// of index) on huge pages of their own: a fresh small page costs a page fault
// of several microseconds here, a huge page about as much for 512 times the
// room; and the heap's first huge page, made present at start, stays for the
// listing's block. Small arrays come from the heap.
template <class T>
struct Tlarge_allocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t{2} << 20;
  Tlarge_allocator() = default;
  template <class U>
  Tlarge_allocator(const Tlarge_allocator<U>&) {}

  static size_t Room(size_t n) { return (n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1); }

  static constexpr size_t kLeastMapped = size_t{64} << 10;

  // Mapped memory is fresh, and so all zero bytes.
  static bool Mapped(size_t n) { return n * sizeof(T) >= kLeastMapped; }

  T* allocate(size_t n) {
    if (!Mapped(n)) return static_cast<T*>(::operator new(n * sizeof(T)));
    const size_t room = Room(n);
    // Mapped a huge page larger, so that an aligned start can be cut out of it.
    void* mapped = ::mmap(nullptr, room + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (aligned + room < start + room + kHugePage) {
      ::munmap(reinterpret_cast<void*>(aligned + room), start + room + kHugePage - aligned - room);
    }
    ::madvise(reinterpret_cast<void*>(aligned), room, MADV_HUGEPAGE);  // only advice
    return reinterpret_cast<T*>(aligned);
  }
  void deallocate(T* p, size_t n) {
    if (!Mapped(n)) {
      ::operator delete(p);
    } else {
      ::munmap(p, Room(n));
    }
  }
  template <class U>
  bool operator==(const Tlarge_allocator<U>&) const { return true; }
};

template <class T>
using Tlarge_vector = std::vector<T, Tlarge_allocator<T>>;

// A growing array of plain records in large room. Unlike a vector's, its room
// past the records kept may be written before they are kept: a reader's
// pieces put their names there on several threads at once.
template <class T>
class Troom {
 public:
  Troom() = default;
  Troom(const Troom&) = delete;
  Troom& operator=(const Troom&) = delete;
  ~Troom() { Free(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t Capacity() const { return capacity_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  // The whole room, records kept and room past them.
  T* Data() { return data_; }

  // Room for n records at least; the records kept stay.
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    T* const room = Tlarge_allocator<T>().allocate(n);
    if (size_ > 0) std::memcpy(static_cast<void*>(room), data_, size_ * sizeof(T));
    if (data_ != nullptr) Tlarge_allocator<T>().deallocate(data_, capacity_);
    data_ = room;
    capacity_ = n;
    written_.store(0, std::memory_order_relaxed);
  }
  // Notes that the room's bytes up to `end` were written past the records
  // kept (on any thread): mapped room past them and past the records is
  // untouched, and so all zero bytes.
  void Written(size_t end) {
    size_t seen = written_.load(std::memory_order_relaxed);
    while (seen < end && !written_.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
    }
  }
  size_t WrittenEnd() const { return std::max(size_ * sizeof(T), written_.load(std::memory_order_relaxed)); }
  bool IsMapped() const { return capacity_ > 0 && Tlarge_allocator<T>::Mapped(capacity_); }
  void Push(const T& record) {
    if (size_ == capacity_) Reserve(std::max<size_t>(1024, size_ * 2));
    data_[size_++] = record;
  }
  // Keeps the first n records of the room (n at most its capacity).
  void SetSize(size_t n) { size_ = n; }
  void Free() {
    if (data_ != nullptr) Tlarge_allocator<T>().deallocate(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    written_.store(0, std::memory_order_relaxed);
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::atomic<size_t> written_{0};  // bytes
};

// A name as held: 16 bytes, so that 100,000 of them fill one huge page. A
// short comment that follows its name and one separator in the same text (a
// label file's does) is found there by its length alone; any other is kept
// aside, in `comments`.
constexpr uint32_t kCommentAside = 0xFF;
struct Tentry {
  uint32_t keyed;    // key (bits 0-24), name length (25-31)
  uint32_t packed;   // size (bits 0-21), origin (22-23), comment (24-31): none (0), its length, or kCommentAside
  const char* name;

  uint32_t Key() const { return keyed & 0x1FFFFFF; }
  uint32_t NameLength() const { return keyed >> 25; }
  uint32_t Size() const { return packed & 0x3FFFFF; }
  Torigin Origin() const { return static_cast<Torigin>((packed >> 22) & 3); }
  uint32_t Comment() const { return packed >> 24; }
  std::string_view Name() const { return {name, NameLength()}; }
};
static_assert(sizeof(Tentry) == 16);
static_assert(kLongestName < 128 && kLargestSize <= 0x3FFFFF);
// Every key is a bus address or kRomKey with an image offset: 25 bits.
static_assert(kRomKey == 1u << 24);

// The entry of a name of at most kLongestName characters and 1 to
// kLargestSize bytes; `aside` is set when its comment goes to `comments`.
inline Tentry BoundedEntry(uint32_t key, uint32_t size, const char* name, size_t nameLength, const char* comment,
                           size_t commentLength, Torigin origin, bool& aside) {
  uint32_t note = 0;
  if (commentLength != 0) {
    const bool follows = commentLength < kCommentAside &&
                         reinterpret_cast<uintptr_t>(comment) == reinterpret_cast<uintptr_t>(name) + nameLength + 1;
    note = follows ? static_cast<uint32_t>(commentLength) : kCommentAside;
  }
  aside = note == kCommentAside;
  return Tentry{(key & 0x1FFFFFF) | static_cast<uint32_t>(nameLength) << 25,
                size | static_cast<uint32_t>(origin) << 22 | note << 24, name};
}

// The same for any name, cut to those bounds.
inline Tentry MakeEntry(uint32_t key, uint32_t size, const char* name, size_t nameLength, const char* comment,
                        size_t commentLength, Torigin origin, bool& aside) {
  const size_t length = std::min(nameLength, kLongestName);
  // A comment after a name cut short is not where the entry would look for it.
  const char* const after = length == nameLength ? comment : nullptr;
  return BoundedEntry(key, std::clamp<uint32_t>(size, 1, kLargestSize), name, length, after, commentLength, origin,
                      aside);
}

// A reader's name, whose size and length are within bounds (see Theld_name).
inline Tentry HeldEntry(const Theld_name& n, bool& aside) {
  return BoundedEntry(n.key, n.size, n.name, n.nameLength, n.comment, n.commentLength, Torigin::kImported, aside);
}

Troom<Tentry> given;
// The comments kept aside, by index into given (ascending).
struct Tcomment {
  uint32_t entry;
  uint32_t length;
  const char* text;
};
Troom<Tcomment> comments;
// Whole files read by the readers, which names point into.
std::deque<Tlarge_vector<char>> files;
// Symbols files mapped in place, which names point into; a plain array, which
// the handler of a fault may look at (InMappedText).
struct Tmapped_text {
  const char* start;
  size_t length;
};
constexpr size_t kMostMapped = 64;
Tmapped_text mappedTexts[kMostMapped];
size_t mappedCount = 0;

void ReleaseMappedTexts() {
  for (size_t i = 0; i < mappedCount; ++i) ::munmap(const_cast<char*>(mappedTexts[i].start), mappedTexts[i].length);
  mappedCount = 0;
}
// Texts copied by Add, each kept whole for the run.
std::deque<std::string> copies;

struct Tslot {
  uint32_t key;    // kNoKey when empty
  uint32_t entry;  // index into given
};

// Bytes of a sized name that get slots of their own; past them (and past the
// whole budget) only the name's first byte is named.
constexpr uint32_t kMostCoveredPerName = 0x10000;
constexpr size_t kMostCoveredKeys = size_t{1} << 20;

// The index's arrays, carved from one piece of mapped memory (fresh, so all
// zero bytes), which one huge page holds for a large file:
//   rom: the operands' bits (operandBits): none, all, bank $00's $0000-$7FFF,
//     then the ROM: a bit per named ROM key, where a name starts or inside a
//     sized one;
//   slots: keys that are not ROM (work RAM, registers, cartridge RAM; few), an
//     open-addressing table from key to name; filter: their hashed bits;
//   startBits: ROM keys where a name starts (those of rom, or startCopy, a
//     copy made before the inner bytes of sized names were added);
//     startRank: the number of them before each line of kRankWords words
//     (which the cache holds as one); startEntry: each one's name by that
//     rank (the last given for the key), unless the names given for the ROM
//     are one run in key order (a label file's), whose first is romFirst.
// romInner: the inner bytes of sized names in the ROM, by key.
struct Tindex_room {
  uint64_t* words = nullptr;
  size_t count = 0;

  Tindex_room() = default;
  Tindex_room(const Tindex_room&) = delete;
  Tindex_room& operator=(const Tindex_room&) = delete;
  ~Tindex_room() { Release(); }

  // Room for n words, all zero.
  uint64_t* Take(size_t n) {
    Release();
    words = Tlarge_allocator<uint64_t>().allocate(n);
    count = n;
    if (!Tlarge_allocator<uint64_t>::Mapped(n)) std::memset(words, 0, n * sizeof(uint64_t));
    return words;
  }
  // Room of another's (the names' room past its names), held while it is.
  uint64_t* Borrow(uint64_t* at, size_t n) {
    Release();
    borrowed = true;
    words = at;
    count = n;
    return words;
  }
  void Release() {
    if (words != nullptr && !borrowed) Tlarge_allocator<uint64_t>().deallocate(words, count);
    words = nullptr;
    count = 0;
    borrowed = false;
  }

 private:
  bool borrowed = false;
};
Tindex_room indexRoom;
std::span<uint64_t> rom;
std::span<Tslot> slots;
uint32_t slotShift = 32;
std::span<uint64_t> filter;
std::span<uint64_t> startCopy;
const uint64_t* startBits = nullptr;
constexpr uint32_t kRankWords = 8;
std::span<uint32_t> startRank;
std::span<uint32_t> startEntry;
bool startsInRun = false;
uint32_t romFirst = 0;
uint32_t romStarts = 0;
std::vector<Tslot> romInner;
std::vector<uint64_t> low(1024);
uint32_t clashes = 0;
size_t keyCount = 0;
// The names given, tallied for the index.
Tname_tally tally;

inline uint32_t SlotHash(uint32_t key) { return (key * 0x9E3779B1u) >> slotShift; }
inline uint32_t FilterHash(uint32_t key) { return ((key ^ (key >> 13)) * 0x85EBCA6Bu) >> filterShift; }

uint32_t Log2Ceil(size_t n) {
  uint32_t bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  return bits;
}

// The slot for a key that is not ROM: its own, or the empty one where it would go.
inline Tslot& SlotOf(uint32_t key) {
  const uint32_t mask = static_cast<uint32_t>(slots.size() - 1);
  uint32_t i = SlotHash(key);
  while (slots[i].key != key && slots[i].key != kNoKey) i = (i + 1) & mask;
  return slots[i];
}

inline bool IsRomKey(uint32_t key) { return (key >> 24) == 1; }

// The bits set in a word (the build makes no use of the processor's own count).
inline uint32_t Ones(uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555u);
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<uint32_t>((word * 0x0101010101010101u) >> 56);
}

// The bits set in `count` words and in `last`: with the processor's own
// count where it has one (every x86-64 processor of the last 15 years), which
// the build cannot assume; each ROM name's lookup counts up to 8 words.
uint32_t OnesOfWords(const uint64_t* words, uint32_t count, uint64_t last) {
  uint32_t ones = Ones(last);
  for (uint32_t w = 0; w < count; ++w) ones += Ones(words[w]);
  return ones;
}
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) uint32_t OnesOfWordsCounted(const uint64_t* words, uint32_t count, uint64_t last) {
  uint32_t ones = static_cast<uint32_t>(__builtin_popcountll(last));
  for (uint32_t w = 0; w < count; ++w) ones += static_cast<uint32_t>(__builtin_popcountll(words[w]));
  return ones;
}
uint32_t (*const onesOfWords)(const uint64_t*, uint32_t, uint64_t) = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") ? OnesOfWordsCounted : OnesOfWords;
}();
#else
uint32_t (*const onesOfWords)(const uint64_t*, uint32_t, uint64_t) = OnesOfWords;
#endif

// The place in startEntry of a ROM key (image offset at) whose start bit is set.
inline uint32_t StartRank(uint32_t at) {
  const uint32_t word = at >> 6;
  const uint32_t from = word - word % kRankWords;
  return startRank[word / kRankWords] +
         onesOfWords(startBits + from, word - from, startBits[word] & ((uint64_t{1} << (at & 63)) - 1));
}

// The name of the ROM key of that rank.
inline uint32_t StartEntry(uint32_t rank) { return startsInRun ? romFirst + rank : startEntry[rank]; }

inline bool StartsAt(uint32_t at) { return (startBits[at >> 6] >> (at & 63) & 1u) != 0; }

// The name of key: an index into given, or kNoKey.
uint32_t EntryOf(uint32_t key) {
  if (!IsRomKey(key)) {
    if (slots.empty()) return kNoKey;
    const Tslot& slot = SlotOf(key);
    return slot.key == kNoKey ? kNoKey : slot.entry;
  }
  const uint32_t at = key & 0xFFFFFF;
  if (at >= romBitsCount || (romBits[at >> 6] >> (at & 63) & 1u) == 0) return kNoKey;
  if (StartsAt(at)) return StartEntry(StartRank(at));
  const auto inner = std::lower_bound(romInner.begin(), romInner.end(), key,
                                      [](const Tslot& slot, uint32_t k) { return slot.key < k; });
  return inner != romInner.end() && inner->key == key ? inner->entry : kNoKey;
}

// True when entry i is the name its key shows (the last given for it).
bool Shows(uint32_t i) { return EntryOf(given[i].Key()) == i; }

// Room for the index's words, all zero: where it fits, in the names' room past
// the names, in the huge page that holds the last of them, which is present
// already (the names are never more than the room's first huge pages hold but
// for the last one's rest); else room of its own, whose pages are fresh.
uint64_t* TakeIndexRoom(size_t words) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (given.IsMapped()) {
    char* const base = reinterpret_cast<char*>(given.Data());
    const size_t from = (given.size() * sizeof(Tentry) + 63) & ~size_t{63};
    const size_t to = from + words * sizeof(uint64_t);
    const size_t written = given.WrittenEnd();
    const size_t present = (std::max(written, size_t{1}) + kHugePage - 1) & ~(kHugePage - 1);
    if (to <= given.Capacity() * sizeof(Tentry) && to <= present) {
      // What the readers' pieces or an index before left there is cleared.
      if (written > from) std::memset(base + from, 0, std::min(written, to) - from);
      given.Written(to);
      return indexRoom.Borrow(reinterpret_cast<uint64_t*>(base + from), words);
    }
  }
  return indexRoom.Take(words);
}

// A share of a run of ROM names in key order (a label file's), whose start
// bits a helper sets: every word but its first and last is its own, as the
// run's keys rise; those two, which the shares beside it may also set, are
// handed back.
struct Trun_share {
  uint32_t from = 0;
  uint32_t to = 0;
  uint64_t* words = nullptr;
  uint32_t edgeWord[2] = {};
  uint64_t edge[2] = {};
};

void SetShareBits(void* arg) {
  Trun_share& share = *static_cast<Trun_share*>(arg);
  const Tentry* const from = given.begin() + share.from;
  const Tentry* const to = given.begin() + share.to;
  const uint32_t firstWord = (from->Key() & 0xFFFFFF) >> 6;
  const uint32_t lastWord = ((to - 1)->Key() & 0xFFFFFF) >> 6;
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t* const words = share.words;
  for (const Tentry* e = from; e < to; ++e) {
    const uint32_t at = e->Key() & 0xFFFFFF;
    const uint32_t w = at >> 6;
    const uint64_t bit = uint64_t{1} << (at & 63);
    if (w == firstWord) {
      first |= bit;
    } else if (w == lastWord) {
      last |= bit;
    } else {
      words[w] |= bit;
    }
  }
  share.edgeWord[0] = firstWord;
  share.edgeWord[1] = lastWord;
  share.edge[0] = first;
  share.edge[1] = last;
}

// Runs of this many names and more are shared: a share reads names that the
// readers' pieces wrote on other processors, each some tens of nanoseconds.
constexpr uint32_t kLeastSharedRun = 32768;

// Sets the start bits of the ROM names from place `from` to `to`, one run in
// key order, in shares on the crew's helpers where there are any.
void SetRunBits(uint32_t from, uint32_t to, uint64_t* words) {
  if (from == to) return;
  const unsigned helpers = crew::OnHelper() ? 0 : crew::Helpers();
  const uint32_t count = to - from < kLeastSharedRun ? 1 : std::min(helpers, crew::kMostAsked - 1) + 1;
  Trun_share shares[crew::kMostAsked];
  for (uint32_t k = 0; k < count; ++k) {
    shares[k].from = from + static_cast<uint32_t>(uint64_t{to - from} * k / count);
    shares[k].to = from + static_cast<uint32_t>(uint64_t{to - from} * (k + 1) / count);
    shares[k].words = words;
  }
  for (uint32_t k = 1; k < count; ++k) crew::Give(SetShareBits, &shares[k]);
  SetShareBits(&shares[0]);
  if (count > 1) crew::WaitAll();
  for (uint32_t k = 0; k < count; ++k) {
    words[shares[k].edgeWord[0]] |= shares[k].edge[0];
    words[shares[k].edgeWord[1]] |= shares[k].edge[1];
  }
}

void BuildIndex() {
  // The ROM's bits reach the last byte named there; the table holds the rest.
  const uint32_t romEnd = tally.romEnd;
  const size_t others = tally.others;
  const size_t covered = tally.covered;
  const size_t romNames = tally.romNames;
  const bool romInnerBytes = tally.romInnerBytes;
  // Label files list their ROM names in order: when the names given for the
  // ROM are one run in key order, each one's rank is its place in the run.
  const bool inRun = tally.inRun;
  romFirst = romNames > 0 ? tally.romFirst : 0;
  startsInRun = inRun;
  const size_t wanted = others + std::min(covered, kMostCoveredKeys);
  const uint32_t bits = std::max<uint32_t>(Log2Ceil(wanted + wanted / 4), 6);
  slotShift = 32 - bits;
  // Some 16 bits of filter per key of the rest: about one operand in 16
  // without a name looks further.
  const uint32_t filterLog2 = std::clamp<uint32_t>(Log2Ceil(wanted * 16), 12, 27);
  filterShift = 32 - filterLog2;
  const size_t romWordCount = (kBitsOfRom + romEnd + 0x8000 + 63) / 64;
  const size_t words = romWordCount - kBitsOfRom / 64;
  const size_t slotCount = size_t{1} << bits;
  const size_t filterCount = (size_t{1} << filterLog2) / 64;
  const size_t copyCount = romInnerBytes ? words : 0;
  const size_t rankCount = words / kRankWords + 1;
  // In words of 8 bytes, each array from a whole word.
  const size_t entryWords = startsInRun ? 0 : (romNames + 1) / 2;
  uint64_t* room = TakeIndexRoom(romWordCount + slotCount + filterCount + copyCount + (rankCount + 1) / 2 + entryWords);
  const auto carve = [&room](size_t wordCount) {
    uint64_t* const at = room;
    room += wordCount;
    return at;
  };
  rom = std::span<uint64_t>(carve(romWordCount), romWordCount);
  slots = std::span<Tslot>(reinterpret_cast<Tslot*>(carve(slotCount)), slotCount);
  filter = std::span<uint64_t>(carve(filterCount), filterCount);
  startCopy = std::span<uint64_t>(carve(copyCount), copyCount);
  startRank = std::span<uint32_t>(reinterpret_cast<uint32_t*>(carve((rankCount + 1) / 2)), rankCount);
  uint32_t* const entries = reinterpret_cast<uint32_t*>(carve(entryWords));
  std::fill(slots.begin(), slots.end(), Tslot{kNoKey, 0});
  std::fill(rom.begin() + kBaseAsk / 64, rom.begin() + (kBaseAsk + 0x8000) / 64, ~uint64_t{0});
  uint64_t* const romWords = rom.data() + kBitsOfRom / 64;
  romBits = romWords;
  romBitsCount = static_cast<uint32_t>(words * 64);

  // The loops over the names that are not the ROM's, where those are one run:
  // they pass over the run (from runFrom to runTo) at once.
  const uint32_t count = static_cast<uint32_t>(given.size());
  const uint32_t runFrom = startsInRun ? romFirst : count;
  const uint32_t runTo = startsInRun ? romFirst + static_cast<uint32_t>(romNames) : count;
  const auto first = [&](bool skipRun) { return skipRun && runFrom == 0 ? runTo : 0; };
  const auto next = [&](uint32_t i, bool skipRun) { return skipRun && i + 1 == runFrom ? runTo : i + 1; };

  low.assign(1024, 0);
  const auto setLow = [](uint32_t address) { low[address >> 6] |= uint64_t{1} << (address & 63); };
  const bool hirom = map == cartmap::Tmap_kind::hirom;

  // Where names start: the ROM's bits, then their ranks, then (unless they
  // are one run) their names in the order given, a later one replacing an
  // earlier one of its key.
  if (startsInRun) {
    SetRunBits(romFirst, runTo, romWords);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t key = given[i].Key();
      if (!IsRomKey(key)) continue;
      const uint32_t at = key & 0xFFFFFF;
      romWords[at >> 6] |= uint64_t{1} << (at & 63);
    }
  }
  uint32_t starts = 0;
  for (size_t w = 0; w < words; w += kRankWords) {
    startRank[w / kRankWords] = starts;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kRankWords, words - w));
    starts += onesOfWords(romWords + w, n, 0);
  }
  romStarts = starts;
  if (romInnerBytes) std::copy(romWords, romWords + words, startCopy.begin());
  startBits = romInnerBytes ? startCopy.data() : romWords;
  startEntry = std::span<uint32_t>(entries, startsInRun ? 0 : starts);
  std::fill(startEntry.begin(), startEntry.end(), kNoKey);
  clashes = 0;
  keyCount = starts;
  const auto replaces = [](uint32_t before, uint32_t i) {
    const Tentry& a = given[before];
    const Tentry& b = given[i];
    if (a.Origin() == Torigin::kImported && b.Origin() == Torigin::kImported && a.Name() != b.Name()) ++clashes;
  };
  for (uint32_t i = first(true); i < count; i = next(i, true)) {
    const Tentry& s = given[i];
    if (IsRomKey(s.Key())) {
      if (startsInRun) continue;
      uint32_t& entry = startEntry[StartRank(s.Key() & 0xFFFFFF)];
      if (entry != kNoKey) replaces(entry, i);
      entry = i;
      continue;
    }
    Tslot& slot = SlotOf(s.Key());
    if (slot.key == kNoKey) {
      slot = Tslot{s.Key(), i};
      ++keyCount;
      continue;
    }
    replaces(slot.entry, i);
    slot.entry = i;
  }
  // The inner bytes of sized names, where no name starts: the first name given
  // that covers one names it.
  romInner.clear();
  size_t budget = kMostCoveredKeys;
  // The ROM's run has no sized names when its names have no inner bytes.
  const bool skipRun = !romInnerBytes;
  for (uint32_t i = first(skipRun); i < count && budget > 0; i = next(i, skipRun)) {
    const Tentry& s = given[i];
    if (s.Size() <= 1 || !Shows(i)) continue;
    const uint32_t n = std::min(s.Size(), kMostCoveredPerName);
    for (uint32_t k = 1; k < n && budget > 0; ++k, --budget) {
      const uint32_t key = s.Key() + k;
      if ((key & kRomKey) != (s.Key() & kRomKey)) break;
      if (IsRomKey(key)) {
        const uint32_t at = key & 0xFFFFFF;
        if ((romWords[at >> 6] >> (at & 63) & 1u) != 0) continue;
        romWords[at >> 6] |= uint64_t{1} << (at & 63);
        romInner.push_back(Tslot{key, i});
        continue;
      }
      Tslot& slot = SlotOf(key);
      if (slot.key == kNoKey) slot = Tslot{key, i};
    }
  }
  std::sort(romInner.begin(), romInner.end(), [](const Tslot& a, const Tslot& b) { return a.key < b.key; });

  // The low 16 bits of every ROM key named (inner bytes too), as BusOfKey
  // gives them, a word of the ROM's bits at a time: the ROM starts at a
  // word's first bit (at 0, or past a copier header of 512 bytes), so every
  // bank's bits fall on the same low words.
  const uint32_t romWord = static_cast<uint32_t>(romBase) / 64;
  const uint32_t lowMask = hirom ? 1023 : 511;
  const uint32_t lowFirst = hirom ? 0 : 512;
  for (uint32_t w = romWord; w < words; ++w) low[lowFirst + ((w - romWord) & lowMask)] |= romWords[w];
  // Half banks (bank, address bit 15) where keys that are bus addresses have names.
  bool otherNamed[256][2] = {};
  const auto setBit = [](uint32_t bit) { rom[bit >> 6] |= uint64_t{1} << (bit & 63); };
  for (const Tslot& slot : slots) {
    if (slot.key == kNoKey) continue;
    const uint32_t h = FilterHash(slot.key);
    filter[h >> 6] |= uint64_t{1} << (h & 63);
    otherNamed[(slot.key >> 16) & 0xFF][(slot.key >> 15) & 1] = true;
    // Bank $00's $0000-$7FFF by their keys: the work RAM's first 8 KiB and the registers' range.
    if (slot.key >= 0x2000 && slot.key < 0x8000) setBit(kBitsOfLow + slot.key);
    if (slot.key >= 0x7E0000 && slot.key < 0x7E2000) setBit(kBitsOfLow + (slot.key & 0x1FFF));
    setLow(slot.key & 0xFFFF);
  }
  lowBits = low.data();
  filterBits = filter.data();
  operandBits = rom.data();
  operandBitsCount = static_cast<uint32_t>(rom.size() * 64);
  // Where each half bank's keys lie, as KeyOfBus makes them.
  for (uint32_t bank = 0; bank < 256; ++bank) {
    for (uint32_t half = 0; half < 2; ++half) {
      uint32_t& base = halfBankBase[bank][half];
      const int32_t offset = cartmap::BusToOffset(bank << 16 | half << 15, map);
      if (half == 0 && (bank & 0x40) == 0) {
        // The work RAM mirror and the registers; HiROM's cartridge RAM at $6000-$7FFF of banks $20-$3F.
        base = hirom && (bank & 0x3F) >= 0x20 && otherNamed[bank & 0x3F][0] ? kBaseAsk : kBitsOfLow;
      } else if (offset >= 0) {
        // ROM past the last name has no name, and no bits.
        const uint32_t key = static_cast<uint32_t>(romBase) + static_cast<uint32_t>(offset);
        base = key < romEnd ? kBitsOfRom + key : kBaseNone;
      } else {
        base = otherNamed[bank][half] ? kBaseAsk : kBaseNone;
      }
    }
  }
  halfBankBase[kNeverNamedRow][0] = halfBankBase[kNeverNamedRow][1] = kBaseNone;
  CodeBankBase(romBase, halfBankBase[kCodeBankRow]);
  indexReady = true;
}

inline void Ready() {
  if (!indexReady) BuildIndex();
}

// The entry as the callers see it.
Tsymbol Shown(uint32_t i) {
  const Tentry& e = given[i];
  std::string_view comment;
  if (e.Comment() == kCommentAside) {
    const auto at = std::lower_bound(comments.begin(), comments.end(), i,
                                     [](const Tcomment& c, uint32_t n) { return c.entry < n; });
    if (at != comments.end() && at->entry == i) comment = std::string_view(at->text, at->length);
  } else if (e.Comment() != 0) {
    comment = std::string_view(e.name + e.NameLength() + 1, e.Comment());
  }
  return Tsymbol{e.Key(), e.Size(), e.Name(), comment, e.Origin()};
}

}  // namespace

void Tname_tally::Add(uint32_t key, uint32_t size, uint32_t nameLength, uint32_t place) {
  longest = std::max(longest, nameLength);
  if (!IsRomKey(key)) {
    others += 1;
    covered += std::min(size, kMostCoveredPerName) - 1;
    return;
  }
  const uint32_t at = key & 0xFFFFFF;
  // The usual name of one byte first, without a branch on its place in a run.
  uint32_t end = at + 1;
  if (size > 1) {
    end = std::min<uint32_t>(at + std::min(size, kMostCoveredPerName) - 1, 0xFFFFFF) + 1;
    romInnerBytes = true;
  }
  romEnd = std::max(romEnd, end);
  if (romNames == 0) {
    romFirst = place;
    firstAt = at;
  } else {
    inRun = inRun & (at > lastAt) & (place == lastRom + 1);
  }
  lastAt = at;
  lastRom = place;
  ++romNames;
}

void Tname_tally::Append(const Tname_tally& after, uint32_t shift) {
  longest = std::max(longest, after.longest);
  others += after.others;
  covered += after.covered;
  if (after.romNames == 0) return;
  romEnd = std::max(romEnd, after.romEnd);
  if (romNames == 0) {
    romFirst = after.romFirst + shift;
    firstAt = after.firstAt;
  } else {
    inRun = inRun && after.firstAt > lastAt && after.romFirst + shift == lastRom + 1;
  }
  inRun = inRun && after.inRun;
  lastAt = after.lastAt;
  lastRom = after.lastRom + shift;
  romNames += after.romNames;
  romInnerBytes = romInnerBytes || after.romInnerBytes;
}

char* TakeTextRoom(size_t bytes) {
  Tlarge_vector<char>& room = files.emplace_back();
  room.reserve(bytes);
  return room.data();
}

const char* MapTextFile(int fd, size_t bytes, bool present) {
  if (bytes == 0 || mappedCount == kMostMapped) return nullptr;
  // Read only: a writable private mapping would be copied page by page as it is made present.
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | (present ? MAP_POPULATE : 0), fd, 0);
  if (at == MAP_FAILED) return nullptr;
  mappedTexts[mappedCount] = Tmapped_text{static_cast<const char*>(at), bytes};
  ++mappedCount;
  return static_cast<const char*>(at);
}

bool InMappedText(const void* address) {
  const auto* at = static_cast<const char*>(address);
  for (size_t i = 0; i < mappedCount; ++i) {
    if (at >= mappedTexts[i].start && at < mappedTexts[i].start + mappedTexts[i].length) return true;
  }
  return false;
}

void Clear() {
  given.Free();
  comments.Free();
  files.clear();
  ReleaseMappedTexts();
  copies.clear();
  indexRoom.Release();
  rom = {};
  slots = {};
  filter = {};
  startCopy = {};
  startBits = nullptr;
  startRank = {};
  startEntry = {};
  startsInRun = false;
  romStarts = 0;
  romInner.clear();
  slotShift = filterShift = 32;
  filterBits = nullptr;
  romBits = nullptr;
  romBitsCount = 0;
  operandBits = kNoBits;
  operandBitsCount = kBitsOfRom;
  for (auto& row : halfBankBase) row[0] = row[1] = kBaseNone;
  lowBits = nullptr;
  indexReady = true;
  clashes = 0;
  keyCount = 0;
  tally = Tname_tally{};
}

void Expect(size_t more) {
  // Mapped room that is never touched costs nothing.
  given.Reserve(given.size() + more);
  comments.Reserve(comments.size() + more);
}

void AddHeld(uint32_t key, uint32_t size, std::string_view name, std::string_view comment, Torigin origin) {
  bool aside = false;
  const Tentry entry = MakeEntry(key, size, name.data(), name.size(), comment.data(), comment.size(), origin, aside);
  const uint32_t index = static_cast<uint32_t>(given.size());
  if (aside) comments.Push(Tcomment{index, static_cast<uint32_t>(comment.size()), comment.data()});
  given.Push(entry);
  tally.Add(entry.Key(), entry.Size(), static_cast<uint32_t>(name.size()), index);
  indexReady = false;
}

void AddHeldNames(std::span<const Theld_name> names) {
  if (names.empty()) return;
  if (given.Capacity() - given.size() < names.size()) given.Reserve(std::max(given.size() + names.size(), given.size() * 2));
  // The tally in registers: the entries' stores could alias it.
  Tname_tally counted = tally;
  for (const Theld_name& n : names) {
    const uint32_t index = static_cast<uint32_t>(given.size());
    bool aside = false;
    const Tentry entry = HeldEntry(n, aside);
    if (aside) comments.Push(Tcomment{index, n.commentLength, n.comment});
    given.Push(entry);
    counted.Add(entry.Key(), entry.Size(), n.nameLength, index);
  }
  tally = counted;
  indexReady = false;
}

Tput_place MakeNameRoom(size_t names) {
  given.Reserve(given.size() + names);
  comments.Reserve(comments.size() + names);
  return Tput_place{given.size(), comments.size()};
}

void MakeNamesPresent(Tput_place at) {
  // Mapped room that nothing wrote is all zero bytes: writing one keeps it so.
  if (given.IsMapped() && at.entry < given.Capacity() && given.WrittenEnd() <= at.entry * sizeof(Tentry)) {
    *reinterpret_cast<volatile char*>(given.Data() + at.entry) = 0;
  }
}

void PutHeldNames(Tput_place& place, std::span<const Theld_name> names, Tname_tally& tally) {
  Tentry* const entries = given.Data();
  Tcomment* const notes = comments.Data();
  // The place and the tally in registers: the entries' stores could alias them.
  Tput_place at = place;
  Tname_tally counted = tally;
  for (const Theld_name& n : names) {
    // Numbered by their place in the room until they are kept.
    const uint32_t index = static_cast<uint32_t>(at.entry);
    bool aside = false;
    const Tentry entry = HeldEntry(n, aside);
    if (aside) notes[at.comment++] = Tcomment{index, n.commentLength, n.comment};
    entries[at.entry++] = entry;
    counted.Add(entry.Key(), entry.Size(), n.nameLength, index);
  }
  place = at;
  tally = counted;
  given.Written(at.entry * sizeof(Tentry));
  comments.Written(at.comment * sizeof(Tcomment));
}

void KeepPutNames(Tput_place from, Tput_place to, const Tname_tally& part) {
  if (to.entry == from.entry) return;
  const size_t kept = given.size();
  tally.Append(part, static_cast<uint32_t>(kept - from.entry));
  // The pieces' parts lie in order, each at or past the names kept before it
  // (most often right after them: every line of a label file names something).
  if (from.entry != kept) {
    std::memmove(static_cast<void*>(given.Data() + kept), given.Data() + from.entry,
                 (to.entry - from.entry) * sizeof(Tentry));
  }
  given.SetSize(kept + (to.entry - from.entry));
  Tcomment* const notes = comments.Data();
  const size_t noted = comments.size();
  for (size_t i = from.comment; i < to.comment; ++i) {
    Tcomment c = notes[i];
    c.entry = static_cast<uint32_t>(kept + (c.entry - from.entry));
    notes[noted + (i - from.comment)] = c;
  }
  comments.SetSize(noted + (to.comment - from.comment));
  indexReady = false;
}

void Add(uint32_t key, uint32_t size, std::string_view name, std::string_view comment, Torigin origin) {
  // The comment after the name and a separator, where the entry finds it.
  const std::string& held = copies.emplace_back(std::string(name) + ' ' + std::string(comment));
  const std::string_view text = held;
  AddHeld(key, size, text.substr(0, name.size()), text.substr(name.size() + 1), origin);
}

void Seal() { Ready(); }

uint32_t Clashes() {
  Ready();
  return clashes;
}

size_t Count() {
  Ready();
  return keyCount;
}

void ForEachName(void (*visit)(const Tsymbol& symbol, void* context), void* context) {
  Ready();
  // The keys that are not ROM (few), ordered; then the ROM's, in the order of their bits.
  std::vector<Tslot> others;
  for (const Tslot& slot : slots) {
    if (slot.key != kNoKey && given[slot.entry].Key() == slot.key) others.push_back(slot);
  }
  std::sort(others.begin(), others.end(), [](const Tslot& a, const Tslot& b) { return a.key < b.key; });
  for (const Tslot& slot : others) visit(Shown(slot.entry), context);
  for (uint32_t rank = 0; rank < romStarts; ++rank) visit(Shown(StartEntry(rank)), context);
}

std::vector<Tsymbol> All() {
  std::vector<Tsymbol> all;
  all.reserve(Count());
  ForEachName([](const Tsymbol& symbol, void* to) { static_cast<std::vector<Tsymbol>*>(to)->push_back(symbol); },
              &all);
  return all;
}

const Tsymbol* Find(uint32_t key, uint32_t& offset) {
  Ready();
  if (!MayBeNamed(key)) return nullptr;
  const uint32_t entry = EntryOf(key);
  if (entry == kNoKey) return nullptr;
  // Each thread's own: threads look names up at once once the index is made.
  thread_local Tsymbol found;
  found = Shown(entry);
  offset = key - found.key;
  return &found;
}

char* NameText(char* out, uint32_t key) {
  // The name alone: its comment, which Find also looks up, is not printed.
  Ready();
  if (!MayBeNamed(key)) return out;
  const uint32_t entry = EntryOf(key);
  if (entry == kNoKey) return out;
  const Tentry& e = given[entry];
  const uint32_t offset = key - e.Key();
  char* p = hexfmt::Put(out, e.name, e.NameLength());
  if (offset == 0) return p;
  *p++ = '+';
  // Small offsets read the same in both bases; larger ones are hexadecimal.
  if (offset < 10) {
    *p++ = static_cast<char>('0' + offset);
    return p;
  }
  *p++ = '$';
  return hexfmt::HexDigits(p, offset, 1);
}

size_t LongestNameText() { return given.empty() ? 0 : tally.longest + 8; }

}  // namespace symbols
