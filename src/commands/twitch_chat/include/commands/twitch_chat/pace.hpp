#pragma once
// Twitch's pace for one account: at most `limit` lines in any window.
// The window counted here is longer than Twitch's by a margin: Twitch counts
// lines as they reach it, after a network whose delay differs from line to
// line, so a line written one window after another may arrive sooner than
// that. A few places of every window are the streamer's alone, so that a
// burst of viewers' events or replies never holds the streamer's next line
// for a window. Not thread-safe: the sender keeps it under its lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::twitch_chat {

// The roads into the sender, first to last: the streamer's own lines, the
// lines viewers' events set off, viewers' replies.
enum class ChatRoad { streamer, viewer_event, viewer_reply };

class ChatPacer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Rules {
    std::chrono::milliseconds window{30000};
    std::chrono::milliseconds margin{1000};
    std::size_t limit = 20;
    std::size_t reserved = 3;  // places only the streamer's lines may take; at least one stays for the others
  };

  explicit ChatPacer(std::function<Clock::time_point()> now = &Clock::now);

  // Empty when a line that came by `road` may be written now, else the moment
  // the counted window frees a place for it.
  std::optional<Clock::time_point> busy_until(ChatRoad road, const Rules& rules);
  // A write of a line starts now: it takes its place at once, retries too,
  // since a failed write may still have reached Twitch.
  void note_written();
  // The write that started last ended now: Twitch may have seen it as late.
  void note_write_ended();
  // Every place taken until `until`, as after a full window whose times are
  // not known (a stored pace that cannot be read).
  void hold_until(Clock::time_point until);
  // The writes still counted, oldest first (for the stored pace).
  std::vector<Clock::time_point> written(const Rules& rules);
  void restore(std::vector<Clock::time_point> written);

 private:
  void forget_old(const Rules& rules);
  std::function<Clock::time_point()> now_;
  std::deque<Clock::time_point> written_;  // oldest first
  std::optional<Clock::time_point> held_until_;
};

// The stored pace: each account's counted writes as wall-clock times in
// milliseconds since the epoch (a restart has a new steady clock).
using StoredPace = std::map<std::string, std::vector<std::int64_t>>;
std::string encode_stored_pace(const StoredPace& pace);
// Nothing when the text is not a stored pace.
std::optional<StoredPace> decode_stored_pace(std::string_view text);

}  // namespace corvane::twitch_chat
