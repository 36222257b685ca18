// save_app_settings and get_app_settings through the headless driver, with a
// temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;

// Runs the driver program as a child process, feeds it a save and then a get as one JSON request
// per line, and checks both the replies and the file it wrote. Both requests go to the same run,
// so the get has to see what the save stored.
TEST(DriverAppSettings, SaveThenGetRoundTripsAndWritesThePrettyCamelCaseFile) {
  const corvane::testing::TempDir dir;
  const fs::path& root = dir.path;
  const std::string input =
      R"({"id":1,"cmd":"save_app_settings","args":{"settings":{"darkMode":false,"globalPttHotkey":"F8","customResolutionWidth":2560}}})"
      "\n"
      R"({"id":2,"cmd":"get_app_settings","args":{}})"
      "\n";
  auto run = corvane::testing::run_program(CORVANE_DRIVER, {}, input,
                                           corvane::testing::home_env(root), {"DISPLAY"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Replies are matched by id, not by their position in the output. Parsing without exceptions
  // turns a line that is not JSON into a discarded value, which the object check skips.
  std::map<int, nlohmann::json> replies;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number()) replies[j["id"].get<int>()] = j;
  }
  // Both ids must be present before indexing, because operator[] on the map would insert a null
  // reply for a missing one.
  ASSERT_TRUE(replies.count(1) && replies.count(2)) << run.out;
  EXPECT_EQ(replies[1], (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
  const auto& got = replies[2]["ok"];
  EXPECT_EQ(got["darkMode"], false);
  EXPECT_EQ(got["globalPttHotkey"], "F8");
  EXPECT_EQ(got["customResolutionWidth"], 2560);
  EXPECT_EQ(got["reduceAnimations"], true);
  EXPECT_EQ(got.size(), 13u);

  std::ifstream in(root / "data" / "corvane" / "app_settings.json");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(text.starts_with("{\n  \"darkMode\": false,\n  \"reduceAnimations\": true,\n")) << text;
  // The height was not sent, so it shows its default of 1080; the text also pins it as the last
  // key before the closing brace.
  EXPECT_NE(text.find("\n  \"customResolutionWidth\": 2560,\n  \"customResolutionHeight\": 1080\n}"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  fs::remove_all(root);
}

}  // namespace
