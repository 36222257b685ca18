#pragma once
// Twitch's pace for the sender's account: at most `limit` lines in any window.
// The window counted here is longer than Twitch's by a margin: Twitch counts
// lines as they reach it, after a network whose delay differs from line to
// line, so a line written one window after another may arrive sooner than
// that. A few places of every window are the streamer's alone, so that a
// burst of viewers' replies never holds the streamer's next line for a window.
// Not thread-safe: the sender keeps it under its lock.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace corvane::twitch_chat {

// The two ways into the sender: the streamer's own lines and viewers' replies.
enum class ChatRoad { streamer, viewer_reply };

class ChatPacer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Rules {
    std::chrono::milliseconds window{30000};
    std::chrono::milliseconds margin{1000};
    std::size_t limit = 20;
    std::size_t reserved = 3;  // places only the streamer's lines may take; at least one stays for replies
  };

  explicit ChatPacer(std::function<Clock::time_point()> now = &Clock::now);

  // Empty when a line that came by `road` may be written now, else the moment
  // the counted window frees a place for it.
  std::optional<Clock::time_point> busy_until(ChatRoad road, const Rules& rules);
  // A line's write ended now; a failed write counts too, as it may have reached Twitch.
  void note_written();
  void clear();

 private:
  std::function<Clock::time_point()> now_;
  std::deque<Clock::time_point> written_;  // oldest first
};

}  // namespace corvane::twitch_chat
