// Start-up and the driver as real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fakes/hue_bridge.hpp"
#include "fakes/youtube_oembed.hpp"
#include "support/driver_session.hpp"
#include "support/eventually.hpp"
#include "support/held_port.hpp"
#include "support/subprocess.hpp"

namespace corvane::testing {
namespace {

struct TempHome {
  std::filesystem::path dir;
  TempHome() {
    char tmpl[] = "/tmp/corvane-shell-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["HOME"] = dir.string();
    more["XDG_DATA_HOME"] = (dir / "data").string();
    more["XDG_CONFIG_HOME"] = (dir / "config").string();
    // Closed to others (mkdtemp), unless the test names another.
    more.emplace("XDG_RUNTIME_DIR", dir.string());
    return more;
  }
};

Finished probe(const char* mode, std::map<std::string, std::string> env, const TempHome& home) {
  return run_program(CORVANE_STARTUP_PROBE, {mode}, "", home.env(std::move(env)), {"CORVANE_LOG"});
}

// The probe started with a Focus Mode hotkey saved in the settings.
Finished probe_with_hotkey(const TempHome& home, const std::string& hotkey) {
  std::filesystem::create_directories(home.dir / "data" / "corvane");
  std::ofstream(home.dir / "data" / "corvane" / "settings.json") << R"({"focus_mode_hotkey":")" << hotkey << R"("})";
  return probe("ok", {{"CORVANE_LOG", "corvane_pro_lib=info,corvane_pro_lib::commands=error"}}, home);
}

// The messages of the log lines, in order.
std::vector<std::string> messages(const std::string& err) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(err)) {
    auto end = line.find("] ");
    out.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return out;
}

TEST(Startup, WithoutAFilterNothingIsWritten) {
  TempHome home;
  auto r = probe("ok", {}, home);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Control+Alt+KeyF\n");
}

TEST(Startup, InfoFilterShowsTheSetupAndExitLinesInOrder) {
  TempHome home;
  auto r = probe("ok", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> want{
      "🎯 Loading Focus Mode hotkey from settings: Control+Alt+F",
      "✅ Global shortcut Control+Alt+F registered for Focus Mode",
      "🌐 Overlay server started on app initialization",
      "👁️ Main window shown after GPU init delay",
      "🛑 App exit requested — starting resource cleanup...",
      "🛑 App exiting — cleaning up GPU and network resources...",
      "[Whisper] 🧹 Cleaning up GPU resources on app shutdown...",
      "[Whisper] 🧹 GPU resource cleanup complete",
      "✅ Resource cleanup complete, app exiting cleanly",
  };
  // Lines of other modules may come in between; ours keep their order.
  auto got = messages(r.err);
  std::size_t at = 0;
  for (const auto& line : got)
    if (at < want.size() && line == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << r.err;
  for (const auto& line : got) {
    EXPECT_EQ(line.find("model dropped"), std::string::npos) << line;
    EXPECT_EQ(line.find("[OBS]"), std::string::npos) << line;
  }
  // The clean-up runs once.
  EXPECT_EQ(std::count(got.begin(), got.end(), "🛑 App exiting — cleaning up GPU and network resources..."), 1) << r.err;
}

TEST(Startup, AHotkeyWithoutAKeyFallsBackToSuperShiftT) {
  TempHome home;
  auto r = probe_with_hotkey(home, "Control+Shift");
  EXPECT_EQ(r.code, 0);
  auto got = messages(r.err);
  ASSERT_GE(got.size(), 3u) << r.err;
  EXPECT_EQ(got[0], "🎯 Loading Focus Mode hotkey from settings: Control+Shift");
  EXPECT_EQ(got[1], "Failed to parse focus mode hotkey 'Control+Shift', using default");
  EXPECT_EQ(got[2], "✅ Global shortcut Super+Shift+T registered for Focus Mode");
  EXPECT_EQ(r.out, "Super+Shift+KeyT\n");
}

TEST(Startup, ASavedTypingKeyIsNotTakenFromTheDesktopAndTheLogSaysWhy) {
  for (const char* saved : {"Enter", "Shift+A", "Space"}) {
    SCOPED_TRACE(saved);
    TempHome home;
    auto r = probe_with_hotkey(home, saved);
    EXPECT_EQ(r.code, 0);
    auto got = messages(r.err);
    ASSERT_GE(got.size(), 2u) << r.err;
    EXPECT_EQ(got[1], fmt::format("Focus Mode hotkey '{}' refused (Add Ctrl, Alt or Super to this key), using default", saved));
    // The log names the shortcut really registered, not the refused one.
    ASSERT_GE(got.size(), 3u) << r.err;
    EXPECT_EQ(got[2], "✅ Global shortcut Super+Shift+T registered for Focus Mode");
    EXPECT_EQ(r.out, "Super+Shift+KeyT\n");
  }
}

TEST(Startup, TheLogNamesASavedHotkeysKeysAsThisPlatformDoes) {
  TempHome home;
  auto r = probe_with_hotkey(home, "Control+Option+G");
  EXPECT_EQ(r.code, 0);
  auto got = messages(r.err);
  ASSERT_GE(got.size(), 2u) << r.err;
  EXPECT_EQ(got[0], "🎯 Loading Focus Mode hotkey from settings: Control+Alt+G");
  EXPECT_EQ(got[1], "✅ Global shortcut Control+Alt+G registered for Focus Mode");
  EXPECT_EQ(r.out, "Control+Alt+KeyG\n");
}

// A saved text that holds a line break names its keys on one line of its own.
TEST(Startup, ASavedHotkeyCannotForgeALogLine) {
  TempHome home;
  std::filesystem::create_directories(home.dir / "data" / "corvane");
  std::ofstream(home.dir / "data" / "corvane" / "settings.json")
      << R"({"focus_mode_hotkey":"Option+G\n[2026-01-01T00:00:00.000Z info  corvane_pro_lib] forged"})";
  auto r = probe("ok", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_EQ(r.code, 0);
  for (const auto& line : lines_of(r.err)) EXPECT_FALSE(line.starts_with("[2026-01-01T00:00:00.000Z")) << r.err;
}

TEST(Startup, AShortcutHeldElsewhereIsOnlyAWarning) {
  TempHome home;
  auto r = probe("taken", {{"CORVANE_LOG", "warn"}}, home);
  EXPECT_EQ(r.code, 0);
  auto got = messages(r.err);
  ASSERT_FALSE(got.empty()) << r.err;
  EXPECT_TRUE(got[0].starts_with("⚠️  Could not register Focus Mode hotkey Control+Alt+F: ")) << r.err;
  EXPECT_TRUE(got[0].ends_with(" — continuing without it")) << r.err;
}

TEST(Startup, AnActivityThatDoesNotStopEndsTheProcessAtOnceWithItsCode) {
  TempHome home;
  auto r = probe("stuck-stop", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_EQ(r.code, 3);
  auto got = messages(r.err);
  ASSERT_FALSE(got.empty()) << r.err;
  // The warning, then only the exit steps' own times: nothing else ran after
  // them, and the teardown's line, none run, closes the log.
  auto warned = std::find(got.begin(), got.end(), "⚠️ a stuck test activity did not stop within 1000 ms");
  ASSERT_NE(warned, got.end()) << r.err;
  ASSERT_EQ(got.back(), "⏱️ Teardown after the exit steps done in 0 ms") << r.err;
  for (auto it = std::next(warned); it != std::prev(got.end()); ++it) EXPECT_TRUE(it->starts_with("⏱️ Exit step")) << *it;
  EXPECT_TRUE(std::prev(got.end(), 2)->starts_with("⏱️ Exit steps done in ")) << r.err;
  EXPECT_EQ(r.out, "");  // nothing after the exit steps ran
}

// The framework's shutdown, the window's teardown and the run's own last
// parts, each slow: every one is named before the teardown's line closes the
// log, and by default too, as the end of the exit the streamer waits for.
TEST(Startup, EveryNoticeableStepAfterTheExitStepsIsNamedInTheLog) {
  const std::vector<std::string> slow{"the plugins' shutdown", "closing the windows and WebKit", "the run's last parts"};
  TempHome home;
  const auto by_default = probe("slow-teardown", {}, home);
  EXPECT_EQ(by_default.code, 0);
  for (const auto& name : slow)
    EXPECT_NE(by_default.err.find(" ms: " + name + "\n"), std::string::npos) << name << by_default.err;
  auto r = probe("slow-teardown", {{"CORVANE_LOG", "corvane_pro_lib=info"}}, home);
  EXPECT_EQ(r.code, 0);
  auto got = messages(r.err);
  auto done = std::find_if(got.begin(), got.end(), [](const auto& l) { return l.starts_with("⏱️ Exit steps done in "); });
  ASSERT_NE(done, got.end()) << r.err;
  // The teardown's own total closes the log.
  ASSERT_TRUE(got.back().starts_with("⏱️ Teardown after the exit steps done in ")) << r.err;
  std::vector<std::string> after;
  for (auto it = std::next(done); it != std::prev(got.end()); ++it) {
    const auto colon = it->rfind(": ");
    EXPECT_TRUE(it->starts_with("⏱️ Exit step took ") && colon != std::string::npos) << *it;
    if (colon != std::string::npos) after.push_back(it->substr(colon + 2));
  }
  EXPECT_EQ(after, slow) << r.err;
}

// The product's end after an orderly run: its code, the whole log, no static destructors.
TEST(Startup, AnOrderlyRunEndsAtOnceWithItsCodeAndItsLog) {
  TempHome home;
  auto ordinary = probe("ordinary-end", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_NE(ordinary.out.find("static destructors ran"), std::string::npos) << ordinary.out;
  auto r = probe("end-at-once", {{"CORVANE_LOG", "info"}}, home);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitized builds keep the ordinary end for their leak check";
#endif
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "Control+Alt+KeyF\n");
  const auto got = messages(r.err);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().starts_with("⏱️ Teardown after the exit steps done in ")) << r.err;
}

// A stop, a plugin's shutdown and the windows' teardown, each writing on a slow disk after the exit steps' own wait.
TEST(Startup, TheEndWaitsForWritesQueuedAfterTheExitSteps) {
  TempHome home;
  auto r = probe("late-writes", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* name : {"activity-stop", "plugin-shutdown", "window-teardown"}) {
    std::ifstream in(home.dir / name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, name) << r.err;
  }
}

TEST(Startup, AnAsyncCommandStillWaitingAtTheCloseIsNeverResumedIntoTheGoneApp) {
  TempHome home;
  auto r = probe("late-task", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  // The runtime's workers were joined before the application object went, so
  // the command's end of wait (given as the app goes) never runs it on.
  EXPECT_NE(r.out.find("runtime stopped before the app went: yes"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("did not stop within"), std::string::npos) << r.err;
}

// Termination signals once the runtime has stopped are not caught for nobody,
// and keep the exit's rule to the process's end: while the exit steps wait
// for the writer, and while the run's last wait does (after the window's
// teardown), the first asks for the exit already under way (every queued
// write still lands) and the next ends the process at once.
TEST(Startup, ATerminationSignalAfterTheRuntimeHasStoppedIsNotSwallowed) {
  using namespace std::chrono_literals;
  struct Case {
    const char* during;
    std::vector<int> signals;
  };
  for (const auto& c : {Case{"writing", {}}, Case{"writing", {SIGINT}}, Case{"writing", {SIGTERM, SIGINT}},
                        Case{"last writing", {SIGTERM}}, Case{"last writing", {SIGTERM, SIGINT}}}) {
    SCOPED_TRACE(std::string(c.during) + " " + std::to_string(c.signals.size()));
    TempHome home;
    Interactive p(CORVANE_STARTUP_PROBE, {"held-exit"}, home.env(), {"CORVANE_LOG"});
    const auto is = [](const char* text) { return [text](const std::string& line) { return line == text; }; };
    ASSERT_TRUE(p.wait_line(is(c.during), 30s));
    for (int signal : c.signals) ASSERT_EQ(::kill(p.pid(), signal), 0);
    const auto r = p.finish(30s);
    const auto text_of = [&](const char* name) {
      std::ifstream in(home.dir / name);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (c.signals.size() < 2) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(text_of("held-exit.txt"), "written");
      EXPECT_EQ(text_of("held-last.txt"), "written");
    } else {
      EXPECT_TRUE(r.code == 128 + SIGTERM || r.code == 128 + SIGINT) << r.code << r.err;
    }
  }
}

// A termination signal while a step of the exit is under way (a session's
// logout during a slow exit) asks for the exit already under way: the step
// and the rest still run, what they and the run wrote lands, and the run
// ends with its teardown line.
TEST(Startup, ATerminationSignalInEachExitStepStillEndsTheExitAndWritesWhatItDid) {
  using namespace std::chrono_literals;
  for (const char* step : {"intake", "drops", "cleanup", "stops"}) {
    SCOPED_TRACE(step);
    TempHome home;
    Interactive p(CORVANE_STARTUP_PROBE, {"held-step", step}, home.env({{"CORVANE_LOG", "corvane_pro_lib=info"}}));
    const std::string in = std::string("in ") + step;
    ASSERT_TRUE(p.wait_line([&](const std::string& line) { return line == in; }, 30s));
    ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
    const auto r = p.finish(30s);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& name : {std::string("held-exit.txt"), std::string(step) + ".txt"}) {
      std::ifstream file(home.dir / name);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "written") << name << r.err;
    }
    const auto got = messages(r.err);
    EXPECT_EQ(r.err.find("did not "), std::string::npos) << r.err;
    EXPECT_TRUE(std::ranges::any_of(got, [](const auto& l) { return l.starts_with("⏱️ Exit steps done in "); })) << r.err;
    EXPECT_TRUE(got.back().starts_with("⏱️ Teardown after the exit steps done in ")) << r.err;
  }
}

// Once the exit has begun closing the intake, a step that asks a service
// (one closing its connection, a command still under way) asks nobody: its
// request is refused with the exit's reason, before the requests under way
// are ended.
TEST(Startup, NoRequestLeavesTheAppOnceTheExitBeganClosingTheIntake) {
  TempHome home;
  fakes::FakeYouTubeOEmbed service;
  const auto r = run_program(CORVANE_STARTUP_PROBE, {"asks-at-exit", service.url() + "/oembed?url=x"}, "", home.env(),
                             {"CORVANE_LOG"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("asked: the app is exiting\n"), std::string::npos) << r.out;
  EXPECT_EQ(service.asked(), std::vector<std::string>{});
}

TEST(Startup, AFailingContextEndsWith101AndOneLine) {
  TempHome home;
  auto r = probe("fail-context", {{"CORVANE_LOG", "info"}}, home);
  EXPECT_EQ(r.code, 101);
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("context"), std::string::npos);
}

TEST(Startup, AFailingSetupHookEndsWith101) {
  TempHome home;
  auto r = probe("fail-setup", {}, home);
  EXPECT_EQ(r.code, 101);
  EXPECT_TRUE(r.err.starts_with("Failed to setup app: ")) << r.err;
}

// --- One running window per user ---

using namespace std::chrono_literals;

bool is_ready(const std::string& line) { return line == "ready"; }

// Reads `p`'s output until its log holds `text`; false after `limit`.
bool logs(Interactive& p, const std::string& text, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (p.err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    (void)p.wait_line([](const std::string&) { return false; }, 100ms);
  }
  return true;
}

std::string asked_line(pid_t running) {
  return fmt::format("Corvane is already running (PID {}): asked it to show its window", running);
}

// The running one showed and raised its window for the later starts, and ends as usual.
void expect_shown_and_raised(Interactive& first) {
  ASSERT_TRUE(logs(first, "Another start asked for the window: shown and raised", 30s)) << first.err();
  auto done = first.finish(60s);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_NE(done.out.find("unminimize main\nfocus main\n"), std::string::npos) << done.out;
}

TEST(SingleInstance, ASecondStartAsksTheRunningOneToShowItsWindowAndEndsWith0) {
  TempHome home;
  const auto env = home.env({{"CORVANE_LOG", "info"}});
  Interactive first(CORVANE_STARTUP_PROBE, {"instance"}, env);
  ASSERT_TRUE(first.wait_line(is_ready, 60s)) << first.err();
  ASSERT_TRUE(logs(first, "Overlay server started at http://localhost:9876/overlay", 60s)) << first.err();

  auto second = run_program(CORVANE_STARTUP_PROBE, {"instance"}, "", env, {}, 60s);
  EXPECT_EQ(second.code, 0) << second.err;
  // Its one line: no port, no setup, no exit clean-up.
  EXPECT_EQ(messages(second.err), std::vector<std::string>{asked_line(first.pid())}) << second.err;

  expect_shown_and_raised(first);
}

// The instance is the user's, not the environment's: a start from another
// runtime folder, or none (su, cron, a shell outside the session), finds the
// running one instead of taking a lock of its own and ending it for its port.
TEST(SingleInstance, ASecondStartFromAnotherRuntimeFolderOrNoneFindsTheRunningOne) {
  TempHome home;
  const auto env = home.env({{"CORVANE_LOG", "info"}});
  Interactive first(CORVANE_STARTUP_PROBE, {"instance"}, env);
  ASSERT_TRUE(first.wait_line(is_ready, 60s)) << first.err();
  ASSERT_TRUE(logs(first, "Overlay server started at http://localhost:9876/overlay", 60s)) << first.err();
  TempHome other;
  // The same build copied elsewhere keeps the same user's files: the same Corvane.
  const auto copy = other.dir / std::filesystem::path(CORVANE_STARTUP_PROBE).filename();
  std::filesystem::copy_file(CORVANE_STARTUP_PROBE, copy);
  struct Start {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string program = CORVANE_STARTUP_PROBE;
  };
  for (const Start& start : {Start{"another runtime folder", other.env({{"CORVANE_LOG", "info"}}), {}},
                             Start{"no runtime folder", env, {"XDG_RUNTIME_DIR"}},
                             Start{"a copy of the program elsewhere", env, {}, copy.string()}}) {
    SCOPED_TRACE(start.what);
    auto second = run_program(start.program, {"instance"}, "", start.env, start.unset, 60s);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(messages(second.err), std::vector<std::string>{asked_line(first.pid())}) << second.err;
  }
  expect_shown_and_raised(first);
}

// A runtime folder whose socket path would not fit an address: neither start
// builds one, and the second still finds the first.
TEST(SingleInstance, ALongRuntimePathIsNoObstacle) {
  TempHome home;
  const auto runtime = home.dir / std::string(200 - home.dir.native().size() - 1, 'r');
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto env = home.env({{"CORVANE_LOG", "info"}, {"XDG_RUNTIME_DIR", runtime.string()}});
  Interactive first(CORVANE_STARTUP_PROBE, {"instance"}, env);
  ASSERT_TRUE(first.wait_line(is_ready, 60s)) << first.err();
  auto second = run_program(CORVANE_STARTUP_PROBE, {"instance"}, "", env, {}, 60s);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(messages(second.err), std::vector<std::string>{asked_line(first.pid())}) << second.err;
  auto done = first.finish(60s);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.err.find("instance socket is not answered"), std::string::npos) << done.err;
}

// A page handed to the browser by a run that was killed (no exit step ran) is
// gone once the next run has started.
TEST(Startup, SweepsThePagesAKilledRunLeft) {
  TempHome home;
  const auto folder = home.dir / std::filesystem::path(CORVANE_STARTUP_PROBE).filename();
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const auto left = folder / "open-AbC123.html";
  std::ofstream(left) << "<meta http-equiv=\"refresh\" content=\"0;url=https://id.example/?state=secret\">";
  const auto other = folder / "notes.txt";
  std::ofstream(other) << "kept";
  auto r = probe("ok", {}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// A runtime folder others could reach is refused, and the log says so.
TEST(Startup, SaysWhenXdgRuntimeDirIsRefused) {
  TempHome home;
  const auto open = home.dir / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  auto r = probe("ok", {{"CORVANE_LOG", "warn"}, {"XDG_RUNTIME_DIR", open.string()}}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  const auto said = messages(r.err);
  EXPECT_NE(std::ranges::find(said, "$XDG_RUNTIME_DIR is not used (" + open.string() +
                                        " is open to other users): the runtime folder is under the home instead"),
            said.end())
      << r.err;
}

// A restart runs the program anew in the same process: it lets go of the lock
// on the way and holds it again, so a later start still finds it.
TEST(SingleInstance, ARestartedWindowIsTheRunningOneAgain) {
  TempHome home;
  const auto env = home.env({{"CORVANE_LOG", "info"}});
  Interactive first(CORVANE_STARTUP_PROBE, {"instance"}, env);
  ASSERT_TRUE(first.wait_line(is_ready, 60s)) << first.err();
  ASSERT_TRUE(first.write_line("restart"));
  ASSERT_TRUE(first.wait_line(is_ready, 60s)) << first.err();

  auto second = run_program(CORVANE_STARTUP_PROBE, {"instance"}, "", env, {}, 60s);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(messages(second.err), std::vector<std::string>{asked_line(first.pid())}) << second.err;
  EXPECT_EQ(first.finish(60s).code, 0);
}

TEST(SingleInstance, TheDriverAndAWindowSideBySideLeaveEachOtherAlone) {
  TempHome home;
  const auto env = home.env({{"CORVANE_LOG", "info"}});
  TempDir driver_root;
  DriverSession driver(CORVANE_DRIVER, driver_root.path, {}, {{"XDG_RUNTIME_DIR", home.dir.string()}});
  const auto url = driver.call("get_overlay_server_url");
  ASSERT_EQ(url["ok"], "http://localhost:9876/overlay") << url;  // the driver holds the overlay port

  Interactive window(CORVANE_STARTUP_PROBE, {"instance"}, env);
  ASSERT_TRUE(window.wait_line(is_ready, 60s)) << window.err();
  // The window's overlay server gave up the port to the driver, and ended nothing.
  ASSERT_TRUE(logs(window, "Failed to start overlay server after retry: ", 60s)) << window.err();
  EXPECT_NE(window.err().find("] Held by 'corvane-driver' (PID "), std::string::npos) << window.err();

  // The driver is not the running window: another start finds the window.
  auto second = run_program(CORVANE_STARTUP_PROBE, {"instance"}, "", env, {}, 60s);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(messages(second.err), std::vector<std::string>{asked_line(window.pid())}) << second.err;

  EXPECT_EQ(driver.call("get_overlay_server_url")["ok"], "http://localhost:9876/overlay");
  auto done = window.finish(60s);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(driver.call("greet", {{"name", "Ada"}})["ok"], "Hello, Ada! Welcome to Vessrin Pro!");
}

std::map<nlohmann::json, nlohmann::json> replies_by_id(const std::string& out, std::vector<nlohmann::json>* events) {
  std::map<nlohmann::json, nlohmann::json> by_id;
  for (const auto& line : lines_of(out)) {
    auto j = nlohmann::json::parse(line);
    if (j.contains("event")) {
      if (events) events->push_back(j);
      continue;
    }
    EXPECT_TRUE(by_id.emplace(j["id"], j).second) << "two replies for " << j["id"];
  }
  return by_id;
}

TEST(Driver, RoundTripsAndExitsAtEndOfInput) {
  TempHome home;
  std::string input =
      R"({"id":1,"cmd":"greet","args":{"name":"Ada"}})" "\n"
      R"({"id":"two","cmd":"Greet","args":{"name":"Ada"}})" "\n"
      R"({"id":3,"cmd":"greet","args":{"name":7}})" "\n"
      R"({"id":4,"cmd":"get_action_history","args":{"limit":"x"}})" "\n"
      R"({"id":5,"cmd":"get_action_history"})" "\n"
      R"({"id":[6],"cmd":"stop_auto_raid_scheduler","args":{}})" "\n"
      R"({"id":7,"cmd":"plugin:event|emit","args":{"event":"hello","payload":{"a":1}}})" "\n";
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env());
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<nlohmann::json> events;
  auto replies = replies_by_id(r.out, &events);
  EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"event", "hello"}, {"payload", {{"a", 1}}}}}));
  EXPECT_EQ(replies[7]["ok"], nullptr);
  EXPECT_EQ(replies[1], (nlohmann::json{{"id", 1}, {"ok", "Hello, Ada! Welcome to Vessrin Pro!"}}));
  EXPECT_EQ(replies["two"], (nlohmann::json{{"id", "two"}, {"err", "Command Greet not found"}}));
  EXPECT_TRUE(replies[3]["err"].get<std::string>().starts_with(
      "invalid args `name` for command `greet`: invalid type: integer `7`"));
  EXPECT_EQ(replies[nlohmann::json::array({6})]["ok"], nullptr);
  if (replies[5].contains("err") && replies[5]["err"] == "Command get_action_history not found")
    GTEST_SKIP() << "no async command module is built yet";
  EXPECT_TRUE(replies[4]["err"].get<std::string>().starts_with(
      "invalid args `limit` for command `get_action_history`: invalid type: string \"x\""));
  EXPECT_TRUE(replies[5]["ok"].is_array()) << replies[5];
}

// Requests piped and the input closed while the window's song lookup does not
// end, by yt-dlp (a child that never answers) or by oEmbed (yt-dlp missing, a
// service that answers late): every other reply still comes, a slow one
// included (a silent bridge, given up after its own 5 s), and the lookup is
// not waited for either way.
TEST(Driver, AClosedInputAnswersEveryRequestButTheSongLookup) {
  using namespace std::chrono_literals;
  for (const bool by_child : {true, false}) {
    SCOPED_TRACE(by_child ? "yt-dlp" : "oEmbed");
    TempHome home;
    const auto bin = home.dir / "bin";
    std::filesystem::create_directories(bin);
    if (by_child) {
      std::ofstream(bin / "yt-dlp") << "#!/bin/sh\nexec sleep 120\n";
      std::filesystem::permissions(bin / "yt-dlp", std::filesystem::perms::owner_all);
    }
    fakes::FakeYouTubeOEmbed oembed;
    oembed.set_head_delay(60s);
    fakes::HueBridge bridge;
    bridge.set_silent(true);
    std::string input =
        R"({"id":1,"cmd":"add_song_to_queue","args":{"url":"https://youtu.be/dQw4w9WgXcQ","requestedBy":"Amy"}})" "\n";
    input += nlohmann::json{{"id", 2}, {"cmd", "hue_link_bridge"}, {"args", {{"bridgeIp", bridge.address()}}}}.dump() + "\n";
    for (int id = 3; id < 50; ++id) input += fmt::format(R"({{"id":{},"cmd":"greet","args":{{"name":"Ada"}}}})" "\n", id);
    const auto r = run_program(CORVANE_DRIVER, {"--endpoint", "youtube_oembed=" + oembed.url()}, input,
                               home.env({{"PATH", bin.string() + ":/usr/bin:/bin"}}), {"CORVANE_LOG"},
                               9s);  // the lookup would take 10 s or 120 s
    bridge.set_silent(false);
    EXPECT_EQ(r.code, 0) << r.err;
    auto replies = replies_by_id(r.out, nullptr);
    // The bridge's own time-out, not the exit's end of the request.
    const std::string bridge_err = replies[2].value("err", "");
    EXPECT_TRUE(bridge_err.starts_with("Link request failed") && bridge_err.find("exiting") == std::string::npos)
        << replies[2];
    for (int id = 3; id < 50; ++id) EXPECT_TRUE(replies[id].contains("ok")) << id << ": " << replies[id];
    EXPECT_FALSE(replies[1].contains("ok")) << replies[1];
  }
}

TEST(Driver, ASaveOnAFullDiskKeepsTheOldFileAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  TempHome home;
  const std::string first = R"({"id":1,"cmd":"save_timers","args":{"timers":[{"name":"T","type":"timer","duration":1}]}})";
  const std::string second = R"({"id":3,"cmd":"load_timers"})";
  // HOME on a 128 KiB tmpfs in a mount namespace of its own, then three runs
  // of the driver: a small document saved, one of 300 KiB refused, and a read
  // of what is left on disk.
  auto r = run_program("/usr/bin/unshare",
                       {"-m", "sh", "-c",
                        "mount -t tmpfs -o size=128k tmpfs \"$HOME\" || exit 99; "
                        "big=$(head -c 307200 /dev/zero | tr '\\0' x); "
                        "printf '%s\\n' \"$1\" | \"$0\" && "
                        "printf '{\"id\":2,\"cmd\":\"save_timers\",\"args\":{\"timers\":[{\"name\":\"T\",\"type\":\"timer\",\"duration\":1,\"n\":\"%s\"}]}}\\n' \"$big\" "
                        "| \"$0\" && printf '%s\\n' \"$2\" | \"$0\"",
                        CORVANE_DRIVER, first, second},
                       "", home.env({{"CORVANE_LOG", "warn"}, {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}));
  if (r.code == 99) GTEST_SKIP() << "no tmpfs here: " << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  auto replies = replies_by_id(r.out, nullptr);
  EXPECT_EQ(replies[1]["ok"], nullptr) << r.out;
  EXPECT_EQ(replies[2]["err"], "Failed to write timers file: No space left on device") << r.out;
  EXPECT_EQ(replies[3]["ok"], nlohmann::json::parse(R"([{"name":"T","type":"timer","duration":1}])")) << r.out;
  // The reply says it: storage adds no line of its own, even under the warning filter.
  EXPECT_EQ(r.err.find("Could not write"), std::string::npos) << r.err;
}

// A termination signal (a session's logout) ends the driver the ordinary
// way: a save handed over to a slow disk is still written.
TEST(Driver, ATerminationSignalStillWritesTheQueuedSaves) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempHome home;
    {
      Child driver(CORVANE_DRIVER, home.env({{"CORVANE_LOG", "warn"}}), {}, {"--slow-disk", "1500"});
      ASSERT_TRUE(driver.write_line(R"({"id":1,"cmd":"start_chess_game"})"));
      nlohmann::json reply;  // answered before its save is on disk
      while (!reply.contains("id")) {
        const auto line = driver.read_line(std::chrono::seconds(30));
        ASSERT_FALSE(line.empty()) << "no reply";
        reply = nlohmann::json::parse(line, nullptr, false);
        if (!reply.is_object()) reply = nlohmann::json::object();
      }
      ASSERT_TRUE(reply.contains("ok")) << reply;
      ASSERT_EQ(::kill(driver.pid(), signal), 0);
      while (!driver.read_line_until_end().empty()) {
      }  // until it ends
    }
    std::ifstream in(home.dir / ".corvane" / "chess_game_state.json");
    auto saved = nlohmann::json::parse(in, nullptr, false);
    // A disk that refused the save leaves no file; the driver's log above names the error.
    ASSERT_TRUE(saved.is_object()) << "no readable chess_game_state.json";
    EXPECT_EQ(saved.value("status", ""), "InProgress") << saved;
  }
}

// Gone, or a zombie its new parent has not reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z");
}

// A redemption being spoken when the app exits (closed, or on SIGTERM): the
// synthesizer it started, and what that started in turn, end with the app,
// and the exit is orderly.
TEST(Startup, AnExitWhileARedemptionIsSpokenLeavesNoChildProcess) {
  using namespace std::chrono_literals;
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "closed");
    TempHome home;
    // A synthesizer that speaks for two minutes, through a helper of its own.
    const auto bin = home.dir / "bin";
    std::filesystem::create_directories(bin);
    const auto pids = home.dir / "synth.pids";
    {
      std::ofstream script(bin / "espeak-ng");
      script << "#!/bin/sh\nsleep 120 &\necho \"$$ $!\" > '" << pids.string() << ".tmp'\nmv '" << pids.string()
             << ".tmp' '" << pids.string() << "'\nwait\n";
    }
    std::filesystem::permissions(bin / "espeak-ng", std::filesystem::perms::owner_all);
    Interactive p(CORVANE_STARTUP_PROBE, {"speaking"},
                  home.env({{"CORVANE_LOG", "info"}, {"PATH", bin.string() + ":" + std::getenv("PATH")}}));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids); }));
    pid_t synth = 0, helper = 0;
    std::ifstream(pids) >> synth >> helper;
    ASSERT_GT(synth, 0);
    ASSERT_GT(helper, 0);
    if (by_signal) ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
    else ASSERT_TRUE(p.write_line("exit"));
    const auto r = p.finish(30s);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("did not stop within"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(fmt::format("🛑 Ended at exit: espeak-ng (PID {})", synth)), std::string::npos) << r.err;
    EXPECT_TRUE(eventually([&] { return process_gone(synth) && process_gone(helper); }))
        << "the synthesizer outlived the app";
    for (pid_t left : {synth, helper})
      if (!process_gone(left)) ::kill(left, SIGKILL);
  }
}

// A driver killed outright (SIGKILL: no exit steps run) while a song lookup
// runs: the lookup ends with it, not reparented to run on by itself.
TEST(Driver, AKilledDriverLeavesNoSongLookupRunning) {
  TempHome home;
  const auto bin = home.dir / "bin";
  std::filesystem::create_directories(bin);
  const auto pid_file = home.dir / "lookup.pid";
  {
    std::ofstream script(bin / "yt-dlp");
    script << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\nmv '" << pid_file.string() << ".tmp' '"
           << pid_file.string() << "'\nexec sleep 120\n";
  }
  std::filesystem::permissions(bin / "yt-dlp", std::filesystem::perms::owner_all);
  Child driver(CORVANE_DRIVER, home.env({{"PATH", bin.string() + ":" + std::getenv("PATH")}}));
  ASSERT_TRUE(driver.write_line(
      R"({"id":1,"cmd":"add_song_to_queue","args":{"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","requestedBy":"amy"}})"));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  pid_t lookup = 0;
  std::ifstream(pid_file) >> lookup;
  ASSERT_GT(lookup, 0);
  ASSERT_EQ(::kill(driver.pid(), SIGKILL), 0);
  while (!driver.read_line_until_end().empty()) {
  }  // until it ends
  const bool ended = eventually([&] { return process_gone(lookup); });
  if (!ended) ::kill(lookup, SIGKILL);
  EXPECT_TRUE(ended) << "the lookup outlived the driver";
}

// One reply or event line of the protocol, or nothing for any other line.
std::optional<nlohmann::json> protocol_line(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || j.size() != 2) return std::nullopt;
  if (j.contains("event") && j.contains("payload") && j["event"].is_string()) return j;
  if (j.contains("id") && (j.contains("ok") || j.contains("err"))) return j;
  return std::nullopt;
}

TEST(Driver, AnswersEveryIdOnceWhenThousandsAreSentWithoutWaiting) {
  TempHome home;
  struct Kind {
    const char* call;
    bool ok;
  };
  const Kind kinds[] = {
      {R"("cmd":"greet","args":{"name":"Ada"})", true},
      {R"("cmd":"greet","args":{"name":7})", false},
      {R"("cmd":"no_such_command")", false},
      {R"("cmd":"get_action_history","args":{"limit":3})", true},
      {R"("cmd":"get_action_history","args":{"limit":"x"})", false},
      {R"("cmd":"get_obs_status")", true},
      {R"("cmd":"get_scenes")", false},  // no OBS connection
      {R"("cmd":"plugin:event|emit","args":{"event":"load","payload":1})", true},
  };
  constexpr int count = 2000;
  std::string input;
  for (int i = 0; i < count; ++i) input += fmt::format("{{\"id\":{},{}}}\n", i, kinds[i % std::size(kinds)].call);
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env(), {}, std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<int, nlohmann::json> replies;
  int events = 0;
  for (const auto& line : lines_of(r.out)) {
    auto j = protocol_line(line);
    ASSERT_TRUE(j) << "not a protocol line: " << line;
    if (j->contains("event")) {
      ++events;
      continue;
    }
    ASSERT_TRUE((*j)["id"].is_number_integer()) << line;
    EXPECT_TRUE(replies.emplace((*j)["id"].get<int>(), *j).second) << "two replies for " << line;
  }
  ASSERT_EQ(replies.size(), std::size_t(count));
  EXPECT_EQ(events, count / int(std::size(kinds)));
  for (const auto& [id, reply] : replies)
    EXPECT_EQ(reply.contains("ok"), kinds[id % std::size(kinds)].ok) << kinds[id % std::size(kinds)].call << " " << reply;
}

TEST(Driver, RefusesArgumentsNestedDeeperThan128Levels) {
  TempHome home;
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The args object is the first level.
  std::string input = R"({"id":1,"cmd":"greet","args":{"name":)" + nested(127) + "}}\n" +
                      R"({"id":2,"cmd":"greet","args":{"name":)" + nested(128) + "}}\n" +
                      R"({"id":3,"cmd":"greet","args":)" + nested(1'000'000) + "}\n" +
                      R"({"id":4,"cmd":"greet","args":{"name":"Ada"}})" "\n";
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env(), {}, std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  auto replies = replies_by_id(r.out, nullptr);
  EXPECT_TRUE(replies[1]["err"].get<std::string>().starts_with("invalid args `name` for command `greet`: invalid type: sequence"))
      << replies[1];
  const nlohmann::json too_deep = "invoke arguments nest deeper than 128 levels";
  EXPECT_EQ(replies[2]["err"], too_deep);
  EXPECT_EQ(replies[3]["err"], too_deep);
  EXPECT_EQ(replies[4]["ok"], "Hello, Ada! Welcome to Vessrin Pro!");
}

// Half of a character (a surrogate escape not in a pair) can reach a JSON line
// from a JavaScript string; no text can store it. The reply keeps its id and
// refuses it, and a pair, an escaped backslash before "ud800" and a line
// after are read as ever.
TEST(Driver, ALoneSurrogateIsRefusedUnderItsOwnId) {
  TempHome home;
  const std::string input = R"({"id":1,"cmd":"greet","args":{"name":"A\ud800"}})" "\n"
                            R"({"id":2,"cmd":"greet","args":{"name":"\udc00B"}})" "\n"
                            R"({"id":3,"cmd":"greet","args":{"name":"\ud800\ud800\udc00"}})" "\n"
                            R"({"id":4,"cmd":"greet","args":{"name":"\ud83d\ude00"}})" "\n"
                            R"({"id":5,"cmd":"greet","args":{"name":"\\ud800"}})" "\n";
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env());
  EXPECT_EQ(r.code, 0) << r.err;
  auto replies = replies_by_id(r.out, nullptr);
  const nlohmann::json refused = "invoke arguments hold half of a character (a lone surrogate such as \\ud800): the text is refused";
  for (int id : {1, 2, 3}) EXPECT_EQ(replies[id]["err"], refused) << id << " " << replies[id];
  EXPECT_EQ(replies[4]["ok"], "Hello, \U0001F600! Welcome to Vessrin Pro!");
  EXPECT_EQ(replies[5]["ok"], "Hello, \\ud800! Welcome to Vessrin Pro!");
}

// Bytes that are no UTF-8 text (a stray byte, an overlong or cut-off sequence,
// a surrogate written as UTF-8) can reach a driver line from a pipe; the reply
// keeps its id and refuses the text, and the line after is read as ever.
TEST(Driver, BytesThatAreNotUtf8AreRefusedUnderTheLinesOwnId) {
  TempHome home;
  std::string input;
  const std::vector<std::string> broken{"\xff", "\xc0\x80", "\xed\xa0\x80", "A\xe2\x82", "\xf4\x90\x80\x80"};
  for (std::size_t i = 0; i < broken.size(); ++i)
    input += fmt::format(R"({{"id":{},"cmd":"greet","args":{{"name":"{}"}}}})", i + 1, broken[i]) + "\n";
  input += "{\"id\":9,\"cmd\":\"greet\",\"args\":{\"name\":\"\xc3\xa9\"}}\n";
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env());
  EXPECT_EQ(r.code, 0) << r.err;
  auto replies = replies_by_id(r.out, nullptr);
  const nlohmann::json refused = "invoke arguments hold bytes that are not UTF-8 text: the text is refused";
  for (std::size_t i = 0; i < broken.size(); ++i)
    EXPECT_EQ(replies[static_cast<int>(i) + 1]["err"], refused) << i + 1 << " " << replies[static_cast<int>(i) + 1];
  EXPECT_EQ(replies[9]["ok"], "Hello, \xc3\xa9! Welcome to Vessrin Pro!");
}

// A number past what a double holds (1e309) makes the JSON reader refuse the
// whole line; the reply keeps its id and refuses the number, and the same text
// inside a string, or a number too small for a double, is read as ever.
TEST(Driver, ANumberPastAnyRangeIsRefusedUnderTheLinesOwnId) {
  TempHome home;
  const std::string input = R"({"id":1,"cmd":"greet","args":{"name":1e309}})" "\n"
                            R"({"id":2,"cmd":"greet","args":{"name":"x","n":[-1E+400]}})" "\n"
                            R"({"id":3,"cmd":"greet","args":{"name":"1e309"}})" "\n"
                            R"({"id":4,"cmd":"greet","args":{"name":"y","n":[1e-400, -2.5e+1]}})" "\n";
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env());
  EXPECT_EQ(r.code, 0) << r.err;
  auto replies = replies_by_id(r.out, nullptr);
  const nlohmann::json refused = "invoke arguments hold a number too large for any value (such as 1e309): it is refused";
  for (int id : {1, 2}) EXPECT_EQ(replies[id]["err"], refused) << id << " " << replies[id];
  EXPECT_EQ(replies[3]["ok"], "Hello, 1e309! Welcome to Vessrin Pro!");
  EXPECT_EQ(replies[4]["ok"], "Hello, y! Welcome to Vessrin Pro!");  // too small is 0, and in range is read
}

// The reply line as written, not as parsed: a record keeps its declaration
// order (streaming before recording), which a sorting value would lose.
TEST(Driver, ARecordReplyKeepsItsDeclarationOrderInTheRawText) {
  TempHome home;
  auto r = run_program(CORVANE_DRIVER, {}, R"({"id":1,"cmd":"get_obs_status"})" "\n", home.env());
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> replies;
  for (const auto& line : lines_of(r.out))
    if (protocol_line(line)) replies.push_back(line);
  EXPECT_EQ(replies, std::vector<std::string>{
                         R"({"id":1,"ok":{"connected":false,"host":"localhost","port":4455,"streaming":false,"recording":false}})"});
}

// The parsed arguments keep only the last copy of a repeated key; the
// decoding still sees both where the argument's type forbids a repeat.
TEST(Driver, AKeyGivenTwiceFailsWhereItsArgumentForbidsIt) {
  TempHome home;
  const std::string chat = R"("show_timestamps":true,"show_badges":true,"font_size":14,"max_messages":50,)"
                           R"("overlay_theme":"dark","overlay_opacity":0.9)";
  struct Case {
    std::string call;
    nlohmann::json reply;
  } cases[] = {
      {R"("cmd":"greet","args":{"name":"Ada","name":"Bo"})",
       {{"err", "invalid args `name` for command `greet`: duplicate field `name`"}}},
      {R"("cmd":"greet","args":{"name":"Ada","x":1,"x":2})", {{"ok", "Hello, Ada! Welcome to Vessrin Pro!"}}},
      {R"("cmd":"save_chat_settings","args":{"settings":{)" + chat + R"(,"show_badges":false}})",
       {{"err", "invalid args `settings` for command `save_chat_settings`: duplicate field `show_badges`"}}},
      {R"("cmd":"save_chat_settings","args":{"settings":{)" + chat + R"(,"extra":1,"extra":2}})", {{"ok", nullptr}}},
      // A timer's fields the rules do not read are kept as parsed: the last copy.
      {R"("cmd":"save_timers","args":{"timers":[{"name":"T","type":"timer","duration":0,"a":1,"a":2}]})", {{"ok", nullptr}}},
      {R"("cmd":"load_timers")", {{"ok", nlohmann::json::parse(R"([{"a":2,"duration":0,"name":"T","type":"timer"}])")}}},
  };
  std::string input;
  for (std::size_t i = 0; i < std::size(cases); ++i) input += fmt::format("{{\"id\":{},{}}}\n", i, cases[i].call);
  auto r = run_program(CORVANE_DRIVER, {}, input, home.env());
  EXPECT_EQ(r.code, 0) << r.err;
  auto replies = replies_by_id(r.out, nullptr);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto want = cases[i].reply;
    want["id"] = i;
    EXPECT_EQ(replies[i], want) << cases[i].call;
  }
}

TEST(Driver, RefusesOptionsItDoesNotKnow) {
  TempHome home;
  EXPECT_EQ(run_program(CORVANE_DRIVER, {"--verbose"}, "", home.env()).code, 2);
  EXPECT_EQ(run_program(CORVANE_DRIVER, {"--endpoint", "nonsense"}, "", home.env()).code, 2);
  auto ok = run_program(CORVANE_DRIVER, {"--endpoint", "helix=http://127.0.0.1:1"}, "", home.env());
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
}

// Browsers try [::1] first for "localhost": a program holding that side of a
// server's port would serve its pages, so a taken [::1] side is a taken port.
TEST(Driver, APortWhoseIpv6LoopbackSideIsHeldIsSaidByTheAddressCommands) {
  std::vector<std::unique_ptr<HeldPort>> held;
  for (std::uint16_t port : {9876, 9877, 9878}) {
    held.push_back(std::make_unique<HeldPort>(HeldPort::Side::v6, port));
    if (held.back()->port() == 0) GTEST_SKIP() << "no IPv6 loopback in this network";
  }
  TempDir root;
  DriverSession driver(CORVANE_DRIVER, root.path);
  auto net_text = [](const char* server, int port) {
    return fmt::format("The {} is not running: port {} could not be taken (Address already in use). Another "
                       "program may be using it; close that program, then try again.",
                       server, port);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get_overlay_server_url", net_text("overlay server", 9876)},
      {"get_chat_overlay_url", net_text("overlay server", 9876)},
      {"get_watch_overlay_url", net_text("watch server", 9877)},
      {"get_mouse_tracker_url", net_text("mouse tracker server", 9878)},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(driver.call(command)["err"], text) << command;
}

}  // namespace
}  // namespace corvane::testing
