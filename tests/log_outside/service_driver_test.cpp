// A hostile Spotify and a hostile model hub, each through a road that carries
// the service's own text into a command's error or a log line, at every log
// level: no log line carries the text raw and none is forged.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/model_hub.hpp"
#include "fakes/spotify.hpp"
#include "hostile.hpp"
#include "net/http.hpp"
#include "support/driver_session.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// The driver at `level` ("" for no filter) in a fresh home.
Interactive driver_at(const std::string& level, const TempDir& dir, const std::vector<std::string>& args) {
  std::map<std::string, std::string> env;
  if (!level.empty()) env["CORVANE_LOG"] = level;
  const std::vector<std::string> unset =
      level.empty() ? std::vector<std::string>{"DISPLAY", "CORVANE_LOG"} : std::vector<std::string>{"DISPLAY"};
  return Interactive(CORVANE_DRIVER, args, home_env(dir.path, env), unset);
}

std::string query_value(const std::string& url, const std::string& key) {
  auto at = url.find("&" + key + "=");
  if (at == std::string::npos) at = url.find("?" + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

// Spotify refuses a skip with its own message, which the error names.
TEST(LogOutsideSpotify, AHostilePlayerRefusalNeverWritesARawOrForgedLineAtAnyLevel) {
  fakes::FakeSpotify spotify;
  spotify.script("/v1/me/player/next",
                 {404, json{{"error", {{"status", 404}, {"message", hostile("no device")}}}}.dump(), {}});
  for (const std::string& level : kLevels) {
    SCOPED_TRACE("CORVANE_LOG=" + level);
    const TempDir dir;
    Interactive driver = driver_at(
        level, dir, {"--endpoint", "spotify_accounts=" + spotify.url(), "--endpoint", "spotify_api=" + spotify.url()});
    int id = 0;
    auto call = [&](const std::string& cmd, json args = json::object()) {
      return call_driver(driver, ++id, cmd, std::move(args));
    };
    const json url = call("get_spotify_auth_url", {{"clientId", "cid"}})["ok"];
    ASSERT_TRUE(url.is_string()) << url;
    auto visit = http::send({.url = url.get<std::string>()});  // the browser's visit
    ASSERT_TRUE(visit && visit->status == 302);
    const std::string code = query_value(visit->header("Location").value_or(""), "code");
    const json signed_in =
        call("spotify_exchange_code", {{"code", code}, {"state", query_value(url.get<std::string>(), "state")}});
    ASSERT_EQ(signed_in["ok"]["connected"], true) << signed_in;

    // The refusal reaches the window in the error; nothing logs it.
    const json skipped = call("spotify_next");
    ASSERT_TRUE(skipped["err"].is_string()) << skipped;
    EXPECT_TRUE(skipped["err"].get<std::string>().starts_with("Failed to skip: 404 Not Found: no device"))
        << skipped;
    auto finished = driver.finish();
    EXPECT_EQ(raw_breaches(finished.err), std::vector<std::string>{}) << finished.err;
  }
}

// The hub's tokenizer names a token whose id is no number: the failed
// download's error line names the token.
TEST(LogOutsideModelHub, AHostileTokenizerNeverWritesARawOrForgedLineAtAnyLevel) {
  fakes::ModelHub hub;
  hub.set_file("openai/whisper-tiny", "tokenizer.json", json{{"model", {{"vocab", {{hostile("token"), "x"}}}}}}.dump());
  for (const std::string& level : kLevels) {
    SCOPED_TRACE("CORVANE_LOG=" + level);
    const TempDir dir;
    Interactive driver = driver_at(level, dir, {"--endpoint", "model_hub=" + hub.base()});
    ASSERT_TRUE(call_driver(driver, 1, "download_model", {{"modelSize", "tiny"}}).contains("ok"));
    const auto failed = driver.wait_line(
        [](const std::string& l) { return l.find("\"model-download-error\"") != std::string::npos; },
        std::chrono::seconds(60));
    ASSERT_TRUE(failed) << driver.err();
    EXPECT_NE(json::parse(*failed)["payload"].get<std::string>().find("has an invalid id"), std::string::npos)
        << *failed;
    auto finished = driver.finish();
    EXPECT_EQ(raw_breaches(finished.err), std::vector<std::string>{}) << finished.err;
    // An error: written at every level, the token escaped.
    EXPECT_NE(finished.err.find("[Whisper] Failed to download model tiny: Failed to load model: "), std::string::npos)
        << finished.err;
    EXPECT_NE(finished.err.find("tokenizer.json: token '" + shown("token") + "' has an invalid id"), std::string::npos)
        << finished.err;
  }
}

}  // namespace
}  // namespace corvane::testing
