#include "io/crew.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace crew {

unsigned ListingHelpers();

namespace {

unsigned chosen = 0;  // 0: the processors' count

struct Tjob {
  void (*work)(void*);
  void* arg;
};

// Work waits in a ring; Give waits while it is full, which bounds what is
// handed out ahead of the helpers.
constexpr unsigned kRing = 64;

struct Tcrew {
  Tsignal signal;
  Tjob ring[kRing];
  unsigned first = 0;     // the next job to run
  unsigned waiting = 0;   // jobs in the ring
  unsigned running = 0;   // jobs being run
  bool quit = false;
  std::vector<pthread_t> helpers;
};

// Made once and never destroyed: a helper may still wait on it when the
// program ends by exit().
Tcrew& The() {
  static Tcrew* const crew = new Tcrew;
  return *crew;
}

thread_local bool onHelper = false;

// Helpers that Widen asked for, until Stop; read by the helpers as they wait.
std::atomic<unsigned> widened{0};

// True while Widen's helpers are there: they are ended (Narrow) soon after
// their last work, and one that sleeps then takes the system long to wake.
// They look again for 300 us: 3 ms ended them a little sooner, but eight
// helpers spinning that long took the run's other threads' processors on a
// busy host.
bool Bursting() { return widened.load(std::memory_order_relaxed) > ListingHelpers(); }

void HelperLoop() {
  onHelper = true;
  Tcrew& c = The();
  std::unique_lock<std::mutex> hold(c.signal.lock);
  for (;;) {
    c.signal.Wait(hold, [&c] { return c.waiting > 0 || c.quit; },
                  std::chrono::microseconds{Bursting() ? 300 : 100});
    if (c.waiting == 0) return;
    const Tjob job = c.ring[c.first];
    c.first = (c.first + 1) % kRing;
    --c.waiting;
    ++c.running;
    c.signal.Changed();
    hold.unlock();
    job.work(job.arg);
    hold.lock();
    --c.running;
    c.signal.Changed();
  }
}

// Small stacks: what helpers work on is kept elsewhere. They lie in one
// reserved mapping, each above guard pages, and are kept for the helpers that
// start after: a stack of its own would be mapped as each helper starts and
// unmapped as it ends (with every processor of the run told so), each a
// change to the run's memory map that its other threads' page faults wait for.
constexpr size_t kHelperStack = size_t{1} << 20;
constexpr size_t kGuard = size_t{64} << 10;
constexpr size_t kStackSlot = kHelperStack + kGuard;

void* RunHelper(void*) {
  HelperLoop();
  return nullptr;
}

char* stackRoom = nullptr;           // kMostAsked slots, reserved at the first start
bool stackReady[kMostAsked] = {};    // the slot's stack may be written

// The stack of the helper in slot `slot`, or null (the system's own then).
char* HelperStack(size_t slot) {
  if (slot >= kMostAsked) return nullptr;
  if (stackRoom == nullptr) {
    void* const room = ::mmap(nullptr, kMostAsked * kStackSlot, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    stackRoom = static_cast<char*>(room);
  }
  char* const stack = stackRoom + slot * kStackSlot + kGuard;
  if (!stackReady[slot]) {
    if (::mprotect(stack, kHelperStack, PROT_READ | PROT_WRITE) != 0) return nullptr;
    stackReady[slot] = true;
  }
  return stack;
}

bool StartHelper(pthread_t& helper, size_t slot) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  char* const stack = HelperStack(slot);
  if (stack != nullptr) {
    ::pthread_attr_setstack(&attributes, stack, kHelperStack);
  } else {
    ::pthread_attr_setstacksize(&attributes, kHelperStack);
  }
  const bool started = ::pthread_create(&helper, &attributes, RunHelper, nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

unsigned processors = 0;

// The processors the run may use.
unsigned Processors() {
  if (processors == 0) {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
      processors = static_cast<unsigned>(CPU_COUNT(&set));
    } else {
      processors = std::thread::hardware_concurrency();
    }
    if (processors < 1) processors = 1;
  }
  return processors;
}

}  // namespace

unsigned Threads() {
  // Counted here, before any thread is started: MaySpin asks again from the threads.
  const unsigned available = Processors();
  if (chosen != 0) return chosen;
  // One helper makes lines no faster than the run itself, which then waits
  // on it: helpers pay from two on.
  if (available >= 4) return std::min(available, kMostThreads);
  return available >= 2 ? 2 : 1;
}

// Threads() less the run's own and the writer.
unsigned ListingHelpers() {
  const unsigned threads = Threads();
  return threads > 2 ? threads - 2 : 0;
}

unsigned Helpers() { return std::max(ListingHelpers(), widened.load(std::memory_order_relaxed)); }

void Widen(unsigned count) {
  if (chosen != 0) return;
  // The run's own thread keeps a processor.
  widened.store(std::min(count, Processors() > 1 ? Processors() - 1 : 0), std::memory_order_relaxed);
}

void Narrow() {
  if (Bursting()) Stop();
  widened.store(0, std::memory_order_relaxed);
}

bool OnHelper() { return onHelper; }

bool MaySpin() { return Threads() <= Processors(); }

void SetThreads(unsigned count) { chosen = count; }

void Give(void (*work)(void*), void* arg) {
  const unsigned helpers = Helpers();
  if (helpers == 0) {
    work(arg);
    return;
  }
  Tcrew& c = The();
  std::unique_lock<std::mutex> hold(c.signal.lock);
  if (c.helpers.size() < helpers) {
    c.quit = false;
    while (c.helpers.size() < helpers) {
      pthread_t helper;
      if (!StartHelper(helper, c.helpers.size())) break;
      c.helpers.push_back(helper);
    }
    if (c.helpers.empty()) {
      hold.unlock();
      work(arg);
      return;
    }
  }
  c.signal.Wait(hold, [&c] { return c.waiting < kRing; });
  c.ring[(c.first + c.waiting) % kRing] = Tjob{work, arg};
  ++c.waiting;
  c.signal.Changed();
}

void WaitAll() {
  Tcrew& c = The();
  std::unique_lock<std::mutex> hold(c.signal.lock);
  c.signal.Wait(hold, [&c] { return c.waiting == 0 && c.running == 0; });
}

void Stop() {
  Tcrew& c = The();
  {
    std::unique_lock<std::mutex> hold(c.signal.lock);
    if (c.helpers.empty()) {
      widened.store(0, std::memory_order_relaxed);
      return;
    }
    c.signal.Wait(hold, [&c] { return c.waiting == 0 && c.running == 0; });
    c.quit = true;
    c.signal.Changed();
  }
  for (pthread_t helper : c.helpers) ::pthread_join(helper, nullptr);
  c.helpers.clear();
  widened.store(0, std::memory_order_relaxed);
}

}  // namespace crew
