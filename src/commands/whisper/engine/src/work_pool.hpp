#pragma once
// One process-wide pool of worker threads for the network's matrix work. BLAS runs
// single-threaded inside each task: the pool's threads sleep when idle instead of
// spinning (but for a moment after each job, see kLinger), which matters on a machine
// that is also encoding a stream, and several models transcribing at once share the
// same cores instead of oversubscribing them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::whisper {

// A bench's record of the pool's jobs (steady_clock nanoseconds): each job's hand-out and
// return on its owner, each task's start and end, the thread that ran it (0 the owner, then
// the workers) and the core it ended on. Up to the capacity the vectors were sized to; beyond it, counted only.
struct PoolTrace {
  struct Job {
    std::int64_t posted = 0, returned = 0;
  };
  struct Task {
    int job = 0, thread = 0, core = -1;
    std::int64_t start = 0, end = 0;
  };
  explicit PoolTrace(std::size_t jobs_, std::size_t tasks_) : jobs(jobs_), tasks(tasks_) {}
  std::vector<Job> jobs;
  std::vector<Task> tasks;
  std::atomic<int> job_count{0}, task_count{0};
};

class WorkPool {
 public:
  static WorkPool& shared();
  ~WorkPool();

  int size() const { return int(threads_.size()) + 1; }
  // Runs task(i) for every i in [0, count) on the workers and the calling thread; a task's
  // exception is rethrown here once all tasks are done.
  void run(int count, const std::function<void(int)>& task);
  // Wakes the sleeping threads and keeps every thread out of work looking for more until
  // `until` (instead of kLinger): work that is about to come finds them on their cores.
  void stay_awake_until(std::chrono::steady_clock::time_point until);
  // Ends what stay_awake_until asked for: the threads out of work linger as usual, then sleep.
  void end_stay_awake();
  // The threads waiting for work in their sleep (not lingering, not working).
  int asleep() const { return asleep_.load(std::memory_order_relaxed); }
  // Stamps the jobs handed out from now on into `trace` (none: stops), each job's tasks in
  // the trace it was handed out under: that one is kept until those jobs have returned.
  void trace(PoolTrace* trace) { trace_.store(trace, std::memory_order_release); }

 private:
  struct Job {
    const std::function<void(int)>* task;
    int count, next = 0, done = 0;
    std::atomic<bool> finished{false};  // done == count, for the owner's look without the lock
    std::exception_ptr error;           // the first task failure, rethrown to the owner
    PoolTrace* trace = nullptr;         // the trace it was handed out under, if any
    int traced = -1;                    // its slot there
  };
  // How long a thread out of work looks for more before it sleeps: a decoder step hands out
  // a job every few tens of microseconds, and a sleeping thread's wake-up takes as long as
  // the job (on a virtual machine, longer), so the caller would do it all alone. Short
  // enough that an idle pool costs nothing.
  static constexpr std::chrono::microseconds kLinger{50};
  // Releases the lock and spins until ready() or kLinger has passed; true when ready.
  bool linger(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
  explicit WorkPool(int workers);
  void work();
  // Claims the next index of the oldest job; the caller holds the lock.
  bool claim(Job*& job, int& index);
  // Claims one index and runs it with the lock released; false when nothing is queued.
  bool run_one(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Job*> jobs_;
  std::atomic<int> queued_{0};  // jobs_.size(), for a lingering thread's look without the lock
  std::atomic<int> asleep_{0};
  bool stopping_ = false;
  std::atomic<std::chrono::steady_clock::rep> awake_until_{0};  // steady_clock ticks
  bool awake() const;
  std::vector<std::thread> threads_;
  std::atomic<PoolTrace*> trace_{nullptr};
};

// Splits [0, total) into about `per_thread` ranges per pool thread and runs body(begin, end)
// on each; runs inline when the work is too small to be worth the hand-over. More than one
// range a thread lets a thread that was kept from its core (a shared machine) hand the rest
// of its share to the others instead of holding them all up at the end.
void parallel_ranges(int total, double work, const std::function<void(int, int)>& body, int per_thread = 1);

// The stages of one piece of work that the pool's threads go through together, each stage
// cut into chunks that whoever is at the stage claims. A thread waits at a stage's end only
// for chunks already claimed, so one thread alone (the others off their cores or late to
// the job) goes through every stage by itself: no stage waits for a thread to arrive.
class Stages {
 public:
  explicit Stages(int count) : stages_(std::size_t(count)) {}
  // Runs chunk(c) for the chunks of stage s that this thread claims, then waits until all
  // `chunks` of them are done. Every thread calls it for the same stages in the same order.
  template <class F>
  void run(int s, int chunks, F&& chunk) {
    Stage& st = stages_[std::size_t(s)];
    // Counted done once a thread has run all it claimed: the counters' line moves between
    // the cores once a claim and once a stage, not twice a chunk.
    int ran = 0;
    for (int c; (c = st.next.fetch_add(1, std::memory_order_relaxed)) < chunks; ++ran) chunk(c);
    if (ran) st.done.fetch_add(ran, std::memory_order_release);
    wait(st, chunks);
  }

 private:
  struct alignas(64) Stage {
    std::atomic<int> next{0}, done{0};
  };
  static void wait(Stage& st, int chunks);
  std::vector<Stage> stages_;
};

// Runs body() on every thread of the pool at once (the calling one too): the threads then
// share its stages' chunks (see Stages).
void run_on_every_thread(const std::function<void()>& body);

}  // namespace corvane::whisper
