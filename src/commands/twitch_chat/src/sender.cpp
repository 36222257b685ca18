// The chat sender's roads: each line queued on the road its cause gives it,
// written one at a time at the pace allowed, with its retries; the account a
// line was queued for; and the exit's steps for what waits. The writer's
// connection is in sender_connection.cpp, the stored pace in sender_pace.cpp.
#include <algorithm>
#include <array>
#include <deque>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/background.hpp"
#include "chat_state.hpp"
#include "fw/runtime.hpp"
#include "irc_lines.hpp"
#include "sender_state.hpp"
#include "storage/files.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace sending {

SenderState& sender() {
  static SenderState& s = *new SenderState();  // never destroyed: tasks outlive static destructors
  return s;
}

void set_last_error(std::optional<std::string> text) {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  s.last_error = std::move(text);
}

std::string account_key_locked(const SenderState& s) {
  if (!s.credentials) return {};
  return text::to_lower(s.credentials->login) + " #" + s.credentials->channel;
}

void tell_dropped(const std::vector<Outgoing>& lines, std::string_view why) {
  for (const auto& line : lines)
    if (line.done) line.done->try_send(boost::system::error_code{}, std::string(why));
}

std::vector<Outgoing> take_lines_not_for_locked(SenderState& s, const std::string& key) {
  std::vector<Outgoing> taken;
  for (auto& queue : s.queues) {
    auto kept = std::stable_partition(queue.begin(), queue.end(), [&](const Outgoing& l) { return l.account == key; });
    std::move(kept, queue.end(), std::back_inserter(taken));
    queue.erase(kept, queue.end());
  }
  return taken;
}

void say_account_change_drops(const std::vector<Outgoing>& dropped) {
  if (dropped.empty()) return;
  chat_log()->warn("[Chat] The chat account changed: dropped {} chat line{} queued for the account before",
                   dropped.size(), dropped.size() == 1 ? "" : "s");
  tell_dropped(dropped, kAccountChanged);
}

}  // namespace sending

using namespace sending;

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Connection = std::shared_ptr<net::IrcConnection>;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> wait_for(Clock::time_point at, std::shared_ptr<Wake> wake) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
            wake->async_receive(asio::as_tuple(asio::use_awaitable)));
}

enum class Delivery { written, given_up, account_changed, exiting, put_back };

Delivery account_changed(const std::string& line_text) {
  print("⚠️ [Chat] The chat account changed before the line was written: dropped '{}'", line_text);
  return Delivery::account_changed;
}

// One line with the retries and reconnects. Every write takes a place of the
// writing account's pace as it starts, and waits for one first: a retry
// counts as a line at Twitch when the failed write reached it.
// Waits until `until` (a wake that comes sooner waits again); false once the exit has come.
asio::awaitable<bool> wait_unless_exiting(Clock::time_point until, std::shared_ptr<Wake> wake) {
  auto& s = sender();
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) co_return false;
    }
    if (Clock::now() >= until) co_return true;
    auto waiting = wait_for(until, wake);
    co_await std::move(waiting);
  }
}

struct UnderWay {
  explicit UnderWay(ChatRoad road) {
    std::lock_guard lock(sender().mutex);
    sender().under_way = road;
  }
  ~UnderWay() {
    std::lock_guard lock(sender().mutex);
    sender().under_way.reset();
  }
};

asio::awaitable<Delivery> deliver_line(Outgoing& line, std::shared_ptr<Wake> wake) {
  auto& s = sender();
  const std::string line_text = chat_line_text(line.text);
  const ChatTimings timings = chat_timings();
  const UnderWay under_way(line.road);
  bool signed_in;
  {
    std::lock_guard lock(s.mutex);
    signed_in = s.credentials.has_value();
  }
  if (!signed_in && !current_channel()) {
    // Nothing to retry: only a sign-in gives the bot an account to write with.
    print("💬 Chat bot: not signed in to Twitch, so this message was not sent (sign in with Twitch to let the bot "
          "write in chat): {}", line_text);
    co_return Delivery::given_up;
  }
  for (int attempt = line.attempt; attempt <= 5; ++attempt) {
    for (;;) {
      std::optional<Clock::time_point> busy;
      bool same_account;
      {
        std::lock_guard lock(s.mutex);
        if (s.closed) co_return Delivery::exiting;
        same_account = line.account == account_key_locked(s);
        if (same_account) {
          auto& pace = pace_of_locked(s, s.sending_login);
          const auto rules = pace_rules_locked(s, timings);
          busy = pace.busy_until(line.road, rules);
          // A retry waiting for a place of a later road gives its turn back
          // to the streamer's line, which may take a place kept for it.
          auto& own = s.queues[std::size_t(ChatRoad::streamer)];
          if (busy && line.road != ChatRoad::streamer && !own.empty() && !pace.busy_until(ChatRoad::streamer, rules)) {
            line.attempt = attempt;
            s.queues[std::size_t(line.road)].push_front(std::move(line));
            s.under_way.reset();
            co_return Delivery::put_back;
          }
        }
      }
      if (!same_account) co_return account_changed(line_text);
      if (!busy) break;
      auto waiting = wait_for(*busy, wake);
      co_await std::move(waiting);
    }
    // The chat may have joined the next account's channel before the
    // sender heard of that account: the line is not for it.
    auto channel = current_channel();
    if (channel && !line.channel.empty() && *channel != line.channel) co_return account_changed(line_text);
    Connection writer = current_writer();
    if (!writer || !channel || line.channel.empty()) {
      print("⚠️ Chat writer not ready (attempt {}), trying to reconnect...", attempt);
      if (channel && co_await reconnect_chat_sender()) continue;
    } else {
      std::string login;
      {
        // Noted before the write: the chat service may show the line to the
        // listener before the write returns here, and count it from then.
        // The stored copy is handed over: chat never waits for the disk.
        std::lock_guard lock(s.mutex);
        const auto now = Clock::now();
        while (!s.recent.empty() && now - s.recent.front().first > timings.own_line_memory) s.recent.pop_front();
        s.recent.emplace_back(now, std::string(text::trim(line_text)));
        login = s.sending_login;
        s.writing = true;
        pace_of_locked(s, login).note_written();
        storage::hand_over(store_paces_locked(s, timings));
      }
      auto write = writer->write_line("PRIVMSG #" + line.channel + " :" + line_text + "\r\n", timings.write_timeout);
      auto written = co_await std::move(write);
      bool exiting;
      {
        std::lock_guard lock(s.mutex);
        s.writing = false;
        if (written) s.under_way.reset();  // written, whenever the exit comes
        exiting = s.closed;
        pace_of_locked(s, login).note_write_ended();
        storage::hand_over(store_paces_locked(s, timings));
      }
      if (written) {
        print("📤 Sent to chat: {}", line_text);
        s.reconnect_count = 0;
        co_return Delivery::written;
      }
      print("❌ Failed to send chat message (attempt {}): {}", attempt, written.error());
      s.ready = false;
      set_last_error("Send failed: " + written.error());
      {
        std::lock_guard lock(s.mutex);
        if (s.writer == writer) s.writer.reset();
      }
      writer->close();
      if (exiting) {
        // Its write began before the exit's line was said.
        print("⚠️ [Chat] The app is exiting: dropped the chat line '{}'", line_text);
        co_return Delivery::exiting;
      }
      if (attempt < 5) {
        print("🔄 Attempting to reconnect chat sender...");
        if (co_await reconnect_chat_sender()) continue;
      }
    }
    auto backoff = wait_unless_exiting(Clock::now() + timings.send_backoff * (1 << (attempt - 1)), wake);
    if (!co_await std::move(backoff)) co_return Delivery::exiting;
  }
  print("❌ CRITICAL: Could not send chat message after 5 attempts with reconnection: {}", line_text);
  set_last_error("Failed after 5 attempts: " + line_text);
  co_return Delivery::given_up;
}

std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g} s", d.count() / 1000.0); }

// What the drain does next: write `line`, wait until `at` (or a wake), or end.
struct Turn {
  enum { write, wait, end } kind = end;
  Outgoing line;
  Clock::time_point at;
};

// The next line whose turn has come: the first of the first road that holds
// one (replies that are no longer timely are dropped on the way, into
// `late`), when the account's pace has a place for its road. The drain ends
// when none waits.
Turn next_turn(std::vector<std::string>& late) {
  auto& s = sender();
  const ChatTimings timings = chat_timings();
  std::lock_guard lock(s.mutex);
  const auto rules = pace_rules_locked(s, timings);
  const auto now = Clock::now();
  auto& replies = s.queues[std::size_t(ChatRoad::viewer_reply)];
  while (!replies.empty() && now - replies.front().queued > timings.pace_window) {
    late.push_back(std::move(replies.front().text));
    replies.pop_front();
  }
  auto queue = std::find_if(s.queues.begin(), s.queues.end(), [](const auto& q) { return !q.empty(); });
  if (queue == s.queues.end()) {
    s.draining = false;
    return {};
  }
  // A line leaves its queue only when its turn has come: until then a full
  // queue may still drop it, and a line of an earlier road may still go before it.
  if (const auto busy = pace_of_locked(s, s.sending_login).busy_until(queue->front().road, rules))
    return {Turn::wait, {}, *busy};
  Turn turn{Turn::write, std::move(queue->front()), {}};
  queue->pop_front();
  s.under_way = turn.line.road;  // in one step with its leaving: the exit counts it either way
  return turn;
}

// Writes the queues out one line at a time, at the allowed pace.
asio::awaitable<void> drain_outgoing() {
  auto& s = sender();
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    wake = s.wake;
  }
  for (;;) {
    std::vector<std::string> late;
    Turn turn = next_turn(late);
    for (const auto& text : late)
      print("⚠️ [Chat] A chat reply waited longer than {} for Twitch's rate limit: dropped the reply '{}'",
            seconds_text(chat_timings().pace_window), text);
    if (turn.kind == Turn::end) co_return;
    if (turn.kind == Turn::wait) {
      auto waiting = wait_for(turn.at, wake);
      co_await std::move(waiting);
      continue;
    }
    auto line = deliver_line(turn.line, wake);
    const Delivery delivered = co_await std::move(line);
    if (delivered == Delivery::put_back) continue;  // back in its queue, with its caller
    if (turn.line.done)
      turn.line.done->try_send(boost::system::error_code{}, delivered == Delivery::account_changed ? std::string(kAccountChanged)
                                                            : delivered == Delivery::exiting       ? std::string(kExiting)
                                                                                                   : std::string());
  }
}

std::string_view queue_full(ChatRoad road) {
  switch (road) {
    case ChatRoad::streamer:
      return "Chat line not sent: too many of the streamer's chat lines were waiting for Twitch's rate limit";
    case ChatRoad::viewer_event:
      return "Chat line not sent: too many chat lines of viewers' events were waiting for Twitch's rate limit";
    case ChatRoad::viewer_reply: break;
  }
  return "Chat line not sent: too many chat replies were waiting for Twitch's rate limit";
}

ChatRoad road_of(ChatCause cause) {
  switch (cause) {
    case ChatCause::streamer:
    case ChatCause::app: return ChatRoad::streamer;
    case ChatCause::viewer_event: return ChatRoad::viewer_event;
    case ChatCause::unset:  // refused before it is queued
    case ChatCause::viewer_command: return ChatRoad::viewer_reply;
  }
  return ChatRoad::viewer_reply;
}

constexpr std::string_view kNoCause = "Chat line not sent: nothing said who set it off";

std::size_t queue_limit(ChatRoad road, const ChatTimings& timings) {
  switch (road) {
    case ChatRoad::streamer: return timings.own_queue_limit;
    case ChatRoad::viewer_event: return timings.event_queue_limit;
    case ChatRoad::viewer_reply: return timings.reply_queue_limit;
  }
  return 1;
}

// Queues a line behind the others of its road, for the account signed in
// now. A full queue drops the oldest line of that road; its waiting caller
// learns that it was not sent.
void enqueue(std::string text, ChatCause cause, std::shared_ptr<Done> done, const std::function<void()>& queued = {}) {
  // A cause left unsaid must not fall to any road, least of all the streamer's.
  if (cause == ChatCause::unset) {
    print("❌ [Chat] {}: '{}'", kNoCause, text);
    if (done) done->try_send(boost::system::error_code{}, std::string(kNoCause));
    return;
  }
  auto& s = sender();
  Outgoing line{std::move(text), road_of(cause), Clock::now(), std::move(done), {}};
  std::optional<Outgoing> dropped;
  std::size_t limit;
  bool start = false;
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed) {
      if (line.done) line.done->try_send(boost::system::error_code{}, std::string(kExiting));
      return;
    }
    if (!s.wake) s.wake = std::make_shared<Wake>(fw::Runtime::global().executor(), 1);
    wake = s.wake;
    line.account = account_key_locked(s);
    if (s.credentials) line.channel = s.credentials->channel;
    auto& queue = s.queues[std::size_t(line.road)];
    limit = std::max<std::size_t>(queue_limit(line.road, chat_timings()), 1);
    if (queue.size() >= limit) {
      dropped = std::move(queue.front());
      queue.pop_front();
    }
    queue.push_back(std::move(line));
    if (queued) queued();  // in the step the exit counts in
    start = !std::exchange(s.draining, true);
  }
  // The streamer's line may take a place kept for it at once.
  if (road_of(cause) == ChatRoad::streamer) wake->try_send(boost::system::error_code{});
  if (dropped) {
    switch (dropped->road) {
      case ChatRoad::streamer:
        print("⚠️ [Chat] Too many of the streamer's chat lines waiting for Twitch's rate limit ({} waiting): dropped '{}'",
              limit, dropped->text);
        break;
      case ChatRoad::viewer_event:
        print("⚠️ [Chat] Too many chat lines of viewers' events waiting for Twitch's rate limit ({} waiting): dropped '{}'",
              limit, dropped->text);
        break;
      case ChatRoad::viewer_reply:
        print("⚠️ [Chat] Too many chat replies waiting for Twitch's rate limit ({} waiting): dropped the reply '{}'",
              limit, dropped->text);
        break;
    }
    if (dropped->done) dropped->done->try_send(boost::system::error_code{}, std::string(queue_full(dropped->road)));
  }
  if (start) fw::Runtime::global().spawn(drain_outgoing());
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What the exit took from the chat's queues and task lines, said once the children have ended.
std::mutex g_dropped_mutex;
std::vector<std::string> g_dropped;

// The exit's intake step: the chat takes nothing from here on, and what waits
// in the queues and the chat's task lines is dropped and counted, the line
// under way and the tasks under way too (they answer nobody now).
void close_chat_queues_at_exit() {
  auto& s = sender();
  std::array<std::deque<Outgoing>, kRoads> dropped;
  std::array<std::size_t, kRoads> count{};
  std::shared_ptr<Wake> wake;
  std::vector<std::pair<std::string, std::size_t>> tasks;
  {
    // One step with the task lines: a task that ends meanwhile is counted, or its reply is.
    std::lock_guard lock(s.mutex);
    s.closed = true;
    tasks = close_task_lines();
    std::swap(dropped, s.queues);
    for (std::size_t road = 0; road < kRoads; ++road) count[road] = dropped[road].size();
    // The line under way that waits (for its turn, between its attempts) is woken and goes no further.
    if (s.under_way && !s.writing) ++count[std::size_t(*s.under_way)];
    wake = s.wake;
  }
  if (wake) wake->try_send(boost::system::error_code{});
  std::vector<std::string> parts;
  for (const auto& [noun, n] : tasks)
    if (n) parts.push_back(counted(n, noun, noun + "s"));
  const std::size_t replies = count[std::size_t(ChatRoad::viewer_reply)];
  const std::size_t events = count[std::size_t(ChatRoad::viewer_event)];
  const std::size_t own = count[std::size_t(ChatRoad::streamer)];
  if (replies) parts.push_back(counted(replies, "reply", "replies"));
  if (events) parts.push_back(counted(events, "line of a viewer's event", "lines of viewers' events"));
  if (own) parts.push_back(counted(own, "line of the streamer's", "lines of the streamer's"));
  for (const auto& queue : dropped)
    for (const auto& line : queue)
      if (line.done) line.done->try_send(boost::system::error_code{}, std::string(kExiting));
  std::lock_guard lock(g_dropped_mutex);
  g_dropped = std::move(parts);
}

// The exit's drop step: what the intake step took is said in one line.
void say_chat_queues_dropped_at_exit() {
  std::vector<std::string> parts;
  {
    std::lock_guard lock(g_dropped_mutex);
    parts.swap(g_dropped);
  }
  if (!parts.empty()) log::tell(chat_log(), "Dropped at exit: {}", fmt::join(parts, ", "));
}

}  // namespace

// Every line, the streamer's and the replies alike: a reply may repeat what a
// viewer wrote or chose, and a line of the streamer's may name a viewer.
std::string chat_line_text(std::string_view text) {
  const std::string clean = text::without_format_characters_outside_emoji(text::without_control_characters(text));
  const std::string_view cut = text::first_code_points(clean, 500);
  // A cut inside an emoji may leave its joiner or a flag's tags with nothing to join.
  if (cut.size() == clean.size()) return clean;
  return text::without_format_characters_outside_emoji(cut);
}

void plan_chat_exit() {
  background::at_exit(background::ExitPhase::close_intake, "closing the chat", close_chat_queues_at_exit);
  background::at_exit(background::ExitPhase::drop_waiting, "the chat's dropped lines", say_chat_queues_dropped_at_exit);
}

bool chat_closed() {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  return s.closed;
}

Task<void> send_chat_line(std::string text, ChatCause cause) {
  auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
  enqueue(std::move(text), cause, done);
  auto [ec, dropped] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  if (!dropped.empty()) co_return std::unexpected(std::move(dropped));
  co_return std::expected<void, std::string>{};
}

void queue_chat_line(std::string text, ChatCause cause) { enqueue(std::move(text), cause, nullptr); }

void queue_reply_then(std::string text, const std::function<void()>& queued) {
  enqueue(std::move(text), ChatCause::viewer_command, nullptr, queued);
}

bool is_own_recent_line(const IrcChatMessage& message) {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  if (s.sending_login.empty() || text::to_lower(message.login) != s.sending_login) return false;
  const auto now = Clock::now();
  const auto memory = chat_timings().own_line_memory;
  for (const auto& [at, line] : s.recent)
    if (now - at <= memory && line == message.message) return true;
  return false;
}

void forget_sender_credentials() {
  auto& s = sender();
  std::shared_ptr<Wake> wake;
  std::vector<Outgoing> dropped;
  {
    std::lock_guard lock(s.mutex);
    // The account's pace stays: Twitch still counts its lines.
    s.credentials.reset();
    s.sending_login.clear();
    s.recent.clear();
    s.moderates.clear();
    dropped = take_lines_not_for_locked(s, account_key_locked(s));
    wake = s.wake;
  }
  say_account_change_drops(dropped);
  // A drain waiting for a place of the account before looks again.
  if (wake) wake->try_send(boost::system::error_code{});
}

void reset_chat_sender() {
  auto& s = sender();
  {
    std::lock_guard lock(s.mutex);
    s.paces.clear();
    s.paces_loaded = false;
    s.pace_unknown_until.reset();
    s.closed = false;
  }
  reopen_task_lines();
}

}  // namespace corvane::twitch_chat
