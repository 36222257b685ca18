#pragma once
// Runs the Hue operations against the fake bridge with a private config folder.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "fakes/hue_bridge.hpp"
#include "fw/platform/fake_known_folders.hpp"
#include "fw/runtime.hpp"
#include "hue/bridge.hpp"
#include "hue/hue.hpp"
#include "state/app_state.hpp"
#include "storage/folders.hpp"
#include "storage/writer.hpp"

namespace corvane::hue::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

class HueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("corvane-hue-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    storage::set_known_folders(std::make_shared<fw::platform::FakeKnownFolders>(home_ / "home", home_ / "data", home_));
    storage::set_secrets(nullptr);  // the real store, keyed under the data folder
    set_request_timeout(std::chrono::milliseconds(1000));
    state_ = AppState::create();
  }
  void TearDown() override {
    storage::drain_writes();
    set_request_timeout(std::chrono::seconds(5));
    storage::set_known_folders(nullptr);
    storage::set_secrets(nullptr);
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path config_file() const { return home_ / "vessrin-pro" / "hue_config.json"; }
  // Whether the file is there once the writes queued so far (the commands
  // run on workers hand theirs over) are done.
  static bool on_disk(const std::filesystem::path& p) {
    storage::drain_writes();
    return std::filesystem::exists(p);
  }

  // Pairs the state and the file with a key the fake knows.
  void pair(const std::string& key = "key-1") {
    bridge_.add_user(key);
    ASSERT_TRUE(run(hue_set_credentials(*state_, bridge_.address(), key)));
    bridge_.clear_requests();
  }

  std::filesystem::path home_;
  fakes::HueBridge bridge_;
  std::shared_ptr<AppState> state_;
};

}  // namespace corvane::hue::testing
