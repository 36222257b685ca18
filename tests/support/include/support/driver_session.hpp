#pragma once
// The headless driver as a child process with a temporary home, called one
// command at a time: each call waits for its own reply.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

class DriverSession {
 public:
  // Every other line seen while waiting (events), in order; parsed, and as
  // written (key order included).
  std::vector<nlohmann::json> events;
  std::vector<std::string> event_lines;

  // `args` go to the driver; `env` is added to its environment.
  DriverSession(const std::string& driver, const std::filesystem::path& root,
                const std::vector<std::string>& args = {}, std::map<std::string, std::string> env = {})
      : child_(driver, home_env(root, std::move(env)), {"DISPLAY"}, args) {}

  // The reply line {"id":…,"ok"|"err":…}, or null when the driver ended
  // without one. No time limit of its own: a driver starting on a loaded
  // machine can take many seconds to answer its first call.
  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    const int id = ++last_id_;
    child_.write_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    for (;;) {
      auto line = child_.read_line_until_end();
      if (line.empty()) return nullptr;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) return j;
      events.push_back(std::move(j));
      event_lines.push_back(std::move(line));
    }
  }

 private:
  Child child_;
  int last_id_ = 0;
};

// One call to a driver run as an Interactive (whose log is read): the reply
// line with call number `id`, or null when none came within `limit`.
inline nlohmann::json call_driver(Interactive& driver, int id, const std::string& cmd,
                                  nlohmann::json args = nlohmann::json::object(),
                                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  EXPECT_TRUE(driver.write_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump()));
  auto line = driver.wait_line(
      [&](const std::string& l) {
        auto j = nlohmann::json::parse(l, nullptr, false);
        return j.is_object() && j.contains("id") && j["id"] == id;
      },
      limit);
  EXPECT_TRUE(line) << cmd << " got no reply; stderr: " << driver.err();
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

}  // namespace corvane::testing
