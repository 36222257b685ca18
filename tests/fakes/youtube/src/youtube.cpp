/*
 * Serves a scripted player API and an embed endpoint over plain HTTP from a background thread. The
 * handlers read one current reply, which reply() replaces, and the main embed path also logs its
 * request target. A single mutex guards the reply, the log and the closing flag. Silent replies
 * park their worker on a condition variable until the destructor raises that flag.
 */
#include "fakes/youtube.hpp"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>

namespace corvane::fakes {

struct FakeYouTube::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable closing_cv;
  bool closing = false;
  EmbedReply next;
  std::vector<std::string> targets;

  // Takes the mutex itself in the silent case, so callers must have released it and pass their own
  // copy of the reply.
  void answer(const EmbedReply& r, httplib::Response& res) {
    if (r.silent) {
      std::unique_lock lock(mutex);
      // Waiting releases the mutex, so other requests and reply() go on meanwhile. If closing is
      // already set, it returns at once.
      closing_cv.wait(lock, [this] { return closing; });
      return;
    }
    res.status = r.status;
    res.set_content(r.body, r.content_type);
  }
};

FakeYouTube::FakeYouTube() : impl_(std::make_unique<Impl>()) {
  // The handlers keep this raw pointer. It stays valid because the destructor joins the server
  // thread before impl_ is freed.
  auto* impl = impl_.get();
  impl->server.Get("/iframe_api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(iframe_api_stub(), "text/javascript");
  });
  impl->server.Get("/embed", [impl](const httplib::Request& req, httplib::Response& res) {
    EmbedReply r;
    {
      std::lock_guard lock(impl->mutex);
      impl->targets.push_back(req.target);
      r = impl->next;
    }
    // Redirect is tested before silent, so with both set the client gets its 302 and then hangs on
    // the second path.
    if (r.redirect) {
      res.status = 302;
      res.set_header("Location", "/embed-moved");
      return;
    }
    impl->answer(r, res);
  });
  impl->server.Get("/embed-moved", [impl](const httplib::Request&, httplib::Response& res) {
    EmbedReply r;
    {
      std::lock_guard lock(impl->mutex);
      // The reply is read afresh, so a reply() call between the two hops changes the final answer.
      // This hop is not added to targets.
      r = impl->next;
    }
    r.redirect = false;
    impl->answer(r, res);
  });
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // A stop() before the loop runs would be lost and the join would hang.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeYouTube::~FakeYouTube() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set before stop(), because the join would otherwise wait for workers parked in answer().
    impl_->closing = true;
  }
  impl_->closing_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeYouTube::port() const { return static_cast<std::uint16_t>(impl_->port); }
std::string FakeYouTube::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeYouTube::reply(EmbedReply r) {
  std::lock_guard lock(impl_->mutex);
  // The reply stays in force for every later request until replaced; it is not used up.
  impl_->next = std::move(r);
}

std::vector<std::string> FakeYouTube::embed_targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

std::string FakeYouTube::iframe_api_stub() {
  // The page must define onYouTubeIframeAPIReady before this script runs, as it is called at once.
  // The zero timeout delays onReady until the code creating the player has finished, and fire()
  // lets a test raise other events by name.
  return R"JS((function () {
  window.__yt = { players: [] };
  window.YT = {
    PlayerState: { ENDED: 0, PLAYING: 1, PAUSED: 2 },
    Player: function (id, options) {
      var self = this;
      self.calls = [];
      self.options = options;
      self.id = id;
      window.__yt.players.push(self);
      self.setVolume = function (v) { self.calls.push(['setVolume', v]); };
      self.playVideo = function () { self.calls.push(['playVideo']); };
      self.destroy = function () { self.calls.push(['destroy']); };
      self.fire = function (name, data) {
        var handler = options.events && options.events[name];
        if (handler) handler({ target: self, data: data });
      };
      setTimeout(function () { self.fire('onReady'); }, 0);
    }
  };
  if (window.onYouTubeIframeAPIReady) window.onYouTubeIframeAPIReady();
})();
)JS";
}

}  // namespace corvane::fakes
