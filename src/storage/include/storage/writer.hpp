#pragma once
// The one writer of stored files: a thread of its own that every write and
// removal of a stored file passes, whichever road asks (commands, the chat
// listener, hooks, loops), in the order they were asked.
//
// The rule every change of a stored document follows: APPLY, QUEUE, THEN WAIT
// HOLDING NOTHING.
// 1. Under the document's one lock (storage::lock_file of its path, which
//    also guards any in-memory copy of it), change the in-memory state and
//    queue the file's new text (queue_change, save_json_file, ...) as one
//    step. Everything that belongs to the change (a second write, a window,
//    a hotkey, a migration) happens there too, before anything waits.
// 2. Let go of the lock.
// 3. Only then, if the reply reports the write's result, wait for it without
//    holding a thread, a lock or another command's turn:
//    - an awaitable command: `co_await write.result()`;
//    - a synchronous command: answer `write.reply(finish)`, which the
//      dispatcher completes when the writer is done (the command's thread
//      moves on to the next command at once).
//    A change whose result nobody reports hands the write over:
//    `storage::hand_over(write)`; its failure is logged at error level, naming
//    the file and the system's reason. A failure its caller reports is said
//    by the caller alone (its module's own line, or the reply): the writer
//    adds no line of its own. Which one a call does shows where it is
//    called; no thread has a mode.
// A module that keeps a copy of a stored document in memory keeps it in a
// storage::kept_document (storage/kept.hpp), which puts the copy back when a
// reported write fails.
//
// What the writer keeps:
// - A read (read_text_file) serves the newest text queued for that file, so it
//   sees every write asked before it, even one not yet on disk.
// - A queued write that a newer one of the same file replaces before it starts
//   is skipped: a later read serves the newer text, and its waiters get the
//   newer write's result.
// - Each write is atomic (temporary file, flush, rename); a failed write keeps
//   the old file. The writes of that file queued while it was under way may
//   carry its change (a read served its text), so they fail with it: a change
//   whose caller was told it failed never lands through a later write. This
//   happens under the document's lock, before any caller is told: reads see
//   the disk again and kept copies are put back (detail::watch_failures)
//   before any later change of the document can read the refused text.
// - The exit waits for everything queued (drain_writes) as its last step,
//   naming what is left.
#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::storage {

using write_result = std::expected<void, std::string>;

// The check a write runs on the old file first (see set_aside_unreadable).
using old_file_check = std::function<std::optional<std::string>(std::string_view)>;

// A file's text made when its write runs rather than when it is queued, so
// changes queued behind a write still under way cost one encoding, of the
// newest value (the text of a kept document changed in place, storage/kept.hpp).
// A read of the file before the write is served what it makes then. It is
// called on the writer's thread (under the document's lock, so the writes of
// the changes its text carries join that write) or a reader's, holding none
// of the writer's locks; a failure or a throw fails the write as a disk's would.
using text_source = std::function<std::expected<std::string, std::string>()>;

// What one queued step does to a file: first, when `check` is given and the
// file on disk does not pass it, the old file is set aside; then the new
// text is written (`text`, or what `source` makes), the file removed
// (`remove`), or nothing more.
struct file_change {
  old_file_check check;
  std::optional<std::string> text;
  bool remove = false;
  text_source source;
};

namespace detail {
struct outcome;
// Runs fn on `ex`, after every fn handed here before it for that executor:
// coroutines whose writes are done resume in the order their writes were
// told, so their replies keep that order. Each executor has its own line, so
// one that no longer runs holds only its own.
void resume_in_order(const boost::asio::any_io_executor& ex, std::function<void()> fn);
// fn() on the writer's thread whenever a write of `path` fails, under the
// document's lock, after the writes queued behind it were failed with it and
// before any of their callers is told. Once per owner and file.
void watch_failures(const std::filesystem::path& path, const void* owner, std::function<void()> fn);
}

template <class R>
struct after_write;

// The outcome of one queued change. Cheap to copy; every copy sees the same
// result.
class [[nodiscard]] pending_write {
 public:
  // A change that needed no write: done, successful.
  pending_write();
  // A change that failed before it reached the writer.
  static pending_write failed(std::string reason);
  explicit pending_write(std::shared_ptr<detail::outcome> state) : state_(std::move(state)) {}

  // True when the change failed before it reached the writer (no folder, a
  // value that cannot be encoded): the caller may leave its memory as it was.
  bool refused() const;

  // fn(result) once the write is done: on the writer's thread, or at once
  // when it is done already. fn must be short and must not wait.
  void then(std::function<void(const write_result&)> fn) const;

  // Suspends the calling coroutine, holding nothing, and resumes it on its
  // own executor with the write's result.
  boost::asio::awaitable<write_result> result() const {
    auto ex = co_await boost::asio::this_coro::executor;
    // Named, not a temporary of the co_await expression: g++ 12 destroys such
    // a temporary twice, and with it a count of the write's shared state.
    auto initiation = [ex, state = *this](auto handler) {
      auto resume = std::make_shared<decltype(handler)>(std::move(handler));
      state.then([ex, resume](const write_result& r) {
        detail::resume_in_order(ex, [resume, r]() mutable { (*resume)(nullptr, std::move(r)); });
      });
    };
    auto written = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                        void(std::exception_ptr, write_result)>(
        initiation, boost::asio::use_awaitable);
    co_return written;
  }

  // A synchronous command's reply, completed by the dispatcher with
  // finish(result) once the write is done.
  template <class F>
  auto reply(F finish) const -> after_write<std::invoke_result_t<F&, const write_result&>> {
    will_report();
    return {*this, std::move(finish)};
  }

  // Says at once that the caller reports the result (then, result, reply do
  // too), so a failure that comes before it asks is not logged by storage.
  void will_report() const;

  // fn() once the write has succeeded (on the writer's thread): a module's
  // own "Saved ..." line. It reports nothing: a failure nobody else reports
  // is still logged.
  void on_success(std::function<void()> fn) const;

  // The same write, its failure text led by `prefix` (a module's own
  // "Failed to write ...: ").
  pending_write prefixed(std::string prefix) const;

  // The reply that answers the write's result as it is.
  after_write<write_result> reply() const;

  // Blocks the calling thread until the write is done. For tests and tools:
  // never on a command's road (see the rule above).
  write_result wait() const;

  // See storage::hand_over.
  void hand_over(std::function<void(const std::string&)> on_failure = nullptr) const;

 private:
  void on_done(std::function<void(const write_result&)> fn, bool reports) const;
  std::shared_ptr<detail::outcome> state_;
};

// A synchronous command's answer that reports its write: the dispatcher
// replies with finish(result) when the write is done.
template <class R>
struct after_write {
  pending_write write;
  std::function<R(const write_result&)> finish;
  // Suspends the calling coroutine, holding nothing, until the write is done.
  boost::asio::awaitable<R> result() const {
    auto written = co_await write.result();
    co_return finish(written);
  }
  // Blocks: for tests and tools, as pending_write::wait.
  R wait() const { return finish(write.wait()); }
};

inline after_write<write_result> pending_write::reply() const {
  will_report();
  return {*this, [](const write_result& r) { return r; }};
}

// A reply known without a write (a refusal, nothing to change).
template <class R>
after_write<std::remove_cvref_t<R>> answered(R&& value) {
  return {pending_write{}, [value = std::forward<R>(value)](const write_result&) { return value; }};
}

template <class T>
struct is_after_write : std::false_type {};
template <class R>
struct is_after_write<after_write<R>> : std::true_type {};

// Queues the change; the caller either reports its result (then, result,
// reply) or hands it over.
pending_write queue_change(const std::filesystem::path& path, file_change change);

// Inside an old_file_check only (it runs on the writer's thread, in the
// write's own step): writes a file beside the stored one at once, such as a
// backup of the old text.
write_result write_beside_now(const std::filesystem::path& path, std::string_view text);

// Nobody waits for this write: when it fails, that is logged at error level
// with the file and the system's reason; or, given `on_failure`, told to it
// (on the writer's thread), where the module logs its own line instead. A
// file whose failures keep coming is said when it starts to fail and when it
// is written again.
inline void hand_over(const pending_write& write, std::function<void(const std::string&)> on_failure = nullptr) {
  write.hand_over(std::move(on_failure));
}

// The stored files one command reads on its thread, while it lives there: a
// read served the text of writes still on their way shows a change that may
// yet be refused, so its answer waits until they have landed or been
// refused (the dispatcher holds the reply, or runs the command again). A
// command that queues a write of its own reports that write instead.
class read_watch {
 public:
  read_watch();
  ~read_watch();
  read_watch(const read_watch&) = delete;
  read_watch& operator=(const read_watch&) = delete;

  // True when a read saw writes on their way and the command queued none
  // (nor acted).
  bool waits() const;
  // fn(true) once every write seen on its way has landed, fn(false) once one
  // of them was refused: on the writer's thread, or at once. Short, no waits.
  void when_landed(std::function<void(bool landed)> fn) const;

 private:
  friend void note_on(read_watch*, std::vector<std::shared_ptr<detail::outcome>> seen, bool wrote);
  std::vector<std::shared_ptr<detail::outcome>> seen_;
  bool wrote_ = false;
  read_watch* outer_;
};

// The calling thread's command acts outside the files (a chat line, a call,
// a light, an automation's steps): like one that queues a write, its reply
// is not held and it is never run again, so the act happens once.
void acting();

namespace detail {
// Whether the calling thread's command is watched (a read then names its file).
bool reads_watched();
// A read of `path` on the calling thread: its writes on their way are noted.
void note_read(const std::filesystem::path& path);
}  // namespace detail

// The newest text queued for the file and not yet written: nullopt when
// nothing is queued, an inner nullopt when its removal is.
std::optional<std::optional<std::string>> queued_text(const std::filesystem::path& path);

// Waits until every write queued so far is done or `limit` has passed; answers
// the files still waiting (empty when all were written).
std::vector<std::string> drain_writes(std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace corvane::storage
