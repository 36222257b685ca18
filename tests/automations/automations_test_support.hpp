/*
 * Gives automation tests a complete setup in one process: application state, a fake OBS server, a
 * fake Hue bridge and recorders for output. A test connects or pairs what it needs, stores
 * automations from JSON, runs coroutines to their end with a blocking helper, and then compares
 * the requests, chat lines and printed lines. Chat goes into global lists behind one mutex,
 * cleared at each set-up, while printed lines go to a file in the test's folder. Connecting and
 * pairing move a mark in that file, so they must come before the action whose output is checked.
 */
#pragma once
// Automations and event hooks against the fake OBS and the fake Hue bridge,
// in temporary folders, with the printed lines and the chat lines recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/automations/automations.hpp"
#include "commands/obs/obs_commands.hpp"
#include "commands/obs/obs_connection.hpp"
#include "fakes/hue_bridge.hpp"
#include "fakes/obs_server.hpp"
#include "fw/runtime.hpp"
#include "hue/hue.hpp"
#include "state/app_state.hpp"
#include "storage/folders.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "log/print.hpp"

namespace corvane::automations::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// Starts the coroutine on the global runtime and blocks until it ends; get() rethrows an exception
// it threw. Call it from the test's own thread, since a runtime thread blocked here could be the
// one the coroutine needs.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

// {"ok": null} or {"err": text}.
inline json outcome(std::expected<void, std::string> r) { return r ? json{{"ok", nullptr}} : json{{"err", r.error()}}; }

using corvane::testing::eventually;

// Every chat line the recording sender was given, and who set each off.
inline std::mutex chat_mutex;
// Both lists grow together under chat_mutex, so the cause at an index belongs to the line at the
// same index.
inline std::vector<std::string> chat_lines;
inline std::vector<twitch_chat::ChatCause> chat_causes;
// The lock is held to the end of the body, which is fine because nothing in it suspends. A
// co_await added here would carry the held mutex across a suspension.
inline boost::asio::awaitable<Done> recording_sender(std::string text, twitch_chat::ChatCause cause) {
  std::lock_guard lock(chat_mutex);
  chat_lines.push_back(std::move(text));
  chat_causes.push_back(cause);
  co_return Done{};
}
// The sender with too many lines waiting: it records the line and drops it.
inline boost::asio::awaitable<Done> dropping_sender(std::string text, twitch_chat::ChatCause cause) {
  // Records first and fails afterwards, so a test can see both that the line was offered and how
  // its caller handles the error.
  auto recorded = recording_sender(std::move(text), cause);
  (void)co_await std::move(recorded);
  co_return std::unexpected(std::string("Chat line not sent"));
}
// Returns a copy made under the lock, so the caller can compare it while senders may still be
// adding lines.
inline std::vector<std::string> sent_chat() {
  std::lock_guard lock(chat_mutex);
  return chat_lines;
}
inline std::vector<twitch_chat::ChatCause> sent_causes() {
  std::lock_guard lock(chat_mutex);
  return chat_causes;
}

class AutomationsTest : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    progress_path = root / "progress.txt";
    progress = std::fopen(progress_path.c_str(), "w");
    log::set_progress_stream(progress);
    {
      // The lists are global and outlive a fixture, so lines from an earlier test in the same
      // process would otherwise show up here.
      std::lock_guard lock(chat_mutex);
      chat_lines.clear();
      chat_causes.clear();
    }
    set_chat_sender(recording_sender);
    state = AppState::create();
    // The two scene handlers share program_scene, so the fake behaves like a real switch: after a
    // change to "BRB" the next read answers "BRB", which is what returning to an earlier scene
    // depends on.
    obs.handler("GetCurrentProgramScene", [this](const json&) {
      std::lock_guard lock(scene_mutex);
      return fakes::ObsReply::ok({{"currentProgramSceneName", program_scene}});
    });
    obs.handler("SetCurrentProgramScene", [this](const json& d) {
      std::lock_guard lock(scene_mutex);
      program_scene = d.value("sceneName", "");
      return fakes::ObsReply::ok();
    });
    obs.reply("GetSceneItemId", fakes::ObsReply::ok({{"sceneItemId", 7}}));
  }
  // The order matters: the connection closes while the state its handlers use still exists, and
  // printing goes back to stdout before the file is closed, so no late line is written to a closed
  // stream.
  void TearDown() override {
    run(obs::obs_close_connection());
    set_chat_sender(nullptr);
    log::set_progress_stream(stdout);
    std::fclose(progress);
    TempHome::TearDown();
  }

  void connect_obs() {
    auto r = run(obs::connect_obs({"127.0.0.1", obs.port(), std::nullopt}, state));
    // The call can fail with an error or succeed with false, so both are checked and the message
    // tells them apart.
    ASSERT_TRUE(r && *r) << (r ? "false" : r.error());
    printed_mark = all_printed().size();
  }
  void pair_hue(const std::string& user = "u1") {
    // The bridge must know the user before the credentials are set. The request log is cleared
    // afterwards, so a test sees just the requests its own action caused.
    bridge.add_user(user);
    ASSERT_TRUE(run(hue::hue_set_credentials(*state, bridge.address(), user)));
    bridge.clear_requests();
    printed_mark = all_printed().size();
  }
  void store(const std::vector<json>& automations) {
    // Waits for each save before starting the next. Malformed JSON throws at value() instead of
    // storing something half read.
    for (const auto& a : automations) ASSERT_TRUE(save_automation(records::read_value<Automation>(a).value()).wait());
  }
  // The OBS requests of the given types, in order (the connect's own reads are left out).
  std::vector<json> obs_requests(const std::vector<std::string>& skip = {"GetStreamStatus", "GetRecordStatus",
                                                                         "GetVersion"}) const {
    std::vector<json> out;
    for (const auto& r : obs.requests())
      if (std::find(skip.begin(), skip.end(), r.value("requestType", "")) == skip.end()) out.push_back(r);
    return out;
  }
  std::string scene() {
    std::lock_guard lock(scene_mutex);
    return program_scene;
  }
  // The lines printed since the set-up (connecting and pairing print their own).
  std::vector<std::string> printed() {
    auto all = all_printed();
    // With a mark of 3 and five lines in the file this returns the last two. The min keeps the
    // start from passing the end.
    return {all.begin() + std::min(printed_mark, all.size()), all.end()};
  }
  std::vector<std::string> all_printed() {
    // The stream is buffered, so without the flush the newest lines would be missing from the
    // file. Text after the last newline is left out as unfinished.
    std::fflush(progress);
    std::vector<std::string> out;
    std::string text = slurp(progress_path), line;
    for (char ch : text) {
      if (ch == '\n') out.push_back(std::exchange(line, ""));
      else line += ch;
    }
    return out;
  }

  fakes::ObsServer obs;
  fakes::HueBridge bridge;
  std::shared_ptr<AppState> state;
  std::mutex scene_mutex;
  std::string program_scene = "Main";
  std::filesystem::path progress_path;
  std::FILE* progress = nullptr;
  std::size_t printed_mark = 0;
};

}  // namespace corvane::automations::testing
