#pragma once
// The YouTube Data API v3 as far as the chat feature uses it (search,
// channels, videos, liveChat/messages), served on 127.0.0.1. Each path answers
// its scripted replies in order, then its default one; every request-target
// is recorded as sent.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace corvane::fakes {

enum class YouTubePath { Search, Channels, Videos, Messages };

struct YouTubeReply {
  int status = 200;
  std::string body;
  bool silent = false;  // holds the request without an answer until the fake ends
  std::chrono::milliseconds delay{0};  // answered this much later
};

class YouTubeApi {
 public:
  YouTubeApi();
  ~YouTubeApi();
  YouTubeApi(const YouTubeApi&) = delete;
  YouTubeApi& operator=(const YouTubeApi&) = delete;

  std::string base() const;  // "http://127.0.0.1:PORT"

  void script(YouTubePath path, YouTubeReply reply);
  void set_default(YouTubePath path, YouTubeReply reply);

  // Request-targets as sent (path and query, still encoded).
  std::vector<std::string> targets() const;
  std::vector<std::string> targets(YouTubePath path) const;
  // Waits until `path` was asked `count` times; false after `limit`.
  bool wait_for(YouTubePath path, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Reply builders.
  static YouTubeReply ok(const nlohmann::json& body);
  static YouTubeReply live_video(const std::string& live_chat_id);
  static YouTubeReply video_without_live_details();
  static YouTubeReply page(const nlohmann::json& items, std::optional<std::string> next_token = std::nullopt,
                           std::optional<std::uint64_t> interval_ms = std::nullopt);
  // The service's error shape {"error":{"code","message","errors":[{"domain","reason","message"}]}}.
  static YouTubeReply error(int status, const std::string& reason, const std::string& message = "refused");
  static YouTubeReply unreadable();
  static YouTubeReply no_answer();

  static nlohmann::json text_message(const std::string& author, const std::string& text);
  static nlohmann::json super_chat(const std::string& author, const std::string& text);
  static nlohmann::json textless_message(const std::string& author);

 private:
  static const char* path_of(YouTubePath path);
  void route();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<YouTubePath, std::deque<YouTubeReply>> scripted_;
  std::map<YouTubePath, YouTubeReply> defaults_;
  std::vector<std::pair<YouTubePath, std::string>> targets_;
};

}  // namespace corvane::fakes
