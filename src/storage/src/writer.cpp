#include "storage/writer.hpp"

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "file_key.hpp"
#include "fw/platform/files.hpp"
#include "log/log.hpp"
#include "storage/files.hpp"
#include "storage/stored_files.hpp"

namespace corvane::storage {

namespace detail {
// stored_files.cpp: the table's refusal while a test asks for it.
std::optional<std::string> refused_as_unlisted(const std::filesystem::path& path);
}

struct detail::outcome {
  std::string path;  // empty for a change that never reached the writer
  bool remove = false;
  bool writes = false;  // carries a text or a removal, not a set-aside alone

  std::mutex mutex;
  std::condition_variable done_cv;
  bool settled = false;  // the result is known; its follow-ups may still run
  bool done = false;     // and they have run: what wait() waits for
  bool reported = false;  // someone reports the result (then, result, reply)
  bool logged = false;
  write_result value;
  std::vector<std::function<void(const write_result&)>> continuations;

  // Under mutex: a failure nobody reports is said once, at error level, so
  // the default log shows it.
  bool needs_log() {
    if (!settled || value || reported || logged) return false;
    logged = true;
    return true;
  }
  void log_failure() const {
    if (path.empty()) log::module("settings")->error("[Storage] ❌ Could not save: {}", value.error());
    else
      log::module("settings")->error("[Storage] ❌ Could not {} {}: {}", remove ? "remove" : "write", path,
                                     value.error());
  }
  void finish(const write_result& r) {
    std::vector<std::function<void(const write_result&)>> run;
    bool say;
    {
      std::lock_guard lock(mutex);
      value = r;
      settled = true;
      run.swap(continuations);
      say = needs_log();
    }
    // Its caller's own line says a failure it reports: no second line here.
    if (say) log_failure();
    // The follow-ups (a module's "Saved" line, a reply) before a waiter goes on.
    for (auto& fn : run) {
      try {
        fn(r);
      } catch (const std::exception& e) {
        log::module("settings")->error("[Storage] A write's follow-up failed: {}", e.what());
      }
    }
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
  }
};

namespace {
// The resumptions not yet run, oldest first, in one line per executor, each
// drained by one job on its executor: a line whose executor no longer runs
// (a clean-up context after its cut-off) holds nobody else's.
struct ResumptionLine {
  boost::asio::any_io_executor ex;
  std::deque<std::function<void()>> queue;
};
struct Resumptions {
  std::mutex mutex;
  std::list<ResumptionLine> lines;  // a line is dropped once its drain finds it empty
};
Resumptions& resumptions() {
  static auto& r = *new Resumptions;  // never destroyed: a worker may still resume
  return r;
}

// The one drain job of `line`, on its executor.
void drain_resumptions(std::list<ResumptionLine>::iterator line) {
  auto& r = resumptions();
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(r.mutex);
      if (line->queue.empty()) {
        r.lines.erase(line);
        return;
      }
      fn = std::move(line->queue.front());
      line->queue.pop_front();
    }
    fn();
  }
}

// Posted to the line's executor. A context destroyed before running it drops
// the job: the line goes with it, so a later context at the same address
// starts a line of its own.
class DrainJob {
 public:
  explicit DrainJob(std::list<ResumptionLine>::iterator line) : line_(line) {}
  DrainJob(DrainJob&& o) noexcept : line_(o.line_), owns_(std::exchange(o.owns_, false)) {}
  DrainJob& operator=(DrainJob&&) = delete;
  ~DrainJob() {
    if (!owns_) return;
    std::deque<std::function<void()>> dropped;
    {
      auto& r = resumptions();
      std::lock_guard lock(r.mutex);
      dropped.swap(line_->queue);
      r.lines.erase(line_);
    }
  }
  void operator()() {
    owns_ = false;
    drain_resumptions(line_);
  }

 private:
  std::list<ResumptionLine>::iterator line_;
  bool owns_ = true;
};
}  // namespace

void detail::resume_in_order(const boost::asio::any_io_executor& ex, std::function<void()> fn) {
  auto& r = resumptions();
  std::list<ResumptionLine>::iterator line;
  {
    std::lock_guard lock(r.mutex);
    line = std::find_if(r.lines.begin(), r.lines.end(), [&](const ResumptionLine& l) { return l.ex == ex; });
    if (line != r.lines.end()) {
      line->queue.push_back(std::move(fn));
      return;  // its drain is under way or posted
    }
    line = r.lines.insert(r.lines.end(), ResumptionLine{ex, {}});
    line->queue.push_back(std::move(fn));
  }
  boost::asio::post(ex, DrainJob(line));
}

pending_write::pending_write() : state_(std::make_shared<detail::outcome>()) { state_->settled = state_->done = true; }

bool pending_write::refused() const {
  std::lock_guard lock(state_->mutex);
  return state_->path.empty() && state_->settled && !state_->value;
}

pending_write pending_write::failed(std::string reason) {
  pending_write w;
  w.state_->value = std::unexpected(std::move(reason));
  return w;
}

void pending_write::on_done(std::function<void(const write_result&)> fn, bool reports) const {
  write_result now;
  bool say = false;
  {
    std::lock_guard lock(state_->mutex);
    if (reports) state_->reported = true;
    if (!state_->settled) {
      if (fn) state_->continuations.push_back(std::move(fn));
      return;
    }
    now = state_->value;
    say = state_->needs_log();
  }
  if (say) state_->log_failure();
  if (fn) fn(now);
}

void pending_write::then(std::function<void(const write_result&)> fn) const { on_done(std::move(fn), true); }

void pending_write::will_report() const { on_done(nullptr, true); }

void pending_write::on_success(std::function<void()> fn) const {
  on_done([fn = std::move(fn)](const write_result& r) {
            if (r) fn();
          },
          false);
}

void pending_write::hand_over(std::function<void(const std::string&)> on_failure) const {
  if (!on_failure) return on_done(nullptr, false);
  // The module's own line says the failure: storage adds none.
  on_done([told = std::move(on_failure)](const write_result& r) {
            if (!r) told(r.error());
          },
          true);
}

pending_write pending_write::prefixed(std::string prefix) const {
  auto next = std::make_shared<detail::outcome>();
  next->path = state_->path;
  next->remove = state_->remove;
  then([next, prefix = std::move(prefix)](const write_result& r) {
    next->finish(r ? r : write_result(std::unexpected(prefix + r.error())));
  });
  return pending_write(std::move(next));
}

write_result pending_write::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->reported = true;
  state_->done_cv.wait(lock, [&] { return state_->done; });
  return state_->value;
}

namespace {

using outcome = detail::outcome;

struct job {
  std::filesystem::path path;
  file_change change;
  std::vector<std::shared_ptr<outcome>> outcomes;  // of every change merged into it
};

// What a read sees of a job: the file's new text, its absence, or the disk.
std::optional<std::optional<std::string>> seen_text(const file_change& change) {
  if (change.remove) return std::optional<std::string>{};
  if (change.text) return change.text;
  return std::nullopt;
}

std::mutex g_hook_mutex;
testing::write_hook g_write_hook;  // under g_hook_mutex

write_result perform(const std::filesystem::path& path, const file_change& change) {
  testing::write_hook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_write_hook;
  }
  // A set-aside alone writes nothing: no disk of a test fails or holds it.
  if (hook && (change.text || change.remove))
    if (auto failure = hook(path)) return std::unexpected(std::move(*failure));
  if (change.check) set_aside_unreadable_now(path, change.check);
  if (change.remove) return fw::platform::remove_file(path);
  if (change.text) return fw::platform::write_file_atomic(path, *change.text);
  return {};
}

// What a text_source makes; a throw is a failure like any other, so the
// writer's thread never ends on a caller's function.
std::expected<std::string, std::string> make(const text_source& source) {
  try {
    return source();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the file's text could not be made"));
  }
}

// A text made at the write (text_source) becomes the change's text, once.
write_result made_text(file_change& change) {
  if (!change.source) return {};
  auto text = make(change.source);
  change.source = nullptr;
  if (!text) return std::unexpected(std::move(text.error()));
  change.text = std::move(*text);
  return {};
}

class writer {
 public:
  pending_write queue(const std::filesystem::path& path, file_change change) {
    auto state = std::make_shared<outcome>();
    state->path = path.string();
    state->remove = change.remove;
    state->writes = change.text || change.remove || change.source;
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
        it = queued_.emplace(key, job{path, {}, {}}).first;
        order_.push_back(key);
      }
      // A newer change of a file whose last one has not started replaces
      // it: nothing read the older text from disk, and a read since then
      // was served the queued text.
      auto& queued = it->second.change;
      if (change.check) queued.check = std::move(change.check);
      if (change.text || change.remove || change.source) {
        queued.text = std::move(change.text);
        queued.remove = change.remove;
        queued.source = std::move(change.source);
      }
      it->second.outcomes.push_back(state);
    }
    wake_.notify_all();
    return pending_write(std::move(state));
  }

  std::optional<std::optional<std::string>> queued_text(const std::filesystem::path& path) {
    const auto key = file_key(path);
    text_source source;
    {
      std::lock_guard lock(mutex_);
      if (auto it = queued_.find(key); it != queued_.end()) {
        if (it->second.change.source) source = it->second.change.source;
        else if (auto seen = seen_text(it->second.change)) return seen;
      }
      if (!source && in_flight_key_ == key) {
        if (!in_flight_source_) return in_flight_text_;
        source = in_flight_source_;
      }
    }
    if (!source) return std::nullopt;
    // Made outside the writer's lock: it takes the document's own.
    auto text = make(source);
    // A text that cannot be made fails its write: the disk stands.
    if (!text) return std::nullopt;
    return std::optional<std::string>(std::move(*text));
  }

  // The changes of the file on their way: under way and queued.
  std::vector<std::shared_ptr<outcome>> on_their_way(const std::filesystem::path& path) {
    const auto key = file_key(path);
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<outcome>> out;
    if (in_flight_key_ == key) out = in_flight_outcomes_;
    if (auto it = queued_.find(key); it != queued_.end())
      out.insert(out.end(), it->second.outcomes.begin(), it->second.outcomes.end());
    return out;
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
      // A read while this write is under way makes the text again: the newest.
      in_flight_source_ = current.change.source;
      in_flight_outcomes_ = current.outcomes;
      lock.unlock();
      write_result r;
      if (current.change.source) {
        // Under the document's lock, so no change applies while the text is
        // made: the text carries every change queued since this write
        // started, so their writes are this one and hear its result.
        auto document = lock_file(current.path);
        r = made_text(current.change);
        lock.lock();
        if (auto next = queued_.find(key); next != queued_.end() && next->second.change.source) {
          auto& joined = next->second.outcomes;
          current.outcomes.insert(current.outcomes.end(), joined.begin(), joined.end());
          if (next->second.change.check) current.change.check = std::move(next->second.change.check);
          queued_.erase(next);
          std::erase(order_, key);
        }
        lock.unlock();
      }
      if (r) r = perform(current.path, current.change);
      std::optional<job> carried;
      if (!r) {
        // Under the document's lock, before anyone is told and before any
        // later change of it: a change under way finishes queueing first.
        auto document = lock_file(current.path);
        lock.lock();
        // The writes of this file asked meanwhile may carry the failed change
        // (a read served its text): they fail with it, and reads see the disk.
        in_flight_text_.reset();
        in_flight_source_ = nullptr;
        if (auto next = queued_.find(key); next != queued_.end()) {
          carried = std::move(next->second);
          queued_.erase(next);
          std::erase(order_, key);
        }
        std::vector<std::function<void()>> undo;
        if (auto w = watchers_.find(key); w != watchers_.end())
          for (auto& [owner, fn] : w->second) undo.push_back(fn);
        lock.unlock();
        // The kept copies of the document go back to what is on disk.
        for (auto& fn : undo) fn();
        std::vector<std::shared_ptr<outcome>> all = current.outcomes;
        if (carried) all.insert(all.end(), carried->outcomes.begin(), carried->outcomes.end());
        lock.lock();
        const bool said_before = failing_.contains(key);
        lock.unlock();
        if (said_once(all, said_before)) {
          lock.lock();
          failing_.insert(key);
          lock.unlock();
        }
      } else {
        lock.lock();
        const bool recovered = failing_.erase(key) > 0;
        // The file is as the write left it: reads see the disk from here, so a caller told
        // of its write reads what is there (a change made by hand since included).
        in_flight_text_.reset();
        in_flight_source_ = nullptr;
        lock.unlock();
        if (recovered) log::tell(log::module("settings"), "[Storage] ✅ Wrote {} again", current.path.string());
      }
      for (auto& o : current.outcomes) o->finish(r);
      if (carried) {
        const write_result failed =
            std::unexpected(fmt::format("an earlier write of this file failed ({})", r.error()));
        for (auto& o : carried->outcomes) o->finish(failed);
      }
      lock.lock();
      // Only now, once the callers have been told: drain_writes answers, and a read no
      // longer finds the write on its way (on_their_way) for its watch to wait on.
      in_flight_key_.reset();
      in_flight_outcomes_.clear();
      if (order_.empty()) idle_.notify_all();
    }
  }

  // A failure of one write (and of the writes of the file failed with it) is
  // said once: by each caller that reports its change, and by one storage
  // line for the changes nobody reports (handed over: they are lost), none
  // when the caller of a change merged into it reports it and the rest are
  // set-asides. A file that keeps failing gets that line only when it starts
  // to (`said_before`), and one more when it is written again.
  // True when storage's line says it.
  static bool said_once(const std::vector<std::shared_ptr<outcome>>& outcomes, bool said_before) {
    bool told = false, lost = false;
    for (auto& o : outcomes) {
      std::lock_guard lock(o->mutex);
      told = told || o->reported;
      lost = lost || (!o->reported && o->writes);
    }
    const bool says = !said_before && (lost || !told);
    bool say = says;
    for (auto& o : outcomes) {
      std::lock_guard lock(o->mutex);
      if (o->reported || o->logged) continue;
      if (say && (o->writes || !lost)) say = false;
      else o->logged = true;
    }
    return says && !say;
  }

 public:
  void watch(const std::filesystem::path& path, const void* owner, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    auto& list = watchers_[file_key(path)];
    for (auto& [o, f] : list)
      if (o == owner) return;
    list.emplace_back(owner, std::move(fn));
  }

 private:
  std::map<std::string, std::vector<std::pair<const void*, std::function<void()>>>> watchers_;
  std::set<std::string> failing_;  // file keys whose failure storage said, until one is written
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  bool thread_started_ = false;
  std::map<std::string, job> queued_;  // by file key: the newest change not started
  std::deque<std::string> order_;      // file keys, oldest first
  std::optional<std::string> in_flight_key_;
  std::filesystem::path in_flight_path_;
  std::optional<std::optional<std::string>> in_flight_text_;
  text_source in_flight_source_;
  std::vector<std::shared_ptr<outcome>> in_flight_outcomes_;
};

writer& the_writer() {
  // Never destroyed: its thread may still write while statics are destroyed.
  static auto& w = *new writer;
  return w;
}

}  // namespace

void testing::set_write_hook(write_hook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_write_hook = std::move(hook);
}

namespace {
thread_local read_watch* t_watch = nullptr;
}

void note_on(read_watch* watch, std::vector<std::shared_ptr<detail::outcome>> seen, bool wrote) {
  if (!watch) return;
  watch->wrote_ = watch->wrote_ || wrote;
  for (auto& o : seen)
    if (std::find(watch->seen_.begin(), watch->seen_.end(), o) == watch->seen_.end()) watch->seen_.push_back(o);
}

read_watch::read_watch() : outer_(t_watch) { t_watch = this; }
read_watch::~read_watch() { t_watch = outer_; }

bool read_watch::waits() const { return !wrote_ && !seen_.empty(); }

void read_watch::when_landed(std::function<void(bool landed)> fn) const {
  if (seen_.empty()) return fn(true);
  struct count {
    std::atomic<std::size_t> left;
    std::atomic<bool> landed{true};
    std::function<void(bool)> fn;
  };
  auto c = std::make_shared<count>();
  c->left = seen_.size();
  c->fn = std::move(fn);
  for (const auto& o : seen_) {
    auto one = [c](const write_result& r) {
      if (!r) c->landed = false;
      if (--c->left == 0) c->fn(c->landed.load());
    };
    std::optional<write_result> now;
    {
      std::lock_guard lock(o->mutex);
      if (o->settled) now = o->value;
      else o->continuations.push_back(one);
    }
    if (now) one(*now);
  }
}

void acting() { note_on(t_watch, {}, true); }

bool detail::reads_watched() { return t_watch != nullptr; }

void detail::note_read(const std::filesystem::path& path) {
  if (!t_watch) return;
  auto seen = the_writer().on_their_way(path);
  if (!seen.empty()) note_on(t_watch, std::move(seen), false);
}

pending_write queue_change(const std::filesystem::path& path, file_change change) {
  if (auto unlisted = detail::refused_as_unlisted(path)) return pending_write::failed(std::move(*unlisted));
  auto written = the_writer().queue(path, std::move(change));
  note_on(t_watch, {}, true);
  return written;
}

std::optional<std::optional<std::string>> queued_text(const std::filesystem::path& path) {
  return the_writer().queued_text(path);
}

write_result write_beside_now(const std::filesystem::path& path, std::string_view text) {
  if (auto unlisted = detail::refused_as_unlisted(path)) return std::unexpected(std::move(*unlisted));
  return perform(path, {nullptr, std::string(text), false});
}

std::vector<std::string> drain_writes(std::chrono::milliseconds limit) { return the_writer().drain(limit); }

void detail::watch_failures(const std::filesystem::path& path, const void* owner, std::function<void()> fn) {
  the_writer().watch(path, owner, std::move(fn));
}

}  // namespace corvane::storage
