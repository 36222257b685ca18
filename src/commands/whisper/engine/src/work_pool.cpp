#include "work_pool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <chrono>

#include "fw/platform/threads.hpp"

namespace corvane::whisper {
namespace {

// The thread's number in a trace: 0 a job's owner, then the workers.
thread_local int t_thread = 0;

std::int64_t stamp() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

WorkPool& WorkPool::shared() {
  // The cores this process may run on (taskset, cgroups), not every core of the machine.
  static WorkPool pool(fw::platform::usable_cores() - 1);
  return pool;
}

WorkPool::WorkPool(int workers) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] {
    t_thread = i + 1;
    work();
  });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    awake_until_.store(0, std::memory_order_relaxed);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkPool::claim(Job*& job, int& index) {
  if (jobs_.empty()) return false;
  job = jobs_.front();
  index = job->next++;
  if (job->next >= job->count) {
    jobs_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

bool WorkPool::run_one(std::unique_lock<std::mutex>& lock) {
  Job* job;
  int index;
  if (!claim(job, index)) return false;
  lock.unlock();
  PoolTrace* trace = job->trace;
  const std::int64_t start = trace ? stamp() : 0;
  std::exception_ptr error;
  try {
    (*job->task)(index);
  } catch (...) {
    error = std::current_exception();
  }
  if (trace) {
    const auto at = std::size_t(trace->task_count.fetch_add(1, std::memory_order_relaxed));
    if (at < trace->tasks.size()) trace->tasks[at] = {job->traced, t_thread, fw::platform::current_core(), start, stamp()};
  }
  lock.lock();
  if (error && !job->error) job->error = error;
  // Counted under the lock: the owner cannot return (and free the job) before we let go.
  if (++job->done == job->count) {
    job->finished.store(true, std::memory_order_release);
    finished_.notify_all();
  }
  return true;
}

bool WorkPool::linger(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
  lock.unlock();
  // The stay-awake deadline is read on every turn: the destructor ends it.
  const auto until = std::chrono::steady_clock::now() + kLinger;
  bool seen = false;
  while (!(seen = ready()) && (std::chrono::steady_clock::now() < until || awake())) _mm_pause();
  lock.lock();
  return seen;
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() && !stopping_) linger(lock, [this] { return queued_.load(std::memory_order_acquire) > 0; });
    if (jobs_.empty() && !stopping_ && !awake()) {
      asleep_.fetch_add(1, std::memory_order_relaxed);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty() || awake(); });
      asleep_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stopping_) return;
    run_one(lock);  // nothing queued: woken to stay awake, so back to lingering
  }
}

bool WorkPool::awake() const {
  return std::chrono::steady_clock::now().time_since_epoch().count() < awake_until_.load(std::memory_order_relaxed);
}

void WorkPool::stay_awake_until(std::chrono::steady_clock::time_point until) {
  {
    std::lock_guard lock(mutex_);
    auto ticks = until.time_since_epoch().count();
    if (ticks <= awake_until_.load(std::memory_order_relaxed)) return;
    awake_until_.store(ticks, std::memory_order_relaxed);
  }
  wake_.notify_all();
}

void WorkPool::end_stay_awake() { awake_until_.store(0, std::memory_order_relaxed); }

void WorkPool::run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (count == 1 || threads_.empty()) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  Job job{&task, count};
  PoolTrace* trace = trace_.load(std::memory_order_acquire);
  const std::int64_t posted = trace ? stamp() : 0;
  if (trace) job.trace = trace, job.traced = trace->job_count.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  jobs_.push_back(&job);
  queued_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  // Help with the queue (our own job or an earlier one) until ours is fully claimed.
  while (job.next < job.count && run_one(lock)) {
  }
  if (job.done != job.count) linger(lock, [&] { return job.finished.load(std::memory_order_acquire); });
  finished_.wait(lock, [&] { return job.done == job.count; });
  if (trace && std::size_t(job.traced) < trace->jobs.size()) trace->jobs[std::size_t(job.traced)] = {posted, stamp()};
  if (job.error) std::rethrow_exception(job.error);
}

void parallel_ranges(int total, double work, const std::function<void(int, int)>& body, int per_thread) {
  auto& pool = WorkPool::shared();
  // About 1 ms of work per task at the least.
  int parts = std::min({total, pool.size() * std::max(1, per_thread), std::max(1, int(work / 2e6))});
  // A whole number of ranges a thread, or one thread ends up with twice the work of another.
  if (parts > pool.size()) parts -= parts % pool.size();
  if (parts <= 1) {
    body(0, total);
    return;
  }
  pool.run(parts, [&](int p) { body(int(std::int64_t(total) * p / parts), int(std::int64_t(total) * (p + 1) / parts)); });
}

void Stages::wait(Stage& st, int chunks) {
  for (int spins = 0; st.done.load(std::memory_order_acquire) < chunks; ++spins)
    // The chunk's owner may be off its core: after a while, give it this one.
    if (spins < 4096) _mm_pause();
    else std::this_thread::yield();
}

void run_on_every_thread(const std::function<void()>& body) {
  WorkPool::shared().run(WorkPool::shared().size(), [&](int) { body(); });
}

}  // namespace corvane::whisper
