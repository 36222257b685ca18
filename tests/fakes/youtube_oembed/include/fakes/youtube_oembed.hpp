#pragma once
// YouTube's oEmbed endpoint on 127.0.0.1: GET /oembed?url=<watch address>&format=json.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace corvane::fakes {

class FakeYouTubeOEmbed {
 public:
  FakeYouTubeOEmbed();  // knows dQw4w9WgXcQ ("Never Gonna Give You Up" by "Rick Astley")
  ~FakeYouTubeOEmbed();
  FakeYouTubeOEmbed(const FakeYouTubeOEmbed&) = delete;
  FakeYouTubeOEmbed& operator=(const FakeYouTubeOEmbed&) = delete;

  std::string url() const;
  void add_video(const std::string& id, const std::string& title, const std::string& author);
  // Holds every answer's head this long (cut short when the fake stops).
  void set_head_delay(std::chrono::milliseconds delay);
  // The decoded `url` values asked for, in order.
  std::vector<std::string> asked() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::chrono::milliseconds delay_{0};
  std::map<std::string, std::pair<std::string, std::string>> videos_;
  std::vector<std::string> asked_;
};

}  // namespace corvane::fakes
