// The listener's last step: "!watch <address>" puts a video on the
// watch-together queue and answers in chat.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat_state.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "commands/twitch_chat/task_line.hpp"
#include "commands/watch_together/watch_together.hpp"
#include "fw/runtime.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;
namespace w = watch_together;

// Values as coroutine parameters (g++ 12 mishandles captures carried into coroutines).
asio::awaitable<std::expected<w::VideoEntry, std::string>> add_here(std::string url, std::string user, bool approve) {
  co_return w::add_to_queue(std::move(url), std::move(user), approve);
}

// The title lookup may take seconds: requests wait their turn off the listener.
TaskLine& watch_line();

asio::awaitable<void> add_and_reply(std::string url, std::string user, bool require_approval) {
  auto add = fw::on_blocking_pool(add_here(url, user, !require_approval));
  auto added = co_await std::move(add);
  std::string reply;
  if (!added) {
    print("📺 Error adding to queue: {}", added.error());
    reply = fmt::format("@{} Could not add video: {}", user, added.error());
  } else if (require_approval) {
    reply = fmt::format("📺 @{} Your video has been added to the queue for approval!", user);
  } else {
    reply = fmt::format("📺 @{} Added to queue! Video ID: {}", user, added->video_id);
  }
  watch_line().answer(std::move(reply));
}

TaskLine& watch_line() {
  // never destroyed: its task may outlive statics
  static TaskLine& line = *new TaskLine("Watch request", 100, "watch request");
  return line;
}

asio::awaitable<StepOutcome> watch_step(IrcChatMessage m, std::string lowered) {
  auto settings = w::get_watch_settings();
  const std::string trigger = settings ? settings->trigger_command : std::string("!watch");
  const std::string prefix = text::to_lower(trigger) + " ";
  const bool matches = lowered.starts_with(prefix);
  print("📺 CHECK: msg='{}' trigger='{}' starts_with={}", lowered, prefix, matches);
  if (!matches) co_return StepOutcome::Handled;
  auto again = w::get_watch_settings();
  const bool require_approval = again ? again->require_approval : true;
  // The address follows the trigger as typed; a cut inside a code point is avoided by the ICU cut.
  auto cut = text::lowered_prefix_length(m.message, text::to_lower(trigger));
  std::string url(text::trim(std::string_view(m.message).substr(std::min(cut.value_or(trigger.size()), m.message.size()))));
  if (url.empty()) co_return StepOutcome::Handled;
  print("📺 {} submitted watch URL: {}", m.username, url);
  watch_line().post(m.username, [url = std::move(url), user = m.username, require_approval] {
    return add_and_reply(url, user, require_approval);
  });
  co_return StepOutcome::Handled;
}

}  // namespace

void install_watch_step() { hooks().watch_step.install(watch_step); }

}  // namespace corvane::twitch_chat
