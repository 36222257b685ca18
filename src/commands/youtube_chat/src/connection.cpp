// The connection and its poll task. Connected/connecting/error and the task
// sit behind one short-held mutex (no wait under it). Each connect and
// disconnect advances a generation: a connect whose lookup outlived a
// disconnect starts nothing, and a task of an older generation ends.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/chat/chat.hpp"
#include "app/background.hpp"
#include "commands/youtube_chat/youtube.hpp"
#include "fw/app_handle.hpp"
#include "fw/runtime.hpp"
#include "records/codec.hpp"
#include "youtube_parts.hpp"

namespace corvane::youtube_chat {
namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

// The task runs on its strand; its timer is set and cancelled there only.
struct PollTask {
  explicit PollTask(Strand s) : strand(std::move(s)) {}
  Strand strand;
  // Set only while timer_wait is waiting, and null otherwise, so cancel() must test it.
  std::shared_ptr<asio::steady_timer> timer;
  // Remembers a cancel that arrives while no timer exists, for instance during a request; the next
  // timer_wait then returns at once.
  bool stopped = false;
};

// `mutex` guards the fields from `connected` to `task`, which must change together; `wait_mutex`
// guards only `wait`, and the two counters are atomic so they need neither lock.
struct Connection {
  std::mutex mutex;
  bool connected = false;
  bool connecting = false;
  std::optional<std::string> error;
  // Starts at 0. A first connect takes 1 and a disconnect moves it to 2, so work still carrying 1
  // can tell that it is out of date.
  std::uint64_t generation = 0;
  std::shared_ptr<PollTask> task;
  std::atomic<std::uint64_t> status_checks{0};
  std::atomic<int> polls{0};
  std::mutex wait_mutex;
  testing::Wait wait;
};
// Allocated once and never deleted, so a poll still running during static destruction does not
// touch a destroyed mutex.
Connection& connection() {
  static auto* c = new Connection();
  return *c;
}

// Held while a line is handed over, so a new handle waits for that hand-over.
struct Handle {
  std::mutex mutex;
  fw::AppHandle app;  // empty, or gone once the application is destroyed
};
Handle& app_handle() {
  static auto* h = new Handle();
  return *h;
}

// Both conditions are needed: end_chat clears `connected` without advancing the generation, while
// a disconnect followed by a new connect leaves `connected` true under a newer one.
bool current(std::uint64_t generation) {
  std::lock_guard lock(connection().mutex);
  return connection().connected && connection().generation == generation;
}

// Runs on the task's strand, as does the handler posted by cancel(). That handler therefore runs
// either before the `stopped` check or once the wait has begun, and the wake-up is not lost in
// between.
asio::awaitable<void> timer_wait(std::chrono::milliseconds duration, std::shared_ptr<PollTask> task) {
  if (task->stopped) co_return;
  task->timer = std::make_shared<asio::steady_timer>(task->strand, duration);
  auto timer = task->timer;
  // A cancelled wait reports through `ec` instead of throwing. The code is ignored because the
  // loop asks current() after waking, whatever ended the wait.
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  task->timer.reset();
}

asio::awaitable<void> wait_for(std::chrono::milliseconds duration, std::shared_ptr<PollTask> task) {
  // The function is copied under the lock and called outside it, so the mutex is not held across a
  // suspension. The copy lives until the await is over, as a coroutine lambda may still use its
  // captures. cancel() reaches only the timer, not a substituted wait.
  testing::Wait wait;
  {
    std::lock_guard lock(connection().wait_mutex);
    wait = connection().wait;
  }
  auto waiting = wait ? wait(duration) : timer_wait(duration, std::move(task));
  co_await std::move(waiting);
}

// The error reason ({"error":{"errors":[{"reason":…}]}}) of a refused page.
std::string error_reason(const std::string& body) {
  // Parsing without exceptions yields a discarded value for bad JSON, which is not an object, so
  // such a body gives an empty reason. ends_chat("") is false, and polling goes on.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return {};
  const auto& e = j["error"];
  if (e.contains("errors") && e["errors"].is_array())
    for (const auto& item : e["errors"])
      if (item.is_object() && item.contains("reason") && item["reason"].is_string()) return item["reason"];
  return {};
}

// Reasons after which polling cannot bring anything more.
bool ends_chat(const std::string& reason) {
  return reason == "liveChatEnded" || reason == "liveChatDisabled" || reason == "liveChatNotFound" ||
         reason == "forbidden" || reason == "keyInvalid";
}

// The generation test keeps an old task from closing a newer connection. The error stays for the
// status reply until the next connect resets it.
void end_chat(std::uint64_t generation, const std::string& reason) {
  std::lock_guard lock(connection().mutex);
  if (connection().generation != generation) return;
  connection().connected = false;
  connection().error = "YouTube chat ended: " + reason;
  connection().task.reset();
}

void hand_over(const records::ChatMessage& message) {
  std::lock_guard lock(app_handle().mutex);
  // Stored without an announcement once the application is gone.
  if (!app_handle().app.with([&](fw::App& a) { chat::deliver_chat_message(&a, message); }))
    chat::deliver_chat_message(nullptr, message);
}

// Runs until its generation is no longer current or the service gives a final reason. Other
// failures are retried after the wait with the same page token. The strings are taken by value
// because the coroutine outlives start_poll.
asio::awaitable<void> youtube_chat_poll_loop(std::string api_key, std::string live_chat_id, std::uint64_t generation,
                                             std::shared_ptr<PollTask> task) {
  std::optional<std::string> page_token;
  std::uint64_t interval_ms = kMinIntervalMs;
  // Cleared only by a readable page, so failed requests at the start do not use up the skip of
  // older messages. The token cannot serve as this flag, since a page may come without one.
  bool first_page = true;
  print_line(fmt::format("Starting chat poll loop ({}s interval for quota)...", interval_ms / 1000));
  for (;;) {
    if (!current(generation)) {
      print_line("Disconnected, stopping poll loop");
      break;
    }
    auto sending = api_get(messages_query(api_key, live_chat_id, page_token));
    auto reply = co_await std::move(sending);
    // Goes back to the top without waiting, where the same test fails again and ends the loop; the
    // reply is dropped unread.
    if (!current(generation)) continue;  // disconnected while the request ran
    if (!reply) {
      print_line(fmt::format("Request error: {}", reply.error()));
    } else if (!reply->ok()) {
      print_line(fmt::format("API error: {}", reply->standard_status_line()));
      const std::string reason = error_reason(reply->body);
      if (ends_chat(reason)) {
        print_line(fmt::format("Chat ended ({}), stopping poll loop", reason));
        end_chat(generation, reason);
        break;
      }
      // Comes after the ends_chat test, so a 403 with reason "forbidden" has already stopped the
      // loop. The five minutes last until a readable page: a suggestion of 5000 brings the
      // interval back to 45000, but a page without one keeps 300000.
      if (reply->status == 429 || reply->status == 403) {
        print_line("Rate limited or quota exceeded, waiting 5 minutes...");
        interval_ms = kBackOffMs;
      }
    } else if (auto page = records::read_text<LiveChatMessagesResponse>(reply->body)) {
      // A successful reply that cannot be read skips this branch, leaving token and interval as
      // they were, so the same page is asked for again.
      interval_ms = next_interval(interval_ms, page->polling_interval_millis);
      page_token = page->next_page_token;
      if (first_page) {
        first_page = false;
        print_line(fmt::format("Skipping {} historical messages", page->items.size()));
      } else {
        for (const auto& item : page->items) {
          if (item.snippet.type != "textMessageEvent" || !item.snippet.display_message) continue;
          hand_over(chat::new_chat_message(records::kYouTubePlatform, item.author_details.display_name,
                                           *item.snippet.display_message, std::string(kChatColor)));
        }
      }
    }
    auto waiting = wait_for(std::chrono::milliseconds(interval_ms), task);
    co_await std::move(waiting);
  }
}

// A disconnect can slip in after connect_youtube_chat releases the mutex and before this check.
// The generation then differs and no task is stored or spawned.
void start_poll(std::string api_key, std::string live_chat_id, std::uint64_t generation) {
  auto task = std::make_shared<PollTask>(asio::make_strand(fw::Runtime::global().executor()));
  {
    std::lock_guard lock(connection().mutex);
    if (connection().generation != generation) return;
    connection().task = task;
  }
  // Counted before the spawn, so running_polls() includes a task that has not taken its first
  // step. The completion handler lowers the count after a normal end and after an exception alike.
  ++connection().polls;
  asio::co_spawn(task->strand, youtube_chat_poll_loop(std::move(api_key), std::move(live_chat_id), generation, task),
                 [](std::exception_ptr) { --connection().polls; });
}

// Wakes a task waiting between cycles; it then finds itself disconnected and ends.
void cancel(std::shared_ptr<PollTask> task) {
  // Null when nothing is polling, as on a disconnect without a connect or after end_chat has reset
  // the task.
  if (!task) return;
  asio::post(task->strand, [task] {
    task->stopped = true;
    if (task->timer) task->timer->cancel();
  });
}

}  // namespace

// Examples: no suggestion keeps `current`, 5000 becomes 45000, 60000 is used as it is, and 7200000
// is cut to 3600000.
std::uint64_t next_interval(std::uint64_t current, std::optional<std::uint64_t> polling_interval_millis) {
  if (!polling_interval_millis) return current;
  if (*polling_interval_millis <= kMinIntervalMs) return kMinIntervalMs;
  // A huge value would overflow the timer and spin the loop.
  return std::min(*polling_interval_millis, kMaxIntervalMs);
}

Task<bool> connect_youtube_chat(fw::App* app) {
  auto& c = connection();
  print_line("connect_youtube_chat called");
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(c.mutex);
    if (c.connected) {
      print_line("Already connected, returning true");
      co_return true;
    }
    if (c.connecting) co_return std::unexpected(std::string("Already connecting to YouTube"));
    // Set under the same lock as the checks above, so a second call during the lookup is refused.
    // A disconnect leaves it set, so only one connect is in progress at a time and clearing it
    // cannot affect another.
    c.connecting = true;
    c.error.reset();
    generation = ++c.generation;
  }
  // Every early return before the lookup's result is accepted must call this, or later connects
  // would be refused as already connecting.
  auto stop_connecting = [&c] {
    std::lock_guard lock(c.mutex);
    c.connecting = false;
  };
  const YouTubeSettings settings = load_youtube_settings();
  print_line(fmt::format("Settings loaded - API key present: {}, Video ID: {}", !settings.api_key.empty(),
                         settings.video_id));
  if (settings.api_key.empty()) {
    stop_connecting();
    co_return std::unexpected(std::string("YouTube API key is required"));
  }
  if (settings.video_id.empty()) {
    stop_connecting();
    co_return std::unexpected(std::string("YouTube video ID is required"));
  }
  {
    std::lock_guard lock(app_handle().mutex);
    app_handle().app = app ? fw::handle_of(*app) : fw::AppHandle{};
  }
  auto looking = fetch_live_chat_id(settings.api_key, settings.video_id);
  auto live_chat = co_await std::move(looking);
  if (!live_chat) {
    stop_connecting();
    co_return std::unexpected("Failed to get live chat ID: " + live_chat.error());
  }
  print_line(fmt::format("Got live chat ID: {}", *live_chat));
  {
    std::lock_guard lock(c.mutex);
    // Cleared before the generation test so that a cancelled connect also releases the flag. If
    // this call took 1 and a disconnect made it 2 during the lookup, the test fails and
    // `connected` stays false.
    c.connecting = false;
    if (c.generation != generation) co_return std::unexpected(std::string("YouTube connect cancelled"));
    c.connected = true;
  }
  start_poll(settings.api_key, *live_chat, generation);
  print_line("Connected to live chat!");
  co_return true;
}

namespace {
// The poll ends: a reply still coming is not its generation's, so nothing it brings is taken.
void drop_connection() {
  // The state changes under the lock before the task is woken. In the other order, the loop could
  // wake, still find itself current and send another request.
  std::shared_ptr<PollTask> task;
  {
    std::lock_guard lock(connection().mutex);
    task = std::move(connection().task);
    connection().connected = false;
    ++connection().generation;
  }
  cancel(std::move(task));
}
}  // namespace

asio::awaitable<bool> disconnect_youtube_chat() {
  drop_connection();
  print_line("Disconnected from live chat");
  co_return true;
}

void plan_youtube_chat_exit() {
  background::at_exit(background::ExitPhase::close_intake, "closing the YouTube chat", drop_connection);
}

asio::awaitable<YouTubeChatStatus> get_youtube_chat_status() {
  YouTubeChatStatus status;
  {
    // The three fields are copied under one lock so they agree with each other; the settings file
    // is read after it is released.
    std::lock_guard lock(connection().mutex);
    status.connected = connection().connected;
    status.connecting = connection().connecting;
    status.error = connection().error;
  }
  const auto settings = load_youtube_settings();
  // fetch_add returns the count before this call, so checks 0, 20, 40 and so on are printed,
  // beginning with the first.
  const auto before = connection().status_checks.fetch_add(1);
  if (before % 20 == 0)
    print_line(fmt::format("Status check #{}: connected={}, connecting={}", before, status.connected,
                           status.connecting));
  // Taken from the settings as saved now, not from the running poll, so it can be present while
  // disconnected.
  if (!settings.video_id.empty()) status.video_id = settings.video_id;
  co_return status;
}

asio::awaitable<void> set_youtube_app_handle(fw::App* app) {
  // Holding this lock in a coroutine works because nothing is awaited before it is released.
  std::lock_guard lock(app_handle().mutex);
  app_handle().app = app ? fw::handle_of(*app) : fw::AppHandle{};
  print_line("App handle set");
  co_return;
}

namespace testing {
// Affects waits that begin later; one already under way keeps its own copy.
void set_wait(Wait wait) {
  std::lock_guard lock(connection().wait_mutex);
  connection().wait = std::move(wait);
}
int running_polls() { return connection().polls.load(); }
}  // namespace testing

}  // namespace corvane::youtube_chat
