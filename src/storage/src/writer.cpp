#include "storage/writer.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "file_key.hpp"
#include "fw/platform/files.hpp"
#include "log/log.hpp"
#include "storage/files.hpp"

namespace corvane::storage {

namespace {

using result = std::expected<void, std::string>;

struct outcome {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  result value;

  void finish(const result& r) {
    {
      std::lock_guard lock(mutex);
      value = r;
      done = true;
    }
    done_cv.notify_all();
  }
  result wait() {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
    return value;
  }
};

struct job {
  std::filesystem::path path;
  file_change change;
  std::vector<std::shared_ptr<outcome>> waiters;
  std::vector<std::function<void(const std::string&)>> on_failure;
};

thread_local const std::function<void(const std::string&)>* t_failure_sink = nullptr;

// What a read sees of a job: the file's new text, its absence, or the disk.
std::optional<std::optional<std::string>> seen_text(const file_change& change) {
  if (change.remove) return std::optional<std::string>{};
  if (change.text) return change.text;
  return std::nullopt;
}

std::mutex g_hook_mutex;
testing::write_hook g_write_hook;  // under g_hook_mutex

result perform(const std::filesystem::path& path, const file_change& change) {
  testing::write_hook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_write_hook;
  }
  if (hook)
    if (auto failure = hook(path)) return std::unexpected(std::move(*failure));
  if (change.check) set_aside_unreadable_now(path, change.check);
  if (change.remove) {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec) return std::unexpected(ec.message());
    return {};
  }
  if (change.text) return fw::platform::write_file_atomic(path, *change.text);
  return {};
}

class writer {
 public:
  result queue(const std::filesystem::path& path, file_change change) {
    // Setting an old file aside answers nothing: no caller waits for it, and
    // a command must not give up its turn before its write is queued.
    const bool answers = change.text || change.remove;
    const waits_for_writes* waiter = answers ? waits_for_writes::current() : nullptr;
    auto waited = waiter ? std::make_shared<outcome>() : nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!thread_started_) {
        // Never joined: the writer lives as long as the process.
        std::thread([this] { run(); }).detach();
        thread_started_ = true;
      }
      const auto key = file_key(path);
      auto it = queued_.find(key);
      if (it == queued_.end()) {
        it = queued_.emplace(key, job{path, {}, {}, {}}).first;
        order_.push_back(key);
      }
      // A newer change of a file whose last one has not started replaces
      // it: nothing read the older text from disk, and a read since then
      // was served the queued text.
      auto& queued = it->second.change;
      if (change.check) queued.check = std::move(change.check);
      if (change.text || change.remove) {
        queued.text = std::move(change.text);
        queued.remove = change.remove;
      }
      if (waited) it->second.waiters.push_back(waited);
      else if (answers && t_failure_sink && *t_failure_sink) it->second.on_failure.push_back(*t_failure_sink);
    }
    wake_.notify_all();
    if (!waited) return {};
    file_lock::give_up_all_held();
    waiter->before_wait();
    return waited->wait();
  }

  std::optional<std::optional<std::string>> queued_text(const std::filesystem::path& path) {
    const auto key = file_key(path);
    std::lock_guard lock(mutex_);
    if (auto it = queued_.find(key); it != queued_.end())
      if (auto seen = seen_text(it->second.change)) return seen;
    if (in_flight_key_ == key) return in_flight_text_;
    return std::nullopt;
  }

  std::vector<std::string> drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [&] { return order_.empty() && !in_flight_key_; });
    std::vector<std::string> left;
    if (in_flight_key_) left.push_back(in_flight_path_.string());
    for (const auto& key : order_) left.push_back(queued_.at(key).path.string());
    return left;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !order_.empty(); });
      const auto key = std::move(order_.front());
      order_.pop_front();
      auto node = queued_.extract(key);
      job current = std::move(node.mapped());
      in_flight_key_ = key;
      in_flight_path_ = current.path;
      in_flight_text_ = seen_text(current.change);
      lock.unlock();
      auto r = perform(current.path, current.change);
      if (!r)
        log::module("settings")->warn("[Storage] ⚠️ Could not {} {}: {}", current.change.remove ? "remove" : "write",
                                      current.path.string(), r.error());
      lock.lock();
      // Only now: until the rename is done a read must be served the text.
      in_flight_key_.reset();
      in_flight_text_.reset();
      lock.unlock();
      for (auto& w : current.waiters) w->finish(r);
      if (!r)
        for (auto& told : current.on_failure) told(r.error());
      lock.lock();
      if (order_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  bool thread_started_ = false;
  std::map<std::string, job> queued_;  // by file key: the newest change not started
  std::deque<std::string> order_;      // file keys, oldest first
  std::optional<std::string> in_flight_key_;
  std::filesystem::path in_flight_path_;
  std::optional<std::optional<std::string>> in_flight_text_;
};

writer& the_writer() {
  // Never destroyed: its thread may still write while statics are destroyed.
  static auto& w = *new writer;
  return w;
}

thread_local const waits_for_writes* t_waiter = nullptr;

}  // namespace

void testing::set_write_hook(write_hook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_write_hook = std::move(hook);
}

std::expected<void, std::string> queue_change(const std::filesystem::path& path, file_change change) {
  return the_writer().queue(path, std::move(change));
}

std::optional<std::optional<std::string>> queued_text(const std::filesystem::path& path) {
  return the_writer().queued_text(path);
}

std::vector<std::string> drain_writes(std::chrono::milliseconds limit) { return the_writer().drain(limit); }

waits_for_writes::waits_for_writes(std::function<void()> release)
    : previous_(t_waiter), release_(std::move(release)) {
  t_waiter = this;
}
waits_for_writes::~waits_for_writes() { t_waiter = previous_; }
const waits_for_writes* waits_for_writes::current() { return t_waiter; }
void waits_for_writes::before_wait() const {
  if (release_) release_();
}

hands_writes_over::hands_writes_over(std::function<void(const std::string&)> on_failure)
    : previous_(t_waiter), previous_sink_(t_failure_sink), on_failure_(std::move(on_failure)) {
  t_waiter = nullptr;
  t_failure_sink = &on_failure_;
}
hands_writes_over::~hands_writes_over() {
  t_waiter = previous_;
  t_failure_sink = previous_sink_;
}

}  // namespace corvane::storage
