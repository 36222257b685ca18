#pragma once
// Talking to a fake program (fake_twitch, fake_hue_bridge) that answers JSON lines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "subprocess.hpp"

namespace corvane::testing {

// The next JSON line for which `match` holds (others are passed over).
inline nlohmann::json next_json(Interactive& program, const std::function<bool(const nlohmann::json&)>& match) {
  auto line = program.wait_line([&](const std::string& l) {
    auto j = nlohmann::json::parse(l, nullptr, false);
    return !j.is_discarded() && match(j);
  });
  EXPECT_TRUE(line) << "no line came";
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

// The program's request log.
inline nlohmann::json requests(Interactive& program) {
  program.write_line("requests");
  return next_json(program, [](const nlohmann::json& j) { return j.is_array(); });
}

inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::testing
