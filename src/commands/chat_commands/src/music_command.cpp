/*
 * Answers the song-request chat commands, turning a message's first word into a call on the music
 * module and the result into one line of text. The chat listener enters through music_step. It
 * posts song requests to a task line, which answers them later in order, and has
 * handle_music_command answer the other words at once. No reply means the message is not a music
 * command, while an empty reply means it was dealt with in silence; music_step depends on that
 * difference.
 */
#include "commands/chat_commands/music_command.hpp"

#include <fmt/format.h>

#include "app/background.hpp"
#include "commands/music/music.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "commands/twitch_chat/task_line.hpp"
#include "log/log.hpp"
#include "storage/folders.hpp"
#include "text/unicode.hpp"
#include "log/print.hpp"

namespace corvane::chat_commands {
namespace {

namespace asio = boost::asio;

bool is_one_of(const std::string& word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (word == w) return true;
  return false;
}

std::string queue_reply() {
  const auto state = music::get_music_state();
  if (state.queue.empty()) return "📋 Queue is empty";
  std::string entries;
  // Lists at most five titles and counts the rest: with 7 songs queued, five entries joined by " |
  // " are followed by " (+2 more)".
  for (std::size_t i = 0; i < state.queue.size() && i < 5; ++i)
    entries += fmt::format("{}{}. {}", i ? " | " : "", i + 1, state.queue[i].title);
  std::string tail = state.queue.size() > 5 ? fmt::format(" (+{} more)", state.queue.size() - 5) : "";
  return fmt::format("📋 Queue: {}{}", entries, tail);
}

std::string now_playing_reply() {
  const auto state = music::get_music_state();
  if (!state.current_song) return "🎵 Nothing playing right now";
  const auto& s = *state.current_song;
  return fmt::format("🎵 Now playing: {} by {} (requested by {})", s.title, s.artist, s.requested_by);
}

std::string skip_reply() {
  // The state returned is the one after the skip, so its current song is the one that follows, and
  // none means nothing was left to play.
  const auto state = music::skip_song();
  if (!state.current_song) return "⏭️ Queue is empty";
  return fmt::format("⏭️ Now playing: {} by {}", state.current_song->title, state.current_song->artist);
}

std::string playback_reply(bool play) {
  // Worded from the state that comes back, not from what was asked: a play that does not start
  // playback is answered as paused.
  return music::set_playback(play).is_playing ? "▶️ Music resumed" : "⏸️ Music paused";
}

asio::awaitable<std::string> request_reply(std::string argument, std::string username) {
  if (argument.empty()) co_return "Usage: !sr <YouTube URL>";
  // Turns away text that names neither host, such as a song title, before any lookup starts.
  if (argument.find("youtube.com") == std::string::npos && argument.find("youtu.be") == std::string::npos)
    co_return "Please provide a valid YouTube URL";
  // The name is copied here, not moved, because the reply below repeats it.
  auto adding = music::add_song_from_url(std::move(argument), username);
  auto added = co_await std::move(adding);
  if (!added) co_return "❌ Couldn't add song: " + added.error();
  co_return fmt::format("🎵 Added to queue: {} by {} (requested by {})", added->title, added->artist, username);
}

// The command word, lower-cased, and the trimmed argument.
std::pair<std::string, std::string> split_command(const std::string& message) {
  // Without a space, find gives npos and substr takes the whole message as the word. "!SR  AbC "
  // splits into "!sr" and "AbC": the argument keeps its case, which matters in video addresses.
  const auto space = message.find(' ');
  std::string word = text::to_lower(message.substr(0, space));
  std::string argument =
      space == std::string::npos ? std::string() : std::string(text::trim(std::string_view(message).substr(space + 1)));
  return {std::move(word), std::move(argument)};
}

bool is_request_word(const std::string& word) { return is_one_of(word, {"!sr", "!song", "!songrequest"}); }

void say_reply(const std::string& reply) {
  // The reply repeats the viewer's address or a video's title and uploader.
  log::print_progress(fmt::format("🎵 Music command triggered, responding: {}", log::outside(reply)));
}

void reply_in_chat(const std::string& reply) {
  say_reply(reply);
  twitch_chat::queue_chat_line(reply, twitch_chat::ChatCause::viewer_command);
}

// Declared ahead because request_in_turn answers through the line, while music_step posts
// request_in_turn to it.
twitch_chat::TaskLine& request_line();

asio::awaitable<void> request_in_turn(std::string argument, std::string username) {
  auto request = request_reply(std::move(argument), std::move(username));
  // The exit may begin during this wait, so it is checked after the await and not before.
  auto reply = co_await std::move(request);
  // The exit dropped the request and said so; nobody is answered now.
  if (background::exiting()) co_return;
  say_reply(reply);
  request_line().answer(reply);
}

// A lookup can take seconds: requests wait in a line of their own, answered in
// the order they came, while the listener goes on.
twitch_chat::TaskLine& request_line() {
  // never destroyed: its task may outlive statics
  static twitch_chat::TaskLine& line = *new twitch_chat::TaskLine("Song request", 100, "song request");
  return line;
}

// The listener's step: one reply through the sender, then the message is done.
asio::awaitable<twitch_chat::StepOutcome> music_step(twitch_chat::IrcChatMessage m, std::string) {
  auto [word, argument] = split_command(m.message);
  // Requests are caught before handle_music_command, which would wait for the lookup and hold up
  // the listener. The task keeps copies of the argument and the name, as `m` is gone by the time
  // it runs.
  if (is_request_word(word)) {
    request_line().post(m.username,
                        [argument = std::move(argument), user = m.username] { return request_in_turn(argument, user); });
    co_return twitch_chat::StepOutcome::Handled;
  }
  auto handling = handle_music_command(m.message, m.username, twitch_chat::may_moderate(m));
  auto reply = co_await std::move(handling);
  if (!reply) co_return twitch_chat::StepOutcome::NotMine;
  // An empty reply is not sent, but the message still counts as handled.
  if (!reply->empty()) reply_in_chat(*reply);
  co_return twitch_chat::StepOutcome::Handled;
}

}  // namespace

asio::awaitable<std::optional<std::string>> handle_music_command(std::string message, std::string username,
                                                                 bool moderator) {
  // Message and name are taken by value, so the coroutine owns them while it is suspended.
  auto [word, argument] = split_command(message);
  if (is_one_of(word, {"!q", "!queue"})) co_return queue_reply();
  if (is_one_of(word, {"!np", "!playing", "!nowplaying"})) co_return now_playing_reply();
  // Playback control is the streamer's team's: anyone else gets nothing, not even a reply.
  const bool control = is_one_of(word, {"!skip", "!next", "!play", "!pause"});
  // Has to stay ahead of the skip, play and pause branches, which do not check again. The text is
  // empty and not absent, so a viewer's "!skip" ends here as handled.
  if (control && !moderator) co_return std::string();
  if (is_one_of(word, {"!skip", "!next"})) co_return skip_reply();
  if (word == "!play") co_return playback_reply(true);
  if (word == "!pause") co_return playback_reply(false);
  // Reached only by direct callers, who wait for the lookup themselves; music_step takes these
  // words out first.
  if (is_request_word(word)) {
    auto request = request_reply(std::move(argument), std::move(username));
    co_return co_await std::move(request);
  }
  // Absent, not empty: music_step turns this into NotMine.
  co_return std::nullopt;
}

void install_music_chat_step() { twitch_chat::hooks().song_request_step.install(music_step); }

}  // namespace corvane::chat_commands
