/*
 * Answers video look-ups from a table held in memory. The constructor registers the handler, binds
 * a free port and starts the listening thread; the destructor stops and joins it. Handlers run on
 * the server's threads, so the table, the delay, the stop flag and the list of asked addresses are
 * shared under one mutex.
 */
#include "fakes/youtube_oembed.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace corvane::fakes {

FakeYouTubeOEmbed::FakeYouTubeOEmbed() : server_(std::make_unique<httplib::Server>()) {
  videos_["dQw4w9WgXcQ"] = {"Never Gonna Give You Up", "Rick Astley"};
  server_->Get("/oembed", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    const std::string asked = req.get_param_value("url");  // decoded by the server
    asked_.push_back(asked);
    // Waiting gives up the mutex, so other calls go on while an answer is held, and asked()
    // already shows this address.
    stopping_cv_.wait_for(lock, delay_, [this] { return stopping_; });
    constexpr std::string_view kWatch = "https://www.youtube.com/watch?v=";
    // The id is all that follows the prefix: v=dQw4w9WgXcQ is found, while v=dQw4w9WgXcQ&t=5 looks
    // up the longer text and gets a 404.
    auto video = asked.starts_with(kWatch) ? videos_.find(asked.substr(kWatch.size())) : videos_.end();
    if (req.get_param_value("format") != "json" || video == videos_.end()) {
      res.status = 404;
      res.set_content("Not Found", "text/html");
      return;
    }
    nlohmann::json body{{"title", video->second.first},
                        {"author_name", video->second.second},
                        {"author_url", "https://www.youtube.com/@x"},
                        {"type", "video"},
                        {"height", 113},
                        {"thumbnail_url", "https://i.ytimg.com/vi/" + video->first + "/hqdefault.jpg"},
                        {"html", "<iframe></iframe>"}};
    res.set_content(body.dump(), "application/json");
  });
  // Bound before the thread starts, so url() can read the port without the mutex.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeYouTubeOEmbed::~FakeYouTubeOEmbed() {
  {
    // Raised before the join below, since a handler still holding its answer would keep the
    // listening thread from ending.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeYouTubeOEmbed::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeYouTubeOEmbed::add_video(const std::string& id, const std::string& title, const std::string& author) {
  std::lock_guard lock(mutex_);
  videos_[id] = {title, author};
}
void FakeYouTubeOEmbed::set_head_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}
std::vector<std::string> FakeYouTubeOEmbed::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace corvane::fakes
