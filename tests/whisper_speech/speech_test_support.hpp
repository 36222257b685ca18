#pragma once
// A temporary app-data folder, recorded events and log lines, the fake hub
// as the model_hub endpoint, and the speech state back to start for each test.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

#include "storage/writer.hpp"
#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "fakes/model_hub.hpp"
#include "fw/platform/fake_known_folders.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "storage/folders.hpp"
#include "whisper/programmed_checkpoint.hpp"
#include "whisper_audio/capture.hpp"

namespace corvane::whisper::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

struct Event {
  std::string name;
  nlohmann::json payload;
  bool operator==(const Event&) const = default;
};
inline void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << e.payload.dump(); }

// Events in order, with a wait for a count.
class Events {
 public:
  EmitFn emitter() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard g(mutex_);
      list_.push_back({name, payload});
      changed_.notify_all();
    };
  }
  std::vector<Event> list() const {
    std::lock_guard g(mutex_);
    return list_;
  }
  bool wait_for(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, limit, [&] {
      return std::any_of(list_.begin(), list_.end(), [&](const Event& e) { return e.name == name; });
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> list_;
};

// Log lines of the whisper module.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard g(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& part) {
    auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
  // Waits until a line holding `part` was logged.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock g(mutex_);
    return logged_.wait_for(g, limit, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
    });
  }
  // Where the first line holding `part` stands, or none.
  std::optional<std::size_t> index_of(const std::string& part) {
    auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].find(part) != std::string::npos) return i;
    return std::nullopt;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
    logged_.notify_all();
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
  std::condition_variable logged_;
};

// Both come after every write queued so far (handed over by other threads).
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  storage::drain_writes();
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string read_file(const std::filesystem::path& p) {
  storage::drain_writes();
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SpeechTest : public ::testing::Test {
 protected:
  SpeechTest() {
    storage::set_known_folders(
        std::make_shared<fw::platform::FakeKnownFolders>(root.path / "home", root.path / "data", root.path / "config"));
    net::set_endpoint("model_hub", hub().base());
    auto logger = log::module("whisper");
    log::add_sink(*logger, log_lines);
    logger->set_level(spdlog::level::debug);
    speech_seams() = SpeechSeams{};
    speech_seams().warm_up = [] {};
    clear_speech_flags();
  }
  ~SpeechTest() override {
    clear_speech_flags();
    // Loops end at their next look at the flag.
    for (int i = 0; i < 2000 && running_subtitle_loops() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    speech_seams() = SpeechSeams{};
    run(release_main_model());
    run(release_subtitle_model());
    log::remove_sink(*log::module("whisper"), log_lines);
    storage::set_known_folders(nullptr);
  }

  // One hub for the test binary: its files are made once per repository.
  static fakes::ModelHub& hub() {
    static fakes::ModelHub h;
    return h;
  }
  std::filesystem::path default_folder() const { return root.path / "data" / "corvane-whisper" / "cache"; }
  void put_model(const std::string& repo, const std::filesystem::path& folder) {
    write_programmed(folder, repo, hello_world_program());
  }

  TempFolder root;
  Events events;
  std::shared_ptr<LogLines> log_lines = std::make_shared<LogLines>();
};

}  // namespace corvane::whisper::testing
