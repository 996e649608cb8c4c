// The run's helper threads: work given to the crew runs on one of them while
// the run goes on. The listing's lines are made by helpers, parts at a time,
// and written to the file by a thread of its own (see listing), so that making
// lines, and the system's copy of them into the file, share the processors.
// With one thread (--threads 1, or a single processor) nothing is handed off
// and every line is made and written by the run itself.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace crew {

// The threads a run takes on its own where it may use as many processors:
// the run, the writer and four helpers. With two helpers the lines were made
// more slowly than the writer copied them into the system's cache (the 65816
// listing of a whole image took 1.1 times as long as with four); more than
// four made no run quicker.
inline constexpr unsigned kMostThreads = 6;
// The most --threads may ask for.
inline constexpr unsigned kMostAsked = 64;

// The threads the run may use, its own included (at least 1): set by
// --threads, else kMostThreads where the run may use that many processors,
// as many as it may use where that is four or five, 2 where it may use two
// or three, 1 on a single one. With two, the listing's writer is the second;
// with more, the rest are helpers.
unsigned Threads();
// Sets them (--threads); 0 goes back to the processors' count.
void SetThreads(unsigned count);
// The helper threads: Threads() less the run's own and the writer, or the
// more that Widen asked for, until Stop.
unsigned Helpers();
// Asks for up to `count` helpers for a burst of work that the listing's
// helpers alone would make the run wait for (a large symbols file read in
// pieces before the first line): as many as the run's other processors, if
// --threads did not set the count. Stop goes back to Helpers() as before.
void Widen(unsigned count);
// Ends the helpers that Widen added (all of them, as Stop), if it added any.
void Narrow();

// Runs work(arg) on a helper thread. The helpers start on first use; with
// none, work runs at once on the calling thread.
void Give(void (*work)(void*), void* arg);
// Waits until all work given has run; never on a helper, which would wait
// for itself.
void WaitAll();
// True on a helper thread: work run there does its work itself.
bool OnHelper();
// Ends the helpers (the run's work is done); they start again when needed.
void Stop();

// True when a thread that waits may look again and again for a while before
// it sleeps: the run has a processor for each of its threads.
bool MaySpin();

// Tells the processor that this thread waits in a loop (it then spares the
// other thread of its core).
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until `flag` is raised (Raise): a few looks, then asleep. For a wait
// on another thread's work that may take it a millisecond or more (a fresh
// huge page, or a processor the host took away), which a spinning helper would
// spend on a processor that the run's other threads could use: on a virtual
// machine the host's processors are shared with its other guests.
inline void AwaitRaised(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) flag.wait(false, std::memory_order_acquire);
}
inline void Raise(std::atomic<bool>& flag) {
  flag.store(true, std::memory_order_release);
  flag.notify_all();
}

// A state that threads wait on, changed under `lock`. A waiter looks again
// at each change, for a short while without sleeping, since waking a thread
// that sleeps takes the system tens of microseconds on virtual machines, and
// the parts of a listing come some every hundred; then it sleeps until the
// next change.
class Tsignal {
 public:
  std::mutex lock;

  // Returns once ready(), which is asked with the lock held, as hold holds it.
  // A longer `spinning` suits a thread whose next change is due soon.
  template <class Ready>
  void Wait(std::unique_lock<std::mutex>& hold, Ready ready,
            std::chrono::microseconds spinning = std::chrono::microseconds{100}) {
    while (!ready()) {
      const uint32_t seen = changes_.load(std::memory_order_relaxed);
      if (MaySpin()) {
        hold.unlock();
        const bool changed = Spin(seen, spinning);
        hold.lock();
        if (changed) continue;
      }
      ++sleepers_;
      asleep_.wait(hold, [&] { return changes_.load(std::memory_order_relaxed) != seen; });
      --sleepers_;
    }
  }
  // Tells the waiters of a change, made with the lock held.
  void Changed() {
    changes_.fetch_add(1, std::memory_order_release);
    if (sleepers_ > 0) asleep_.notify_all();
  }

 private:
  bool Spin(uint32_t seen, std::chrono::microseconds spinning) const {
    const auto until = std::chrono::steady_clock::now() + spinning;
    for (;;) {
      for (int i = 0; i < 32; ++i) {
        if (changes_.load(std::memory_order_acquire) != seen) return true;
        Pause();
      }
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }
  std::condition_variable asleep_;
  std::atomic<uint32_t> changes_{0};
  unsigned sleepers_ = 0;
};

}  // namespace crew
