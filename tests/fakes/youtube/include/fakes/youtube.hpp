#pragma once
// A stand-in for the YouTube web host and the oEmbed proxy on 127.0.0.1: it
// accepts the reachability probe, serves a stub /iframe_api whose YT.Player
// records its options and calls, and answers /embed from a script while
// recording every target it was asked for.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::fakes {

struct EmbedReply {
  int status = 200;
  std::string body = R"({"title":"A title"})";
  std::string content_type = "application/json";
  bool redirect = false;  // 302 to /embed-moved, which answers this reply
  bool silent = false;    // no answer until the fake closes
};

class FakeYouTube {
 public:
  FakeYouTube();
  ~FakeYouTube();
  FakeYouTube(const FakeYouTube&) = delete;
  FakeYouTube& operator=(const FakeYouTube&) = delete;

  std::uint16_t port() const;
  std::string base() const;  // http://127.0.0.1:PORT
  void reply(EmbedReply r);
  // The /embed targets asked for, path and query as sent.
  std::vector<std::string> embed_targets() const;
  // The stub IFrame API script.
  static std::string iframe_api_stub();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::fakes
