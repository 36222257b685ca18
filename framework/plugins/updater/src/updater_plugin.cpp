/*
 * Answers the page's update commands: check, download, install, and download_and_install, which
 * does both in turn. A check that finds an update files it under a fresh number, the rid, and
 * later calls must pass that rid back to reach the same update. handle() validates the arguments
 * on the calling thread, then run() moves the slow work to the blocking pool and replies through a
 * copy of the responder. Pool tasks share the table of pending updates under mutex_, while
 * emit_mutex_ orders progress events against shutdown().
 */
#include "fw/updater/updater_plugin.hpp"

#include <cstdint>
#include <map>
#include <mutex>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace fw::updater {
namespace {

using Json = nlohmann::json;

// Keys go out in the order written here.
ReplyJson event_payload(std::uint64_t rid, const DownloadEvent& e) {
  switch (e.kind) {
    case DownloadEvent::Kind::Started: {
      ReplyJson data = ReplyJson::object();
      // The key is left out, not sent as null, when the length is unknown.
      if (e.content_length) data["contentLength"] = *e.content_length;
      return {{"rid", rid}, {"event", "Started"}, {"data", data}};
    }
    case DownloadEvent::Kind::Progress:
      return {{"rid", rid}, {"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  return {{"rid", rid}, {"event", "Finished"}};
}

// Any mode other than Replaced is reported to the page as "staged".
Json install_answer(const InstallResult& r) {
  return {{"mode", r.mode == InstallResult::Mode::Replaced ? "replaced" : "staged"}, {"path", r.path.string()}};
}

class UpdaterPlugin final : public fw::Plugin {
 public:
  explicit UpdaterPlugin(Updater updater) : updater_(std::move(updater)) {}

  std::string_view name() const override { return "updater"; }

  // Taking emit_mutex_ waits for a progress event that is being emitted right now. Once this
  // returns, the download callback sees closed_ and leaves the app alone.
  void shutdown(App&) override {
    std::lock_guard lock(emit_mutex_);
    closed_ = true;
  }

  bool handle(App& app, const std::string& function, Invoke& invoke) override {
    if (function == "check") {
      run(invoke, [this] { return check(); });
      return true;
    }
    // download_and_install sets both flags, so one task below covers three functions: fetch first,
    // then put.
    bool fetch = function == "download" || function == "download_and_install";
    bool put = function == "install" || function == "download_and_install";
    // False means the name is unknown here; App::dispatch then rejects the call itself.
    if (!fetch && !put) return false;
    // Checked before anything is queued, so a malformed rid is answered without using a pool
    // thread.
    auto rid = rid_of(invoke);
    if (!rid) {
      invoke.responder.reject(rid.error());
      return true;
    }
    // The task may run after handle() has returned and invoke is gone, so the label is copied. The
    // app is captured by reference and used solely in the download callback, behind the closed_
    // check.
    std::string window = invoke.caller.window_label;
    run(invoke, [this, &app, rid = *rid, window, fetch, put]() -> std::expected<Json, std::string> {
      if (fetch) {
        auto done = download(app, window, rid);
        // A failed download ends the task here, so install never follows it.
        if (!done) return std::unexpected(done.error());
      }
      // A plain download has nothing to report and answers null.
      if (!put) return Json(nullptr);
      return install(rid);
    });
    return true;
  }

 private:
  // What is known about one rid between the check and a successful install.
  struct Pending {
    Update update;
    std::shared_ptr<Download> download;  // set once downloaded and verified
  };

  // Runs fn on the blocking pool and turns its outcome into one reply: a value resolves, an error
  // string rejects. The responder is copied into the task because invoke belongs to the caller.
  template <class Fn>
  void run(Invoke& invoke, Fn fn) {
    // Transfers block: keep them off the main thread and the task workers.
    asio::post(Runtime::global().blocking_pool(), [responder = invoke.responder, fn = std::move(fn)]() mutable {
      std::expected<Json, std::string> result = std::unexpected(std::string("updater failed"));
      try {
        result = fn();
      } catch (const std::exception& e) {
        // A standard exception becomes a rejection too, so the page is not left waiting for an
        // answer.
        result = std::unexpected(std::string(e.what()));
      }
      if (result) responder.resolve(std::move(*result));
      else responder.reject(Json(result.error()));
    });
  }

  // Takes rid from an object payload and accepts nothing but an unsigned integer: 1 passes, while
  // -1, 1.0 and "1" are refused.
  static std::expected<std::uint64_t, std::string> rid_of(const Invoke& invoke) {
    const auto* args = std::get_if<Json>(&invoke.payload);
    if (!args || !args->is_object()) return std::unexpected(std::string("updater: arguments must be an object"));
    auto rid = args->find("rid");
    if (rid == args->end() || !rid->is_number_unsigned())
      return std::unexpected(std::string("updater: \"rid\" must be the number the check answered"));
    return rid->get<std::uint64_t>();
  }

  // Returns a copy, so transfers and installs run without holding mutex_. The copied shared_ptr
  // keeps the downloaded data alive even if the table entry is erased meanwhile.
  std::expected<Pending, std::string> pending(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("updater: no update with rid {}", rid));
    return it->second;
  }

  std::expected<Json, std::string> check() {
    auto found = updater_.check();
    if (!found) return std::unexpected(found.error());
    // No update is a success with the value null, distinct from a failed check.
    if (!*found) return Json(nullptr);
    const Update& u = **found;
    std::uint64_t rid;
    {
      // The lock covers just the bookkeeping; the check itself ran before it was taken.
      std::lock_guard lock(mutex_);
      rid = next_rid_++;
      // Two checks that find the same update give two entries, such as rid 1 and rid 2, each with
      // its own download state.
      pending_[rid] = Pending{u, nullptr};
    }
    return Json{{"rid", rid},
                {"available", true},
                {"currentVersion", u.current_version},
                {"version", u.version},
                {"date", u.pub_date ? Json(*u.pub_date) : Json(nullptr)},
                {"body", u.notes},
                {"rawJson", u.raw}};
  }

  std::expected<void, std::string> download(App& app, const std::string& window, std::uint64_t rid) {
    auto entry = pending(rid);
    if (!entry) return std::unexpected(entry.error());
    auto done = updater_.download(entry->update, [&](const DownloadEvent& e) {
      // A download may outlive the app's exit; the app is not touched after shutdown().
      std::lock_guard lock(emit_mutex_);
      if (closed_) return;
      // A caller without a window label has its progress sent to every window.
      if (window.empty()) app.emit(std::string(kProgressEvent), event_payload(rid, e));
      else app.emit_to(window, std::string(kProgressEvent), event_payload(rid, e));
    });
    if (!done) return std::unexpected(done.error());
    std::lock_guard lock(mutex_);
    pending_[rid].download = std::make_shared<Download>(std::move(*done));
    return {};
  }

  // Needs an earlier download for the same rid, and answers with an error instead of fetching by
  // itself.
  std::expected<Json, std::string> install(std::uint64_t rid) {
    auto entry = pending(rid);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->download) return std::unexpected(fmt::format("updater: update {} has not been downloaded", rid));
    auto result = updater_.install(entry->update, *entry->download);
    // On failure the entry stays, so install can be tried again without a new download.
    if (!result) return std::unexpected(result.error());
    {
      std::lock_guard lock(mutex_);
      // The rid is spent after a success; using it again gives the "no update with rid" error.
      pending_.erase(rid);
    }
    return install_answer(*result);
  }

  Updater updater_;
  // Guards closed_ and is held for the whole emit, so back-end listeners of the progress event run
  // under it.
  std::mutex emit_mutex_;
  bool closed_ = false;
  // Guards pending_ and next_rid_. No updater_ call is made while it is held.
  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

// Settings and running version are both checked before the plugin is built, so a bad value fails
// here and not at the first check. The version is parsed as a test and then passed on as text.
std::expected<std::unique_ptr<fw::Plugin>, std::string> make_updater_plugin(const nlohmann::json& settings,
                                                                             std::string current_version,
                                                                             Options options) {
  auto parsed = parse_settings(settings);
  if (!parsed) return std::unexpected(parsed.error());
  if (!Version::parse(current_version))
    return std::unexpected(fmt::format("updater: running version {} is not a semantic version", current_version));
  return std::make_unique<UpdaterPlugin>(Updater(std::move(*parsed), std::move(current_version), std::move(options)));
}

}  // namespace fw::updater
