// The mouse tracker: crop and transforms, cursor sampling, the loop and its
// restore against the fake OBS, and the cursor server over raw HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "app/late_hooks.hpp"
#include "commands/mouse_tracker/mouse_tracker.hpp"
#include "dispatch/dispatcher.hpp"
#include "invoke_helpers.hpp"
#include "commands/obs/obs_connection.hpp"
#include "fakes/obs_server.hpp"
#include "http_client.hpp"
#include "log_lines.hpp"
#include "net/local_server.hpp"
#include "run_async.hpp"
#include "support/eventually.hpp"
#include "support/held_port.hpp"
#include "support/temp_home.hpp"

using namespace corvane;
using namespace corvane::mouse_tracker;
using namespace std::chrono_literals;
using corvane::fakes::ObsReply;
using corvane::fakes::ObsServer;
using corvane::test::run_async;
using fw::platform::FakeCursor;
using fw::platform::Monitor;

namespace {

// Log target whose lines the Tracking fixture collects and counts.
constexpr const char* kTarget = "corvane_pro_lib::commands::mouse_tracker";
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

using corvane::testing::eventually;

// A crop lists left, top, right and bottom, each the number of source pixels cut from that side.
// The visible window is the source size divided by the zoom.
TEST(Crop, Table) {
  struct Case {
    Point at;
    std::int32_t w, h;
    float zoom;
    Crop crop;
  };
  // First row: the window is 1920/2 = 960 wide, so left is 960 - 480 = 480 and right is 1920 - 480
  // - 960 = 480. At (0, 0) left would be -480; it is held at 0 and the whole 960 goes to the
  // right. At zoom 0.5 the window is 3840 wide and left becomes 1920 - 3840 = -1920, which leaves
  // 0 on the right. At zoom 0 the 1921 matches 1920 - kMin - kMax.
  const Case cases[] = {
      {{960, 540}, 1920, 1080, 2.0f, {480, 270, 480, 270}},
      {{0, 0}, 1920, 1080, 2.0f, {0, 0, 960, 540}},
      {{1919, 1079}, 1920, 1080, 2.0f, {960, 540, 0, 0}},
      {{100, 1000}, 1920, 1080, 2.0f, {0, 540, 960, 0}},
      {{300, 200}, 640, 480, 2.0f, {140, 80, 180, 160}},
      {{500, 300}, 1920, 1080, 1.0f, {0, 0, 0, 0}},
      {{1919, 0}, 1920, 1080, 1.0f, {0, 0, 0, 0}},
      // Below 1 the window is larger than the source: negative crops are sent as they are.
      {{960, 540}, 1920, 1080, 0.5f, {-1920, -1080, 0, 0}},
      // Zero: an infinite window, held to the 32-bit limits instead of undefined conversions.
      {{960, 540}, 1920, 1080, 0.0f, {kMin, kMin, 1921, 1081}},
      {{0.5, -0.5}, 1920, 1080, 2.0f, {0, 0, 960, 540}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compute_crop(c.at, c.w, c.h, c.zoom), c.crop) << c.at.x << "," << c.at.y << " zoom " << c.zoom;
}

// Fractions are cut towards zero, NaN becomes 0, and values beyond either end stop at that end. A
// plain cast of such values would be undefined behaviour.
TEST(Crop, SaturatingConversion) {
  const std::pair<double, std::int32_t> cases[] = {
      {1.9, 1}, {-1.9, -1}, {0.0, 0}, {std::nan(""), 0}, {1e300, kMax}, {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax}, {-std::numeric_limits<double>::infinity(), kMin},
      {2147483647.5, kMax}, {-2147483648.9, kMin},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(saturating_i32(value), expected) << value;
}

// Each case gives the saved transform, or none, and the position, bounds and alignment that
// tracking must derive from it.
TEST(Transforms, TrackingTransformVariants) {
  MouseTrackerSettings settings;
  // A size other than the default 1920x1080 makes it visible when the bounds come from the
  // settings.
  settings.screen_width = 1280;
  settings.screen_height = 720;
  const Crop crop{1, 2, 3, 4};
  struct Case {
    std::optional<json> saved;
    double x, y, bw, bh;
    std::int64_t alignment;
  };
  // Width and height fall back separately: with boundsWidth 0.0, no width and height 360, the
  // result is 1280 from the settings by 360 from the item. A member of the wrong type counts as
  // absent, so the text "10" gives position 0. An alignment that is fractional or too large for a
  // signed 64-bit integer gives 5.
  const Case cases[] = {
      {std::nullopt, 0, 0, 1280, 720, 5},
      {json{{"positionX", 10}, {"positionY", 20.5}, {"alignment", 9}, {"boundsWidth", 800}, {"boundsHeight", 600}},
       10, 20.5, 800, 600, 9},
      // No bounds: the item's size; no size either: the settings.
      {json{{"boundsWidth", 0}, {"boundsHeight", 0}, {"width", 640}, {"height", 360}}, 0, 0, 640, 360, 5},
      {json{{"boundsWidth", 0.0}, {"height", 360}}, 0, 0, 1280, 360, 5},
      {json{{"positionX", "10"}, {"alignment", 1.5}}, 0, 0, 1280, 720, 5},
      {json{{"alignment", std::numeric_limits<std::uint64_t>::max()}}, 0, 0, 1280, 720, 5},
  };
  for (const auto& c : cases) {
    const json t = tracking_transform(c.saved, settings, crop);
    // The whole object is compared, so an extra member in the result fails the test as surely as a
    // missing one.
    const json expected = {{"positionX", c.x},        {"positionY", c.y},      {"scaleX", 1.0},
                           {"scaleY", 1.0},           {"boundsType", "OBS_BOUNDS_SCALE_INNER"},
                           {"boundsAlignment", 0},    {"alignment", c.alignment},
                           {"boundsWidth", c.bw},     {"boundsHeight", c.bh},  {"cropLeft", 1},
                           {"cropTop", 2},            {"cropRight", 3},        {"cropBottom", 4}};
    EXPECT_EQ(t, expected) << (c.saved ? c.saved->dump() : "none");
    // nlohmann::json treats 10 and 10.0 as equal, so the comparison above cannot tell whether an
    // integer position was turned into a float. The type is checked separately.
    EXPECT_TRUE(t["positionX"].is_number_float());
    EXPECT_TRUE(t["boundsWidth"].is_number_float());
  }
}

// The saved answer mixes settable members with sizes that merely describe the item; the sizes must
// not be sent back.
TEST(Transforms, RestoreKeepsTheTransformMembersOnly) {
  const json saved = {{"positionX", 5},        {"positionY", 6},       {"rotation", 90},     {"scaleX", 0.5},
                      {"scaleY", 0.5},         {"alignment", 5},       {"boundsType", "OBS_BOUNDS_NONE"},
                      {"boundsAlignment", 0},  {"boundsWidth", 0},     {"boundsHeight", 0.5}, {"cropLeft", 1},
                      {"cropRight", 2},        {"cropTop", 3},         {"cropBottom", 4},    {"cropToBounds", false},
                      {"width", 960},          {"height", 540},        {"sourceWidth", 1920}, {"sourceHeight", 1080}};
  json expected = saved;
  for (const char* gone : {"width", "height", "sourceWidth", "sourceHeight"}) expected.erase(gone);
  // Bounds below 1 are raised to 1.0, here from 0 and from 0.5. Without this the restore would
  // send back the 0 that an item without bounds reports.
  expected["boundsWidth"] = 1.0;
  expected["boundsHeight"] = 1.0;
  EXPECT_EQ(build_restore_transform(saved), expected);
  // A bound that is already large enough stays 300, one that is not a number becomes 1.0, and
  // members absent from the saved transform are not added.
  EXPECT_EQ(build_restore_transform(json{{"boundsWidth", 300}, {"boundsHeight", "x"}}),
            (json{{"boundsWidth", 300}, {"boundsHeight", 1.0}}));
}

// Each step moves the point by a fixed share of the distance left: from 0 towards 100 at 0.15 it
// gains 15, then 0.15 of the remaining 85, which is 12.75.
TEST(Smoothing, FollowSpeedIsThe32BitValueWidened) {
  MouseTrackerSettings s;
  const Point start{0, 0}, sample{100, 0};
  const Point first = smoothed(start, sample, s), second = smoothed(first, sample, s);
  // The float is widened on purpose. It is slightly more than 0.15, so a double literal here would
  // fail the exact comparisons below.
  const double speed = 0.15f;
  EXPECT_DOUBLE_EQ(first.x, 100 * speed);
  EXPECT_DOUBLE_EQ(second.x - first.x, (100 - first.x) * speed);
  EXPECT_NEAR(first.x, 15, 1e-5);
  EXPECT_NEAR(second.x - first.x, 12.75, 1e-5);
  // Without smoothing the point jumps straight to the sample.
  s.smooth_follow = false;
  EXPECT_DOUBLE_EQ(smoothed(start, sample, s).x, 100);
}

// Gives each test its own home folder and a fake cursor whose position, monitors and readability
// the test sets directly. The tracker's state is global, so it is reset both before and after a
// test.
class WithCursor : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Comes after the temporary home is in place, so settings read from now on come from that
    // folder and not from an earlier test's memory.
    reset_mouse_tracker_for_tests();
    fake = std::make_shared<FakeCursor>();
    set_cursor(fake);
  }
  void TearDown() override {
    // The fake is taken out and the state reset while the temporary home still exists.
    set_cursor(nullptr);
    reset_mouse_tracker_for_tests();
    TempHome::TearDown();
  }
  std::shared_ptr<FakeCursor> fake;
};

TEST_F(WithCursor, SamplesAndDisplayInformation) {
  // A monitor is given by its edges, not its size: the right one runs from x 1920 to 4480, hence
  // the width of 2560 expected below.
  const Monitor primary{7, 0, 0, 1920, 1080, true}, right{8, 1920, 0, 4480, 1440, false};
  fake->screens = std::vector<Monitor>{primary, right};
  fake->at = {2000, 300};
  // Samples are relative to the monitor under the cursor: 2000 - 1920 = 80.
  EXPECT_EQ(sample_cursor_position().x, 80);
  EXPECT_EQ(display_info().dump(),
            R"({"display_id":8,"display_index":0,"height":1440.0,"is_main":false,"origin_x":1920,"origin_y":0,"total_displays":1,"width":2560.0})");
  fake->at = {-50, 2000};  // outside every monitor: the nearest
  EXPECT_EQ(display_info()["display_id"], 7);
  // The position is not held to the monitor's edge: 2000 stays, though the screen ends at 1080.
  EXPECT_EQ(sample_cursor_position().y, 2000 - 0);

  // With the monitor's origin at (0, 0), the relative and the raw coordinates are the same.
  fake->screens = std::vector<Monitor>{{1, 0, 0, 2560, 1440, true}};
  fake->at = {100, 200};
  EXPECT_EQ(mouse_position().dump(),
            R"({"display":{"display_id":1,"display_index":0,"height":1440.0,"is_main":true,"origin_x":0,"origin_y":0,"total_displays":1,"width":2560.0},"x":100.0,"y":200.0})");

  fake->screens = std::nullopt;  // monitors unreadable: raw screen coordinates
  fake->at = {3000, 200};
  EXPECT_EQ(sample_cursor_position().x, 3000);
  EXPECT_EQ(display_info().dump(),
            R"({"display_id":0,"display_index":0,"fallback":true,"height":1080.0,"is_main":true,"origin_x":0,"origin_y":0,"total_displays":1,"width":1920.0})");
  // When even the cursor cannot be read, the sample is the centre of a 1920x1080 screen.
  fake->readable = false;
  EXPECT_EQ(sample_cursor_position().x, 960);
  EXPECT_EQ(sample_cursor_position().y, 540);
}

// Covers the defaults without a file, a save that outlives the memory, and a file that cannot be
// read completely.
TEST_F(WithCursor, SettingsFile) {
  EXPECT_EQ(get_mouse_tracker_settings(), MouseTrackerSettings{});
  EXPECT_EQ(mouse_tracker_settings_json(),
            R"({"zoom_level":2.0,"smooth_follow":true,"follow_speed":0.15,"show_cursor":true,"cursor_size":24,"cursor_color":"#8b5cf6","border_radius":0,"screen_width":1920,"screen_height":1080})");
  MouseTrackerSettings s;
  s.zoom_level = 3.5f;
  s.cursor_color = "#ff0000";  // the page adds an alpha to it: #rrggbb only
  ASSERT_TRUE(save_mouse_tracker_settings(s));
  // Drops the settings held in memory, so the next call has to get them from what was saved.
  reset_mouse_tracker_for_tests();
  EXPECT_EQ(get_mouse_tracker_settings(), s);
  // A file that lacks one key gives all the defaults (written once the handed-over save is done).
  storage::drain_writes();
  { std::ofstream(home_file("mouse_tracker_settings.json")) << R"({"zoom_level":4.0,"smooth_follow":false})"; }
  // Without this reset the settings saved above would still be answered from memory. The file's
  // zoom of 4.0 must not be mixed with defaults for the missing keys.
  reset_mouse_tracker_for_tests();
  EXPECT_EQ(get_mouse_tracker_settings(), MouseTrackerSettings{});
}

// --- Tracking against the fake OBS ---

class Tracking : public WithCursor {
 protected:
  // Steps follow each other without a pause, and the cursor rests in the centre of the screen with
  // smoothing off. Every tracking step on the 1920x1080 source at the default zoom 2 therefore
  // gives the same crop, cropLeft 480.
  void SetUp() override {
    WithCursor::SetUp();
    set_tracker_timings({.step = 0ms});
    fake->screens = std::vector<Monitor>{{1, 0, 0, 1920, 1080, true}};
    fake->at = {960, 540};
    MouseTrackerSettings s;
    s.smooth_follow = false;
    ASSERT_TRUE(save_mouse_tracker_settings(s));
  }
  // Tracking is stopped first, while a connection may still carry the restore, and the connection
  // is closed after that. The result of the stop is dropped because tests without OBS end here
  // too, where a restore can fail.
  void TearDown() override {
    (void)run_async(stop_mouse_tracking());
    run_async(obs::obs_close_connection());
    obs::set_obs_request_timeout(5000ms);
    set_tracker_timings({});
    WithCursor::TearDown();
  }
  void connect() { connect_to(server); }
  // A failed ASSERT leaves just this helper: the test is marked as failed but carries on with its
  // next line.
  void connect_to(const ObsServer& obs) {
    auto c = run_async(obs::obs_open_connection("127.0.0.1", obs.port(), std::nullopt));
    ASSERT_TRUE(c) << c.error();
    (*c)->start_reader([] {});
    // By now the reader is running, so requests sent over the installed connection can get their
    // answers.
    run_async(obs::obs_install_connection(*c));
  }
  // The source size is fixed at 1920x1080, which the expected crop values rely on.
  std::expected<void, std::string> start(const std::string& scene = "Scene", std::int64_t item = 1) {
    return run_async(start_mouse_tracking(scene, item, 1920, 1080));
  }
  std::vector<json> sets() const { return sets_of(server); }
  // Keeps the request data of the transform updates in the order they arrived, so back() is the
  // newest. Tracking steps and restores use the same request type and are told apart by their
  // content.
  static std::vector<json> sets_of(const ObsServer& obs) {
    std::vector<json> out;
    for (const auto& r : obs.requests())
      if (r["requestType"] == "SetSceneItemTransform") out.push_back(r["requestData"]);
    return out;
  }
  std::filesystem::path original_file() const { return home_file("mouse_tracker_original.json"); }

  // Made before the loop starts and gone only after TearDown has ended it: the
  // loop logs on its own thread until then.
  corvane::testing::LogLines log{kTarget};
  ObsServer server;
  // Chosen to take the special paths: boundsWidth 0.0 makes tracking use the width 1920 and the
  // restore send 1.0, while futureKey must reach the file but not the restore request.
  const json original = {{"positionX", 10.0}, {"positionY", 20.0}, {"boundsType", "OBS_BOUNDS_NONE"},
                         {"boundsWidth", 0.0}, {"width", 1920.0},   {"height", 1080.0},
                         {"cropLeft", 0},      {"futureKey", "kept"}};
};

// Follows one session from start to stop: the original is fetched and stored, steps are sent, and
// the stop puts the original back and removes the file.
TEST_F(Tracking, FollowsThenRestores) {
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", original}}));
  connect();
  ASSERT_TRUE(start());
  EXPECT_TRUE(is_mouse_tracking_active());
  // The loop runs on its own thread, so the test waits for steps to arrive instead of expecting
  // them right after the start.
  ASSERT_TRUE(eventually([&] { return sets().size() >= 3; }));
  auto step = sets().back();
  EXPECT_EQ(step["sceneName"], "Scene");
  EXPECT_EQ(step["sceneItemId"], 1);
  // 960 - 1920 / 2 / 2 = 480: the window is 960 wide and centred on the cursor.
  EXPECT_EQ(step["sceneItemTransform"]["cropLeft"], 480);
  EXPECT_EQ(step["sceneItemTransform"]["boundsWidth"], 1920.0);
  EXPECT_EQ(step["sceneItemTransform"]["positionX"], 10.0);
  // While tracking runs, the untouched original is on disk, so a session that ends without a stop
  // can still be undone later.
  auto stored = records::read_text<PersistedOriginal>(slurp(original_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->transform, original);

  // Taken before the stop, so that a higher count afterwards shows that stop waited for the loop
  // to end.
  const auto loops = finished_loops();
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  EXPECT_FALSE(is_mouse_tracking_active());
  EXPECT_GT(finished_loops(), loops);
  const auto all = sets();
  // The restore has to be the last request; a step sent after it would put the crop back.
  EXPECT_EQ(all.back()["sceneItemTransform"], build_restore_transform(original));
  EXPECT_FALSE(on_disk(original_file()));
  EXPECT_EQ(log.count("🖱️ OBS source restored to original state"), 1);

  // A second stop (the view closing) has nothing of its own to undo: the
  // user's crop in OBS stays as it is.
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  EXPECT_EQ(sets().size(), all.size());
  EXPECT_EQ(log.count("No original transform saved"), 0);
}

// With a connection up but no original held, a stop succeeds without touching the user's scene.
TEST_F(Tracking, StopBeforeAnyStartSendsNothing) {
  connect();
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  EXPECT_TRUE(sets().empty());
}

// The file left by the first start wins over a fresh fetch. Otherwise the second start would take
// the tracker's own crop for the original.
TEST_F(Tracking, StartingTwiceOnOneItemRecoversTheFirstOriginal) {
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", original}}));
  connect();
  ASSERT_TRUE(start());
  // From here OBS reports the cropped state, as it would for an item that is already being
  // tracked.
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", {{"cropLeft", 480}}}}));
  ASSERT_TRUE(start());
  EXPECT_EQ(log.count("🖱️ Recovering unrestored original transform from a previous session"), 1);
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  EXPECT_EQ(sets().back()["sceneItemTransform"], build_restore_transform(original));
}

// Only one original is stored at a time, so switching items has to restore the first before the
// second's original replaces it.
TEST_F(Tracking, AStartOnAnotherItemRestoresTheFirst) {
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", original}}));
  connect();
  ASSERT_TRUE(start("Scene", 1));
  // Makes sure the first item has really been changed before the switch.
  ASSERT_TRUE(eventually([&] { return !sets().empty(); }));
  ASSERT_TRUE(start("Scene", 2));
  // Among the requests, the first item's restore comes before any step on the second.
  bool restored = false;
  for (const auto& r : sets()) {
    if (r["sceneItemId"] == 1 && r["sceneItemTransform"] == build_restore_transform(original)) restored = true;
    if (r["sceneItemId"] == 2) { EXPECT_TRUE(restored); }
  }
  EXPECT_TRUE(restored);
  // The file now describes the second item, so the next stop restores that one.
  auto stored = records::read_text<PersistedOriginal>(slurp(original_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->scene_item_id, 2u);
}

TEST_F(Tracking, ARefusedRestoreKeepsTheOriginal) {
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", original}}));
  // Steps and restores share this request type, so both are refused from here on.
  server.reply("SetSceneItemTransform", ObsReply::fail(600, "No scene items were found"));
  connect();
  ASSERT_TRUE(start());
  // A refused step is a failure, logged with OBS's text.
  ASSERT_TRUE(eventually([&] { return log.count("Failed to update OBS transform (1 consecutive): OBS error (600)") == 1; }));
  // Unlike a failed step, which is just logged, a failed restore is returned to the caller with
  // the text from OBS.
  auto stopped = run_async(stop_mouse_tracking());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Could not restore the source's original transform: OBS error (600): No scene items were found");
  // The file must stay: it holds what a later stop needs to try the restore again.
  EXPECT_TRUE(on_disk(original_file()));
  // Once OBS accepts, a later stop still puts the original back.
  server.reply("SetSceneItemTransform", ObsReply::ok());
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  EXPECT_EQ(sets().back()["sceneItemTransform"], build_restore_transform(original));
  EXPECT_FALSE(on_disk(original_file()));
}

// Failures in a row are logged at the 1st, 301st and 601st, so a lost connection does not fill the
// log at the rate of the steps.
TEST_F(Tracking, FailureLinesWithoutObs) {
  ASSERT_TRUE(start());  // not connected: the fetch fails, the loop starts all the same
  EXPECT_EQ(log.count("🖱️ Could not fetch original transform: OBS is not connected"), 1);
  // Waiting for the 601st failure takes that many steps, hence the long limit. By then the lines
  // for 1 and 301 must have been written.
  ASSERT_TRUE(eventually([&] { return log.count("(601 consecutive): OBS is not connected") == 1; }, 20s));
  EXPECT_EQ(log.count("Failed to update OBS transform (1 consecutive): OBS is not connected"), 1);
  EXPECT_EQ(log.count("Failed to update OBS transform (301 consecutive): OBS is not connected"), 1);
  // The opening bracket is part of the text, so a count such as 302 cannot match by its last
  // digit.
  EXPECT_EQ(log.count("Failed to update OBS transform (2 consecutive)"), 0);
  // Nothing was fetched, so there is no original to store.
  EXPECT_FALSE(on_disk(original_file()));
}

// A stop that arrives while a step is waiting for OBS must let that step finish before it
// restores, or the late step could undo the restore.
TEST_F(Tracking, AnAnswerHeldBackDuringStopIsTheLastStep) {
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", original}}));
  connect();
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return !sets().empty(); }));
  ObsReply slow = ObsReply::ok();
  // Long enough for the stop below to arrive while an answer is still outstanding.
  slow.delay = 300ms;
  server.reply("SetSceneItemTransform", slow);
  ASSERT_TRUE(eventually([&] { return sets().size() >= 3; }));  // a step now waits on its answer
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  const auto after_stop = sets();
  EXPECT_EQ(after_stop.back()["sceneItemTransform"], build_restore_transform(original));
  // The loop has ended, so nothing can follow the restore.
  EXPECT_FALSE(is_mouse_tracking_active());
  const auto loops = finished_loops();
  EXPECT_GE(loops, 1u);
  EXPECT_EQ(sets().size(), after_stop.size());
}

// The loop runs on the executor of the connection it started with; a
// connection that replaces that one gets the next steps and the restore.
TEST_F(Tracking, AReplacingConnectionTakesOverTheSteps) {
  // Just the first server is given a transform to report. The second one receives steps and the
  // restore, so the original it gets back must come from the tracker.
  server.reply("GetSceneItemTransform", ObsReply::ok({{"sceneItemTransform", original}}));
  connect();
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return !sets().empty(); }));
  ObsServer second;
  connect_to(second);
  // These steps arrive without another start: the running loop picks up the current connection for
  // its requests.
  ASSERT_TRUE(eventually([&] { return sets_of(second).size() >= 3; }));
  EXPECT_EQ(sets_of(second).back()["sceneItemTransform"]["cropLeft"], 480);
  // The step costs count the steps made and the time spent on requests; both must have grown by
  // now.
  const auto costs = tracker_step_costs();
  EXPECT_GE(costs.steps, 3u);
  EXPECT_GT(costs.request.count(), 0);
  // Stopped inside the test, because the second server is a local object and is gone before
  // TearDown runs.
  ASSERT_TRUE(run_async(stop_mouse_tracking()));
  EXPECT_EQ(sets_of(second).back()["sceneItemTransform"], build_restore_transform(original));
}

// Uses the plain cursor fixture, since the server is not supposed to come up here. The holder
// keeps the port taken until the test ends.
TEST_F(WithCursor, ATakenPortGivesNoAddressButSaysWhy) {
  corvane::testing::HeldPort holder;
  ASSERT_NE(holder.port(), 0);
  net::set_local_port("mouse_tracker", holder.port());
  auto refused = get_mouse_tracker_url();
  ASSERT_FALSE(refused);
  // Just the beginning is compared, which leaves the rest of the message free to change.
  EXPECT_TRUE(refused.error().starts_with("The mouse tracker server is not running: port " +
                                          std::to_string(holder.port()) + " could not be taken (Address already in use)."))
      << refused.error();
  // Port 0 stands for a server that is not running.
  EXPECT_EQ(mouse_tracker_server_running_port(), 0);
}

// --- The cursor server ---

class TrackerServer : public WithCursor {
 protected:
  // Port 0 lets the system pick a free port, so the tests do not depend on a fixed one. Asking for
  // the address is what starts the server, and the address still shows the configured 0, so the
  // real port is read once the server reports it.
  void SetUp() override {
    WithCursor::SetUp();
    net::set_local_port("mouse_tracker", 0);
    EXPECT_EQ(get_mouse_tracker_url(), "http://localhost:0/mouse-tracker");
    ASSERT_TRUE(eventually([&] { return (port = mouse_tracker_server_running_port()) != 0; }));
  }
  // The stop does not wait for the server's end, so this does, before the cursor and the home
  // folder its handlers use are taken away.
  void TearDown() override {
    stop_mouse_tracker_server();
    EXPECT_TRUE(eventually([] { return !mouse_tracker_server_started(); }));
    WithCursor::TearDown();
  }
  std::uint16_t port = 0;
};

// Checks status and content type for each route, then the bodies against what the functions return
// directly.
TEST_F(TrackerServer, Routes) {
  fake->screens = std::vector<Monitor>{{1, 0, 0, 2560, 1440, true}};
  fake->at = {100, 200};
  struct Case {
    std::string method, target;
    int status;
    std::string type;
  };
  // Paths are matched exactly: other capitals or a query on the page's address give 404, while one
  // trailing slash is accepted. The position can be asked for with POST as well as GET.
  const Case cases[] = {
      {"GET", "/mouse-tracker", 200, "text/html; charset=utf-8"},
      {"GET", "/mouse-tracker/", 200, "text/html; charset=utf-8"},
      {"GET", "/mouse-tracker?x=1", 404, "text/plain; charset=UTF-8"},
      {"GET", "/Mouse-Tracker", 404, "text/plain; charset=UTF-8"},
      {"GET", "/api/display-info", 200, "application/json"},
      {"POST", "/api/mouse-position", 200, "application/json"},
      {"GET", "/api/mouse-tracker-settings", 200, "application/json"},
      {"GET", "/other", 404, "text/plain; charset=UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = corvane::testing::fetch(port, c.target, c.method);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r->headers["content-type"], c.type) << c.target;
  }
  auto position = corvane::testing::fetch(port, "/api/mouse-position");
  EXPECT_EQ(position->headers["cache-control"], "no-cache");
  // The fake cursor does not move, so the served position and a direct call must give the same
  // text.
  EXPECT_EQ(position->body, mouse_position().dump());
  EXPECT_EQ(corvane::testing::fetch(port, "/api/mouse-tracker-settings")->body, mouse_tracker_settings_json());
  auto page = corvane::testing::fetch(port, "/mouse-tracker")->body;
  // The page must contain the port the server really got, not the configured 0, or its requests
  // would go nowhere.
  const std::string address = "http://localhost:" + std::to_string(port) + "/api/";
  EXPECT_NE(page.find(address + "mouse-position"), std::string::npos);
  EXPECT_NE(page.find(address + "mouse-tracker-settings"), std::string::npos);
  // A request whose Host header names another site is refused, even though it reached the right
  // port.
  auto foreign = corvane::testing::fetch(port, "/api/mouse-position", "GET", {{"Host", "evil.example"}});
  EXPECT_EQ(foreign->status, 403);
}

// Two connections stay open after their first answer while a third client asks. A server that
// waited on an idle connection before serving the next one would not answer it.
TEST_F(TrackerServer, IdleKeepAliveConnectionsDoNotStallPositions) {
  corvane::testing::Connection a(port), b(port);
  for (auto* c : {&a, &b}) {
    ASSERT_TRUE(c->send(corvane::testing::request_text("GET", "/api/mouse-position", port, {}, true)));
    ASSERT_TRUE(c->read_response());
  }
  auto r = corvane::testing::fetch(port, "/api/mouse-position");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace

namespace corvane::commands {
// Declared by hand, so the namespace and parameter must match the definition or the test does not
// link.
void bind_mouse_tracker(dispatch::Bindings&);
}

namespace {

// Runs the commands with JSON arguments as the page would call them, which also covers argument
// checks that direct calls skip.
TEST_F(WithCursor, ThroughTheDispatcher) {
  auto b = std::make_shared<dispatch::Bindings>();
  commands::bind_mouse_tracker(*b);
  auto d = corvane::testing::make_dispatcher(b, std::make_shared<fw::StateRegistry>());
  json settings = records::write_value(MouseTrackerSettings{});
  settings["zoom_level"] = 3.0;
  auto saved = corvane::testing::call(d, "save_mouse_tracker_settings", {{"settings", settings}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // A command without a result answers with null.
  EXPECT_EQ(saved.value, nullptr);
  EXPECT_EQ(corvane::testing::call(d, "get_mouse_tracker_settings").value, settings);
  json lacking = settings;
  lacking.erase("screen_height");
  // Saving needs every key. This is as strict as reading the file, but here the caller gets an
  // error instead of the defaults.
  EXPECT_FALSE(corvane::testing::call(d, "save_mouse_tracker_settings", {{"settings", lacking}}).ok);
  // An item id of 1.5 is refused before tracking starts, which the flag checked next confirms.
  EXPECT_FALSE(corvane::testing::call(d, "start_mouse_tracking", {{"sceneName", "S"}, {"sceneItemId", 1.5},
                                                                  {"sourceWidth", 1}, {"sourceHeight", 1}}).ok);
  // The shell's flag answers from the tracker once its module is bound.
  EXPECT_FALSE(late_hooks::get().mouse_tracking_active());
  set_tracker_timings({.step = 0ms});
  auto started = corvane::testing::call(d, "start_mouse_tracking", {{"sceneName", "S"}, {"sceneItemId", 1},
                                                                    {"sourceWidth", 100}, {"sourceHeight", 100}});
  // The start succeeds without OBS, since a failed fetch of the original does not prevent
  // tracking.
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_TRUE(late_hooks::get().mouse_tracking_active());
  (void)corvane::testing::call(d, "stop_mouse_tracking");  // no OBS: the restore fails, tracking has stopped
  EXPECT_FALSE(late_hooks::get().mouse_tracking_active());
  // Puts the default timings back, which Tracking's TearDown does for its own tests.
  set_tracker_timings({});
}

}  // namespace
