// The updater plugin behind the framework's router, as the interface calls it.
#include <future>

#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/updater/updater_plugin.hpp"
#include "update_fixture.hpp"

namespace {

using updater_test::as_bytes;
using updater_test::slurp;
using updater_test::TestKey;
using updater_test::UpdateHost;

// Puts a headless app around the update fixture, so that commands pass through the app's dispatch
// and come back as a success flag with a JSON value. Progress is read separately, from the page
// events the host recorded.
class UpdaterPluginTest : public updater_test::UpdaterTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: settings() and options() below need its host and executable
    // path.
    UpdaterTest::SetUp();
    fw::Context context;
    // Each command the tests call is granted by its full name; a test for another command must add
    // it here.
    for (const char* fn : {"check", "download", "install", "download_and_install"})
      context.permissions.allowed[std::string("plugin:updater|") + fn] = {fw::Grant{}};
    auto host = std::make_unique<fw::HeadlessHost>();
    // The builder takes ownership of the host below, so the plain pointer has to be taken before
    // the move.
    host_view_ = host.get();
    auto built = fw::Builder().host(std::move(host)).build(std::move(context));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built);
    auto plugin = fw::updater::make_updater_plugin(settings(), "1.0.1", options());
    ASSERT_TRUE(plugin.has_value()) << plugin.error();
    ASSERT_TRUE(app_->add_plugin(std::move(*plugin)).has_value());
  }

  // {ok, value} of one invoke from the window `main`.
  std::pair<bool, fw::Json> call(const std::string& function, fw::Json args = fw::Json::object()) {
    // The promise lives on this stack frame and the callback refers to it, so the call must wait
    // for the reply before returning. There is no time limit: a command that never answers blocks
    // the test.
    std::promise<std::pair<bool, fw::Json>> reply;
    auto answer = reply.get_future();
    app_->dispatch(fw::make_invoke(app_.get(), fw::Caller{}, "plugin:updater|" + function, std::move(args),
                                   [&](bool ok, fw::Json v) { reply.set_value({ok, std::move(v)}); }));
    return answer.get();
  }

  // Keeps only progress events addressed to `main`, in the order the host lists them.
  std::vector<fw::Json> progress_events() const {
    std::vector<fw::Json> events;
    for (const auto& e : host_view_->page_events())
      if (e.event == fw::updater::kProgressEvent && e.label == "main") events.push_back(e.payload);
    return events;
  }

  fw::HeadlessHost* host_view_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

TEST_F(UpdaterPluginTest, ChecksDownloadsAndInstallsByRid) {
  // A chunked answer announces no length, which is why the Started event below carries empty data.
  host_->route("/app", UpdateHost::chunked(artefact_));
  serve_manifest("1.2.0", key_.sign(as_bytes(artefact_)));

  auto [ok, update] = call("check");
  ASSERT_TRUE(ok) << update.dump();
  EXPECT_EQ(update["version"], "1.2.0");
  EXPECT_EQ(update["currentVersion"], "1.0.1");
  EXPECT_EQ(update["available"], true);
  EXPECT_EQ(update["body"], "Faster scene switching");
  EXPECT_EQ(update["date"], "2026-12-01T12:00:00Z");
  EXPECT_EQ(update["rawJson"]["platforms"]["linux-x86_64"]["url"], host_->url("/app"));
  auto rid = update["rid"];

  // The rid is known here, but nothing has been downloaded under it yet, so installing has to
  // fail.
  auto early = call("install", {{"rid", rid}});
  EXPECT_FALSE(early.first);
  EXPECT_NE(early.second.get<std::string>().find("has not been downloaded"), std::string::npos);
  // A missing rid and an unknown one must both be rejected, leaving the executable as it was.
  EXPECT_FALSE(call("download_and_install", fw::Json::object()).first);
  EXPECT_FALSE(call("download_and_install", {{"rid", 999}}).first);
  EXPECT_EQ(slurp(exe_), "old build");

  auto [installed, answer] = call("download_and_install", {{"rid", rid}});
  ASSERT_TRUE(installed) << answer.dump();
  EXPECT_EQ(answer, fw::Json({{"mode", "replaced"}, {"path", exe_.string()}}));
  EXPECT_EQ(slurp(exe_), artefact_);

  auto events = progress_events();
  // The least possible sequence is Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), fw::Json({{"rid", rid}, {"event", "Started"}, {"data", fw::Json::object()}}));
  EXPECT_EQ(events.back(), fw::Json({{"rid", rid}, {"event", "Finished"}}));
  std::uint64_t sum = 0;
  // The first and last events are skipped, and everything between must be Progress. This also
  // shows that the rejected calls above sent no events of their own, since an extra Started would
  // fail here. The chunk lengths must add up to the artefact's 100000 bytes.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, artefact_.size());
}

TEST_F(UpdaterPluginTest, AnswersNullWithoutANewerVersionAndRejectsAFailedCheck) {
  // The offered version equals the running 1.0.1, so the check succeeds with null rather than
  // failing.
  serve_manifest("1.0.1", key_.sign(as_bytes(artefact_)));
  auto [ok, none] = call("check");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(none.is_null());

  host_->route("/latest.json", UpdateHost::status(500));
  auto [failed, error] = call("check");
  EXPECT_FALSE(failed);
  EXPECT_NE(error.get<std::string>().find("answered HTTP 500"), std::string::npos) << error.dump();
}

TEST_F(UpdaterPluginTest, RefusesAnUnverifiedDownload) {
  // A second key signs the artefact properly, but the settings hold the public key of key_, so the
  // offer passes the check and is refused only at the download.
  TestKey other;
  host_->route("/app", UpdateHost::bytes(artefact_));
  serve_manifest("1.2.0", other.sign(as_bytes(artefact_)));
  auto [ok, update] = call("check");
  ASSERT_TRUE(ok);
  auto [installed, error] = call("download_and_install", {{"rid", update["rid"]}});
  EXPECT_FALSE(installed);
  EXPECT_NE(error.get<std::string>().find("refused"), std::string::npos) << error.dump();
  EXPECT_EQ(slurp(exe_), "old build");
}

}  // namespace
