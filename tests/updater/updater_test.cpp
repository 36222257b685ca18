// The update flow against a loopback HTTPS update host.
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "fw/updater/build_settings.hpp"
#include "update_fixture.hpp"

namespace fs = std::filesystem;
using namespace fw::updater;
using namespace updater_test;

namespace {

TEST_F(UpdaterTest, OffersOnlyAGreaterVersion) {
  struct Case {
    std::string offered;
    bool expected;
  } cases[] = {{"1.0.2", true}, {"1.1.0", true}, {"2.0.0-beta.1", true}, {"1.0.1", false},
               {"1.0.0", false}, {"1.0.1-rc.1", false}, {"0.9.9", false}};
  for (const auto& c : cases) {
    serve_manifest(c.offered, key_.sign(as_bytes(artefact_)));
    auto found = updater().check();
    ASSERT_TRUE(found.has_value()) << c.offered << ": " << found.error();
    ASSERT_EQ(found->has_value(), c.expected) << c.offered;
    if (c.expected) {
      EXPECT_EQ((*found)->version, c.offered);
      EXPECT_EQ((*found)->current_version, "1.0.1");
      EXPECT_EQ((*found)->notes, "Faster scene switching");
      EXPECT_EQ((*found)->artefact.url, host_->url("/app"));
    }
  }
}

TEST_F(UpdaterTest, CheckFailsWithAClearText) {
  host_->route("/latest.json", UpdateHost::status(500));
  auto failed = updater().check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("answered HTTP 500"), std::string::npos) << failed.error();

  std::string nowhere = "https://127.0.0.1:" + std::to_string(updater_test::closed_port()) + "/latest.json";
  failed = updater(settings({nowhere})).check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("could not fetch " + nowhere), std::string::npos) << failed.error();

  host_->route("/latest.json", UpdateHost::json("{\"version\": "));
  failed = updater().check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("not valid JSON"), std::string::npos) << failed.error();

  // A newer version with no build for this platform is an error, not silence.
  host_->route("/latest.json", UpdateHost::json(R"({"version":"2.0.0","platforms":{"darwin-aarch64":{}}})"));
  failed = updater().check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("no build for linux-x86_64"), std::string::npos) << failed.error();
}

TEST_F(UpdaterTest, FallsBackToTheNextEndpoint) {
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
  host_->route("/broken.json", UpdateHost::status(503));
  auto found = updater(settings({host_->url("/broken.json"), host_->url("/latest.json")})).check();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->has_value());
}

TEST_F(UpdaterTest, RefusesSettingsItCannotUse) {
  auto s = settings({"http://updates.example/latest.json"});
  EXPECT_FALSE(parse_settings(s).has_value());
  s = settings();
  s["pubkey"] = "bm90IGEga2V5";
  EXPECT_FALSE(parse_settings(s).has_value());
  EXPECT_FALSE(parse_settings(nlohmann::json{{"pubkey", key_.pubkey()}}).has_value());
  // The key a build carries by default parses.
  EXPECT_EQ(kBuildPubkey.size(), 152u);
  EXPECT_TRUE(parse_public_key(kBuildPubkey).has_value());
  EXPECT_TRUE(kBuildEndpoint.starts_with("https://") && kBuildEndpoint.ends_with("/latest.json"));
}

TEST_F(UpdaterTest, ReportsProgressWithAndWithoutALength) {
  for (bool chunked : {false, true}) {
    host_->route("/app", chunked ? UpdateHost::chunked(artefact_) : UpdateHost::bytes(artefact_));
    serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
    std::vector<DownloadEvent> events;
    auto bytes = updater().download(checked(), [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), artefact_.size());
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    if (chunked) EXPECT_FALSE(events.front().content_length.has_value());
    else EXPECT_EQ(events.front().content_length, artefact_.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
      sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, artefact_.size()) << (chunked ? "chunked" : "with length");
  }
}

TEST_F(UpdaterTest, RefusesAnArtefactThatDoesNotVerify) {
  TestKey other;
  std::string tampered = artefact_;
  tampered[500] ^= 1;
  struct Case {
    const char* name;
    updater_test::Handler artefact;
    std::string signature;
    const char* error;
    std::string received;  // what reached the client
  } cases[] = {
      {"altered bytes", UpdateHost::bytes(tampered), key_.sign(as_bytes(artefact_)), "does not match", tampered},
      {"legacy signature, altered bytes", UpdateHost::bytes(tampered), key_.sign(as_bytes(artefact_), false),
       "does not match", tampered},
      {"another key", UpdateHost::bytes(artefact_), other.sign(as_bytes(artefact_)), "not the update key", artefact_},
      {"altered trusted comment", UpdateHost::bytes(artefact_), key_.sign_then_alter_comment(as_bytes(artefact_)),
       "trusted comment", artefact_},
      {"garbage signature", UpdateHost::bytes(artefact_), "bm9wZQ==", "signature", artefact_},
      {"truncated artefact", UpdateHost::truncated(artefact_), key_.sign(as_bytes(artefact_)), "ended early",
       artefact_.substr(0, artefact_.size() / 2)},
  };
  for (auto& c : cases) {
    host_->route("/app", c.artefact);
    serve_manifest("1.2.0", c.signature);
    auto u = updater();
    auto update = checked();
    auto bytes = u.download(update);
    ASSERT_FALSE(bytes.has_value()) << c.name;
    EXPECT_NE(bytes.error().find(c.error), std::string::npos) << c.name << ": " << bytes.error();
    // Bytes that never verified are not installed either, whatever the caller does.
    auto installed = u.install(update, as_bytes(c.received));
    EXPECT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(slurp(exe_), "old build") << c.name;
    EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"}) << c.name;
  }
}

TEST_F(UpdaterTest, ReplacesTheExecutableWithAVerifiedUpdate) {
  for (bool prehashed : {true, false}) {
    host_->route("/app", UpdateHost::bytes(artefact_));
    serve_manifest("1.2.0", key_.sign(as_bytes(artefact_), prehashed));
    auto u = updater();
    auto update = checked();
    auto installed = u.install(update, downloaded(u, update));
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(installed->mode, InstallResult::Mode::Replaced);
    EXPECT_EQ(installed->path, exe_);
    EXPECT_EQ(slurp(exe_), artefact_);
    EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"});
    put(exe_, "old build");
  }
}

TEST_F(UpdaterTest, StagesWhenTheExecutableCannotBeReplaced) {
  // A folder nobody may create files in: a read-only one, or sysfs when running as root.
  fs::path locked = dir_ / "app";
  if (::geteuid() == 0) {
    locked = "/sys";
  } else {
    fs::permissions(locked, fs::perms(0555));
  }
  int probe = ::open((locked / ".corvane-probe").c_str(), O_CREAT | O_WRONLY, 0600);
  if (probe >= 0) {
    ::close(probe);
    ::unlink((locked / ".corvane-probe").c_str());
    GTEST_SKIP() << "no folder here refuses new files";
  }
  exe_ = locked / "corvane";
  host_->route("/app", UpdateHost::bytes(artefact_));
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
  auto u = updater();
  auto update = checked();
  auto installed = u.install(update, downloaded(u, update));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(installed->mode, InstallResult::Mode::Staged);
  EXPECT_EQ(installed->path, dir_ / "staged" / "corvane-1.2.0");
  EXPECT_EQ(slurp(installed->path), artefact_);
}

// The restart half runs in separate small programs: each updates its own copy
// and restarts, which must start the new build.
class RestartTest : public UpdaterTest {
 protected:
  // Runs `probe` as the application; `steps` is what it notes before its restart.
  void expect_restart_into_new_build(const char* probe, const std::string& steps) {
    std::string next = slurp(UPDATER_NEW_BUILD_PROBE);
    host_->route("/app", UpdateHost::chunked(next));
    serve_manifest("1.2.0", key_.sign(as_bytes(next)));
    fs::path app = dir_ / "app" / "probe";
    fs::copy_file(probe, app);
    fs::permissions(app, fs::perms(0755));
    fs::path marker = dir_ / "marker.txt";

    std::string endpoint = host_->url("/latest.json"), ca = host_->ca_file(), pubkey = key_.pubkey();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(app.c_str(), app.c_str(), endpoint.c_str(), ca.c_str(), pubkey.c_str(), marker.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(slurp(marker), "old build started\n" + steps + "new build started with " + marker.string() + "\n");
    EXPECT_EQ(slurp(app), next);
  }
};

// The updater, then an exec of the path the process was started from.
TEST_F(RestartTest, ExecOfTheStartPathRunsTheInstalledBuild) {
  expect_restart_into_new_build(UPDATER_RESTART_PROBE, "installed: replaced\n");
}

// The whole flow as the interface drives it: the router, the updater plugin,
// its progress events and "plugin:process|restart".
// Disabled until the framework's restart execs the executable's path: it
// execs /proc/self/exe, which after the rename still names the old, deleted
// file, so the old build starts again.
TEST_F(RestartTest, ProcessRestartRunsTheInstalledBuild) {
  expect_restart_into_new_build(UPDATER_APP_RESTART_PROBE,
                                "offered 1.2.0 over 1.0.1\nprogress: Started\nprogress: Finished\n"
                                "installed: replaced\n");
}

}  // namespace
