#include "work_pool.hpp"

#include <algorithm>

#include "fw/platform/threads.hpp"

namespace corvane::whisper {

WorkPool& WorkPool::shared() {
  // The cores this process may run on (taskset, cgroups), not every core of the machine.
  static WorkPool pool(fw::platform::usable_cores() - 1);
  return pool;
}

WorkPool::WorkPool(int workers) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkPool::claim(Job*& job, int& index) {
  if (jobs_.empty()) return false;
  job = jobs_.front();
  index = job->next++;
  if (job->next >= job->count) jobs_.pop_front();
  return true;
}

bool WorkPool::run_one(std::unique_lock<std::mutex>& lock) {
  Job* job;
  int index;
  if (!claim(job, index)) return false;
  lock.unlock();
  std::exception_ptr error;
  try {
    (*job->task)(index);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && !job->error) job->error = error;
  // Counted under the lock: the owner cannot return (and free the job) before we let go.
  if (++job->done == job->count) finished_.notify_all();
  return true;
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    run_one(lock);
  }
}

void WorkPool::run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (count == 1 || threads_.empty()) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  Job job{&task, count};
  std::unique_lock lock(mutex_);
  jobs_.push_back(&job);
  wake_.notify_all();
  // Help with the queue (our own job or an earlier one) until ours is fully claimed.
  while (job.next < job.count && run_one(lock)) {
  }
  finished_.wait(lock, [&] { return job.done == job.count; });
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

}  // namespace corvane::whisper
