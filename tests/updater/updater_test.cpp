// The update flow against a loopback HTTPS update host.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>

#include <atomic>
#include <optional>

#include <openssl/evp.h>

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

  // The text is shown after "Could not check for updates: ": plain words, once, none of libcurl's.
  std::string nowhere = "127.0.0.1:" + std::to_string(updater_test::closed_port());
  Options untrusting = options();
  untrusting.ca_file.clear();
  struct Case {
    std::string endpoint;
    Options options;
    std::string error;
  } cases[] = {
      {"https://" + nowhere + "/latest.json", options(), nowhere + " could not be reached"},
      {host_->url("/latest.json"), untrusting,
       "the secure connection to " + host_->url("").substr(8) + " could not be set up"},
  };
  for (const auto& c : cases) {
    failed = updater(settings({c.endpoint}), c.options).check();
    ASSERT_FALSE(failed.has_value()) << c.endpoint;
    EXPECT_EQ(failed.error(), c.error);
  }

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

// Held JSON is copied and freed recursively: a manifest may not choose the stack depth.
TEST_F(UpdaterTest, RefusesADeepManifest) {
  std::string deep(170000, '[');
  deep += std::string(170000, ']');
  host_->route("/latest.json",
               UpdateHost::json(R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":")" + host_->url("/app") +
                                R"(","signature":"x","extra":)" + deep + "}}}"));
  auto failed = updater().check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("nests deeper than 128 levels"), std::string::npos) << failed.error();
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
    auto done = updater().download(checked(), [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(slurp(done->file()), artefact_);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    if (chunked) { EXPECT_FALSE(events.front().content_length.has_value()); }
    else { EXPECT_EQ(events.front().content_length, artefact_.size()); }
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
  // What a relabelled pre-hashed signature would pass for.
  std::string digest(64, '\0');
  unsigned int digest_length = 0;
  EVP_Digest(artefact_.data(), artefact_.size(), reinterpret_cast<unsigned char*>(digest.data()), &digest_length,
             EVP_blake2b512(), nullptr);
  struct Case {
    const char* name;
    updater_test::Handler artefact;
    std::string signature;
    const char* error;
  } cases[] = {
      {"altered bytes", UpdateHost::bytes(tampered), key_.sign(as_bytes(artefact_)), "does not match"},
      {"legacy signature", UpdateHost::bytes(artefact_), key_.sign(as_bytes(artefact_), false), "legacy form"},
      {"pre-hashed signature relabelled legacy, digest served", UpdateHost::bytes(digest),
       key_.sign_relabelled_legacy(as_bytes(artefact_)), "legacy form"},
      {"another key", UpdateHost::bytes(artefact_), other.sign(as_bytes(artefact_)), "not the update key"},
      {"altered trusted comment", UpdateHost::bytes(artefact_), key_.sign_then_alter_comment(as_bytes(artefact_)),
       "trusted comment"},
      {"garbage signature", UpdateHost::bytes(artefact_), "bm9wZQ==", "signature"},
      {"truncated artefact", UpdateHost::truncated(artefact_), key_.sign(as_bytes(artefact_)), "ended early"},
  };
  for (auto& c : cases) {
    host_->route("/app", c.artefact);
    serve_manifest("1.2.0", c.signature);
    auto done = updater().download(checked());
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
    // Nothing of it stays beside the executable.
    EXPECT_EQ(slurp(exe_), "old build") << c.name;
    EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"}) << c.name;
  }
}

// The signed trusted comment names the release: a genuine old build offered
// under a newer number is refused, as is any version not above the running
// one, before a byte of the artefact is fetched.
TEST_F(UpdaterTest, RefusesAnUpdateNotSignedForItsVersion) {
  std::atomic<int> fetches = 0;
  host_->route("/app", [&](const httplib::Request& req, httplib::Response& res) {
    ++fetches;
    UpdateHost::bytes(artefact_)(req, res);
  });
  struct Case {
    std::string offered;
    std::string comment;
    std::string error;
  } cases[] = {
      {"9.9.9", "Corvane 1.0.0 timestamp:1765800000", "trusted comment \"Corvane 1.0.0 timestamp:1765800000\" does not name Corvane 9.9.9"},
      {"1.2.0", "timestamp:1765800000\tfile:corvane\thashed", "does not name Corvane 1.2.0"},
      {"1.2.0", "Corvane 1.2.01 linux-x86_64", "does not name Corvane 1.2.0"},
      {"1.2.0", "Other 1.2.0 linux-x86_64", "does not name Corvane 1.2.0 linux-x86_64"},
      // Another platform's build offered in this platform's entry, or one signed for none.
      {"1.2.0", "Corvane 1.2.0 windows-x86_64", "\"Corvane 1.2.0 windows-x86_64\" does not name Corvane 1.2.0 linux-x86_64"},
      {"1.2.0", "Corvane 1.2.0 linux-x86_64-musl", "does not name Corvane 1.2.0 linux-x86_64"},
      {"1.2.0", "Corvane 1.2.0", "does not name Corvane 1.2.0 linux-x86_64"},
      {"1.0.1", "Corvane 1.0.1", "version 1.0.1 is not newer than the running 1.0.1"},
      {"1.0.0", "Corvane 1.0.0", "version 1.0.0 is not newer than the running 1.0.1"},
  };
  for (const auto& c : cases) {
    serve_manifest("1.2.0", key_.sign(as_bytes(artefact_), true, c.comment));
    // The check offers only a newer version; the download re-checks what it is handed.
    Update update = checked();
    update.version = c.offered;
    auto done = updater().download(update);
    ASSERT_FALSE(done.has_value()) << c.offered << " " << c.comment;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"});
  }
  EXPECT_EQ(fetches, 0);
}

// The artefact goes to disk as it arrives, never past the size the manifest
// states (or the ceiling when it states none); a partial file is removed.
TEST_F(UpdaterTest, CapsTheDownload) {
  std::string big = random_blob(300000);
  Options low_ceiling = options();
  low_ceiling.max_artefact_bytes = 50000;
  struct Case {
    const char* name;
    updater_test::Handler artefact;
    std::optional<std::uint64_t> size;
    Options options;
    std::string error;
  } cases[] = {
      {"over the stated size, announced", UpdateHost::bytes(big), 1000, options(), "is larger than 1000 bytes"},
      {"over the stated size, chunked", UpdateHost::chunked(big), 1000, options(), "is larger than 1000 bytes"},
      {"over the ceiling", UpdateHost::chunked(big), std::nullopt, low_ceiling, "is larger than 50000 bytes"},
      // The stated size is not signed: a huge one does not lift the ceiling.
      {"huge stated size, chunked", UpdateHost::chunked(big), std::uint64_t(1) << 40, low_ceiling,
       "is larger than 50000 bytes"},
      {"huge stated size, announced", host_->endless(200, std::uint64_t(1) << 40), std::uint64_t(1) << 40,
       low_ceiling, "is larger than 50000 bytes"},
      {"short of the stated size", UpdateHost::chunked(artefact_), artefact_.size() + 1, options(),
       "ended early: 100000 of 100001 bytes"},
  };
  for (auto& c : cases) {
    host_->route("/app", c.artefact);
    serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)), "/app", c.size);
    auto done = updater(settings(), c.options).download(checked());
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"}) << c.name;
  }
}

// No answer is read without a bound: an error page or a redirect's body
// without end, on the manifest or the artefact, is cut off.
TEST_F(UpdaterTest, CapsEveryAnswer) {
  struct Case {
    const char* name;
    std::string path;
    Handler answer;
    std::string error;
  } cases[] = {
      {"manifest, endless 500", "/latest.json", host_->endless(500), "answered HTTP 500"},
      {"manifest, endless 404 with a length", "/latest.json", host_->endless(404, std::uint64_t(1) << 40),
       "answered HTTP 404"},
      {"manifest, endless redirect body", "/latest.json", host_->endless(302, std::nullopt, host_->url("/next.json")),
       "is larger than 1048576 bytes"},
      {"manifest, heads past the cap", "/latest.json",
       [](const httplib::Request&, httplib::Response& res) {
         for (int i = 0; i < 290; ++i) res.set_header("X-Pad-" + std::to_string(i), std::string(1000, 'p'));
         res.set_content("{}", "application/json");
       },
       "has heads larger than 262144 bytes"},
      {"artefact, endless 503", "/app", host_->endless(503), "answered HTTP 503"},
      {"artefact, endless redirect body", "/app", host_->endless(302, std::nullopt, host_->url("/moved")),
       "is larger than 50000 bytes"},
  };
  Options low_ceiling = options();
  low_ceiling.max_artefact_bytes = 50000;
  host_->route("/next.json", UpdateHost::status(500));
  host_->route("/moved", UpdateHost::bytes(artefact_));
  for (auto& c : cases) {
    serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
    host_->route(c.path, c.answer);
    std::string error;
    if (c.path == "/latest.json") {
      auto failed = updater().check();
      ASSERT_FALSE(failed.has_value()) << c.name;
      error = failed.error();
    } else {
      auto done = updater(settings(), low_ceiling).download(checked());
      ASSERT_FALSE(done.has_value()) << c.name;
      error = done.error();
      EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"}) << c.name;
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

// A host that keeps the download alive a byte at a time is cut off by the
// overall deadline, and the partial file goes with it.
TEST_F(UpdaterTest, EndsADownloadThatTrickles) {
  host_->route("/app", host_->dripping(std::chrono::milliseconds(50)));
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
  Options short_deadline = options();
  short_deadline.download_timeout = std::chrono::milliseconds(1500);
  auto done = updater(settings(), short_deadline).download(checked());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "the transfer from " + host_->url("").substr(8) + " did not finish in time");
  EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"});
}

// Partial files of earlier runs go at the next start; one that a live
// download holds, and anything not named like a partial download, stays.
TEST_F(UpdaterTest, SweepsPartialDownloadsWhoseWriterIsGone) {
  fs::create_directories(dir_ / "staged");
  const fs::path app = dir_ / "app", staged = dir_ / "staged";
  for (auto* name : {".corvane.update-a1B2c3", ".corvane.update-held01", ".corvane.update-long1234", "corvane.update-a1B2c3",
                     ".other.update-a1B2c3", ".corvane.update-x"})
    put(app / name, "partial");
  put(staged / ".corvane-1.2.0.update-Zz9Yy8", "partial");
  put(staged / "corvane-1.2.0", "a staged build");
  int held = ::open((app / ".corvane.update-held01").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // its writer is alive

  auto u = updater();
  auto sorted = [](std::vector<fs::path> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(app_folder()), sorted({"corvane", ".corvane.update-held01", ".corvane.update-long1234",
                                          "corvane.update-a1B2c3", ".other.update-a1B2c3", ".corvane.update-x"}));
  EXPECT_FALSE(fs::exists(staged / ".corvane-1.2.0.update-Zz9Yy8"));
  EXPECT_TRUE(fs::exists(staged / "corvane-1.2.0"));
  ::close(held);

  // A download waiting for its install holds its file the same way.
  for (auto& e : fs::directory_iterator(app))
    if (e.path().filename() != "corvane") fs::remove(e.path());
  host_->route("/app", UpdateHost::bytes(artefact_));
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
  auto update = checked();
  auto done = downloaded(u, update);
  auto second_start = updater();
  EXPECT_TRUE(fs::exists(done.file()));
  ASSERT_TRUE(u.install(update, done).has_value());
  EXPECT_EQ(slurp(exe_), artefact_);
}

// A child the app starts while an update downloads (a text being spoken, a
// link opened) must not inherit the staged file: its copy would keep the lock
// past the writer, so a later start never sweeps it, and keep the installed
// build open for writing, so the restart into it fails ("Text file busy").
TEST_F(UpdaterTest, AChildStartedDuringADownloadHoldsNoCopyOfTheStagedFile) {
  host_->route("/app", UpdateHost::bytes(artefact_));
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
  auto u = updater();
  auto update = checked();
  auto done = downloaded(u, update);
  const fs::path staged = done.file();

  // As the child-process layer starts its children: posix_spawn, no file actions.
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  char cat[] = "cat";
  char* argv[] = {cat, nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  // posix_spawn answers once the child runs its program: what it holds now, it keeps.
  std::vector<fs::path> held;
  for (auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(child) / "fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.parent_path() == staged.parent_path()) held.push_back(target);
  }
  ASSERT_TRUE(u.install(update, done).has_value());
  ::close(input[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(held, std::vector<fs::path>{});
}

TEST_F(UpdaterTest, ReplacesTheExecutableWithAVerifiedUpdate) {
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(artefact_.size())}) {
    host_->route("/app", UpdateHost::bytes(artefact_));
    serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)), "/app", size);
    auto u = updater();
    auto update = checked();
    auto done = downloaded(u, update);
    // Waiting beside the executable, so the install is one rename.
    EXPECT_EQ(done.file().parent_path(), exe_.parent_path());
    EXPECT_EQ(slurp(done.file()), artefact_);
    auto installed = u.install(update, done);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(installed->mode, InstallResult::Mode::Replaced);
    EXPECT_EQ(installed->path, exe_);
    EXPECT_EQ(slurp(exe_), artefact_);
    EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"});
    put(exe_, "old build");
  }
}

// What is installed is what is on disk at the install, not what once verified.
TEST_F(UpdaterTest, InstallChecksTheFileAgain) {
  host_->route("/app", UpdateHost::bytes(artefact_));
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));
  auto u = updater();
  auto update = checked();
  auto done = downloaded(u, update);
  put(done.file(), "swapped after the download");
  auto installed = u.install(update, done);
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("does not match"), std::string::npos) << installed.error();
  EXPECT_EQ(slurp(exe_), "old build");
  EXPECT_EQ(app_folder(), std::vector<fs::path>{"corvane"});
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
  auto done = downloaded(u, update);
  auto installed = u.install(update, done);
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
