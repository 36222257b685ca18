/*
 * Asks the scheduler about the calling thread's cores, and runs a function on a joined pthread
 * with a chosen stack size.
 */
#include "fw/platform/threads.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace fw::platform {

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's mask is wider than cpu_set_t; the line below answers then.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  // hardware_concurrency may return 0 when unknown.
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

int current_core() { return sched_getcpu(); }

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A size the system refuses would otherwise leave the default stack.
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Passing fn's address is enough: the join below keeps it alive until the body returns.
  int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace fw::platform
