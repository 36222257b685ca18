// Downloads from the fake model hub, their progress, failures and time limit.
#include "speech_test_support.hpp"

namespace corvane::whisper::testing {
namespace {

// Runs model downloads against a fake hub and checks what a user would notice: the emitted events,
// the files on disk, the requests made, the progress and the log. Most tests set up the hub, the
// settings or the seams first, then call `download`, which starts the job, polls the status until
// no model is named there and returns the last event. Tests that must look at a running job start
// it themselves and call `wait_end` later. The hub's switches and files outlive a single test, so
// the destructor puts them back.
class Download : public SpeechTest {
 protected:
  // The three repositories are the ones whose files tests here remove or replace. A test that
  // alters another repository's files has to add it to this list, or the change reaches later
  // tests.
  ~Download() override {
    hub().set_throttle(0, std::chrono::milliseconds(0));
    hub().set_drop_after(std::nullopt);
    hub().set_silent_after_headers(false);
    hub().set_corrupt_body(false);
    hub().set_endless_body(false);
    hub().clear_requests();
    for (const char* repo : {"openai/whisper-tiny", "openai/whisper-base.en", "openai/whisper-small.en"})
      hub().reset_repo(repo);
  }
  // Starts a download and waits for its end event.
  Event download(const std::string& id) {
    auto started = run(download_model(events.emitter(), id));
    EXPECT_TRUE(started) << started.error();
    // The end is read from the status, not from an event, so the last event in the list counts as
    // the end event only once the slot is free.
    const bool ended = wait_end();
    EXPECT_TRUE(ended);
    auto all = events.list();
    // With no event recorded, an empty Event makes the caller's comparison fail, where back() on
    // an empty list would be undefined behaviour.
    return all.empty() ? Event{} : all.back();
  }
  bool wait_end() {
    // 4000 polls of 5 ms give the job at least 20 seconds before the wait counts as failed.
    for (int i = 0; i < 4000; ++i) {
      if (!run(get_download_status())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The late end of a timed-out download's load.
  bool wait_discarded(const std::string& id) {
    const std::string line = "[Whisper] Discarded the late build of the timed-out download: " + id;
    for (int i = 0; i < 4000 && log_lines->count(line) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Exactly one line is wanted: none means the wait ran out, and two would mean the same build
    // was discarded twice.
    return log_lines->count(line) == 1;
  }
  // Holds only for the default model folder; the tests that set model_dir build their paths
  // themselves.
  std::filesystem::path revision(const std::string& repo = "openai/whisper-tiny") {
    return default_folder() / repo / "main";
  }
};

TEST_F(Download, FetchesTheFourFilesThenReportsComplete) {
  hub().clear_requests();
  EXPECT_EQ(download("tiny"), (Event{"model-download-complete", "tiny"}));
  EXPECT_EQ(events.list().front(), (Event{"model-download-started", "tiny"}));
  for (const char* f : {"config.json", "generation_config.json", "tokenizer.json", "model.safetensors"})
    EXPECT_EQ(read_file(revision() / f).size(), hub().file_size("openai/whisper-tiny", f)) << f;
  auto requests = hub().requests();
  // Four files take five requests, because the weights are first asked for at their resolve
  // address and then fetched from a /cdn/ one. The assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], "/openai/whisper-tiny/resolve/main/config.json");
  EXPECT_EQ(requests[3], "/openai/whisper-tiny/resolve/main/model.safetensors");
  EXPECT_TRUE(requests[4].starts_with("/cdn/"));
  auto progress = get_download_progress("tiny");
  // Two layers: the outer one holds an error for an unknown id, the inner one is empty when
  // nothing of the model is on disk.
  ASSERT_TRUE(progress && *progress);
  EXPECT_EQ((*progress)->percent, 100.0f);
  EXPECT_EQ((*progress)->source_url, hub().base() + "/openai/whisper-tiny");

  // Present: nothing is fetched.
  hub().clear_requests();
  EXPECT_EQ(download("tiny"), (Event{"model-download-complete", "tiny"}));
  EXPECT_TRUE(hub().requests().empty());
}

// Links planted at the download's "<file>.partial" names change no file: a
// folder open to others' writes is refused, and in a sticky one the names are
// made anew.
TEST_F(Download, LinksPlantedAtThePartialNamesChangeNoFile) {
  namespace fs = std::filesystem;
  const auto precious = root.path / "precious";
  write_file(precious, "keep");
  for (const bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "sticky" : "shared");
    const auto folder = root.path / (sticky ? "sticky" : "shared");
    const auto dir = folder / "openai/whisper-tiny/main";
    fs::create_directories(dir);
    for (const char* file : {"config.json", "tokenizer.json", "model.safetensors"})
      fs::create_symlink(precious, dir / (std::string(file) + ".partial"));
    // Set explicitly on each level, since the mode that create_directories leaves depends on the
    // umask. The sticky case gives 1777, the shared one 0777.
    for (const auto& level : {folder, folder / "openai", folder / "openai/whisper-tiny", dir})
      fs::permissions(level, sticky ? fs::perms::all | fs::perms::sticky_bit : fs::perms::all);
    auto settings = default_whisper_settings();
    settings.model_dir = folder.string();
    ASSERT_TRUE(save_whisper_settings(settings).wait());
    const auto ended = download("tiny");
    if (sticky) {
      EXPECT_EQ(ended, (Event{"model-download-complete", "tiny"}));
      EXPECT_EQ(read_file(dir / "model.safetensors").size(),
                hub().file_size("openai/whisper-tiny", "model.safetensors"));
    } else {
      EXPECT_EQ(ended, (Event{"model-download-error",
                              "tiny: Failed to load model: the model folder is not safe for models: " +
                                  folder.string() + " lets other users write in it (without the sticky bit)"}));
    }
    // Writing through a planted link would have replaced these four bytes with downloaded content.
    EXPECT_EQ(read_file(precious), "keep");
  }
}

// A link planted for a model's owner folder in a sticky shared model folder:
// the download is refused, and where the link points nothing is made or removed.
TEST_F(Download, ALinkPlantedForTheOwnerFolderChangesNothingWhereItPoints) {
  namespace fs = std::filesystem;
  const auto folder = root.path / "sticky", elsewhere = root.path / "elsewhere";
  fs::create_directories(folder);
  // The folder behind the link looks like the model's own. A failed download removes its model
  // folder, so a clean-up that followed the link would take the file in here with it.
  fs::create_directories(elsewhere / "whisper-tiny");
  write_file(elsewhere / "whisper-tiny" / "precious", "keep");
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory_symlink(elsewhere, folder / "openai");
  auto settings = default_whisper_settings();
  settings.model_dir = folder.string();
  ASSERT_TRUE(save_whisper_settings(settings).wait());
  EXPECT_EQ(download("tiny"), (Event{"model-download-error", "tiny: Failed to load model: the model folder is not "
                                                             "safe for models: " + (folder / "openai").string() +
                                                                 " is a link"}));
  EXPECT_EQ(read_file(elsewhere / "whisper-tiny" / "precious"), "keep");
  // The check above shows that nothing was removed behind the link, this one that no revision
  // folder was made there.
  EXPECT_FALSE(fs::exists(elsewhere / "whisper-tiny" / "main"));
}

TEST_F(Download, OptionalGenerationConfigMayBeMissing) {
  hub().remove_file("openai/whisper-base.en", "generation_config.json");
  EXPECT_EQ(download("base.en"), (Event{"model-download-complete", "base.en"}));
  EXPECT_FALSE(std::filesystem::exists(revision("openai/whisper-base.en") / "generation_config.json"));
  // The failed request for the optional file must not leave its partial file behind either.
  EXPECT_FALSE(std::filesystem::exists(revision("openai/whisper-base.en") / "generation_config.json.partial"));
}

TEST_F(Download, ProgressWhileThrottledAndSecondDownloadRejected) {
  const auto total = hub().file_size("openai/whisper-tiny", "model.safetensors");
  // A fortieth of the weights at 20 ms intervals stretches the transfer to roughly 40 x 20 = 800
  // ms, long enough to refuse a second download and catch progress midway.
  hub().set_throttle(total / 40, std::chrono::milliseconds(20));
  ASSERT_TRUE(run(download_model(events.emitter(), "tiny")));
  EXPECT_EQ(run(download_model(events.emitter(), "small")).error(), "Another model is already downloading");
  // Still just the first model's start event: the refused download is told through its return
  // value and emits nothing.
  EXPECT_EQ(events.list().size(), 1u);
  EXPECT_EQ(*run(get_download_status()), "tiny");
  const auto partial = revision() / "model.safetensors.partial";
  std::optional<ModelDownloadProgress> seen;
  for (int i = 0; i < 2000 && !seen; ++i) {
    std::error_code ec;
    // The partial file can vanish between the two calls when the download finishes, so the error
    // code keeps file_size from throwing.
    if (std::filesystem::exists(partial, ec) && std::filesystem::file_size(partial, ec) > 0) {
      auto p = get_download_progress("tiny");
      // Accepts only a snapshot from the middle of the weights: 100 percent means finished, and
      // zero bytes means only the small files have begun.
      if (p && *p && (*p)->percent < 100.0f && (*p)->progress_bytes > 0) seen = **p;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->total_bytes, total);  // the announced length, not the table's
  EXPECT_NEAR(seen->percent, float(seen->progress_bytes) / float(total) * 100.0f, 0.01f);
  EXPECT_LE(seen->percent, 99.0f);
  // Lifted so that the rest of the weights arrives quickly and the wait below stays short.
  hub().set_throttle(0, std::chrono::milliseconds(0));
  ASSERT_TRUE(wait_end());
  EXPECT_EQ(events.list().back(), (Event{"model-download-complete", "tiny"}));
}

TEST_F(Download, ProgressFromTheFolder) {
  // Ids are case-sensitive: "Tiny" is an error, while a known model with nothing on disk gives an
  // empty value.
  EXPECT_EQ(get_download_progress("Tiny").error(), "Unknown model: Tiny");
  EXPECT_EQ(*get_download_progress("small"), std::nullopt);
  const auto dir = revision("openai/whisper-small");
  write_file(dir / "tokenizer.json.partial", "x");
  auto p = **get_download_progress("small");
  // A small file under way shows as half a percent with zero bytes, because the byte count covers
  // the weights alone.
  EXPECT_EQ(p.percent, 0.5f);
  EXPECT_EQ(p.progress_bytes, 0u);
  std::filesystem::create_directories(dir);
  std::filesystem::resize_file(dir / "tokenizer.json.partial", 0);
  { std::ofstream(dir / "model.safetensors.partial"); }
  // resize_file needs an existing file, hence the empty one made above. 241,500,000 of 483,000,000
  // bytes is exactly 50 percent.
  std::filesystem::resize_file(dir / "model.safetensors.partial", 241'500'000);
  p = **get_download_progress("small");
  EXPECT_EQ(p.percent, 50.0f);
  EXPECT_EQ(p.progress_bytes, 241'500'000u);
  EXPECT_EQ(p.total_bytes, 483'000'000u);
  std::filesystem::resize_file(dir / "model.safetensors.partial", 600'000'000);
  // 600,000,000 bytes would be about 124 percent of the table's size. While the weights are still
  // partial the value stops at 99.
  EXPECT_EQ((**get_download_progress("small")).percent, 99.0f);
}

TEST_F(Download, UnknownIdIsRejected) {
  EXPECT_EQ(run(download_model(events.emitter(), "smal")).error(), "Unknown model: smal");
  // The id is checked before the start event and before the slot is taken, so a refusal leaves
  // neither behind.
  EXPECT_TRUE(events.list().empty());
  EXPECT_EQ(run(get_download_status()), std::nullopt);
}

TEST_F(Download, FailuresCleanUp) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string contains;
  };
  // The cases fail at different files, so clean-up is tried with nothing, some or most of the
  // model fetched. Unlike generation_config.json, a missing tokenizer.json ends the download. The
  // offline name uses a 70-character label, above the 63 that DNS allows.
  const Case cases[] = {
      {"404", [] { hub().remove_file("openai/whisper-tiny", "tokenizer.json"); }, "tokenizer.json: 404 Not Found"},
      {"dropped", [] { hub().set_drop_after(100); }, "model.safetensors: the connection to 127.0.0.1 broke off"},
      // Offline: told in words, not in the transfer library's (a label this long fails without a name server).
      {"offline", [] { net::set_endpoint("model_hub", "https://" + std::string(70, 'h') + ".test"); },
       "config.json: could not reach " + std::string(70, 'h') + ".test: no network connection or the name could not be found"},
      {"hash", [] { hub().set_corrupt_body(true); }, "model.safetensors: checksum does not match"},
      // The announced length caps an answer that never ends.
      {"endless", [] { hub().set_endless_body(true); },
       "model.safetensors: answer from 127.0.0.1 is larger than " +
           std::to_string(hub().file_size("openai/whisper-tiny", "model.safetensors")) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto end = download("tiny");
    EXPECT_EQ(end.name, "model-download-error");
    const auto text = end.payload.get<std::string>();
    EXPECT_TRUE(text.starts_with("tiny: Failed to load model: ")) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    // Files fetched before the failure go too, with the whole model folder. The owner folder
    // stays, as other models can live in it.
    EXPECT_FALSE(std::filesystem::exists(default_folder() / "openai/whisper-tiny"));
    EXPECT_TRUE(std::filesystem::exists(default_folder() / "openai"));
    hub().set_drop_after(std::nullopt);
    hub().set_corrupt_body(false);
    hub().set_endless_body(false);
    // The fixture's destructor does not restore the endpoint, so this line must be reached. The
    // loop uses EXPECT and not ASSERT, which would return early.
    net::set_endpoint("model_hub", hub().base());
    hub().reset_repo("openai/whisper-tiny");
  }
}

TEST_F(Download, TimeLimitCancelsTheFetchBeforeCleaningUp) {
  speech_seams().download_limit = std::chrono::milliseconds(300);
  // The headers arrive but no body follows, so the transfer hangs until the time limit cancels it.
  hub().set_silent_after_headers(true);
  auto end = download("tiny");
  // The text names 10 minutes whatever the limit is; here it was cut to 300 ms.
  EXPECT_EQ(end, (Event{"model-download-error",
                        "tiny: Download timed out after 10 minutes. Check your internet connection and try again."}));
  EXPECT_EQ(log_lines->count("[Whisper] Download timed out for model: tiny"), 1u);
  EXPECT_EQ(log_lines->count("[Whisper] Failed to download model tiny: Download timed out"), 1u);
  hub().set_silent_after_headers(false);
  ASSERT_TRUE(wait_discarded("tiny"));  // the cancelled transfer has ended
  // Checked only after the transfer has ended, because one still running could create the folder
  // again.
  EXPECT_FALSE(std::filesystem::exists(default_folder() / "openai/whisper-tiny"));
}

TEST_F(Download, ATimeOutFreesTheSlotAtOnceAndALateBuildIsDiscarded) {
  // A build that looks at no cancel flag and ends only when let go.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // The flag stays set, so a build that reaches the gate later passes straight through, and a
    // second call does no harm.
    void let_go() {
      std::lock_guard g(mutex);
      open = true;
      changed.notify_all();
    }
  };
  // Shared with the build function below, which may still be waiting on the gate when the test
  // body returns.
  auto gate = std::make_shared<Gate>();
  // Opens the gate on each way out, including a failed ASSERT, which returns early. Without it the
  // build would wait forever.
  struct LetGo {
    std::shared_ptr<Gate> gate;
    ~LetGo() { gate->let_go(); }
  } let_go_at_the_end{gate};
  speech_seams().download_limit = std::chrono::milliseconds(200);
  speech_seams().build = [gate](const std::string& repo, const std::filesystem::path&, const std::atomic<bool>&)
      -> std::expected<ModelHandle, std::string> {
    // Only tiny is held back; base.en gets its empty handle at once, which counts as a successful
    // load.
    if (repo == "openai/whisper-tiny") {
      std::unique_lock g(gate->mutex);
      gate->changed.wait(g, [&] { return gate->open; });
    }
    return ModelHandle{};
  };
  ASSERT_TRUE(run(download_model(events.emitter(), "tiny")));
  ASSERT_TRUE(events.wait_for("model-download-error")) << "the time-out waited for the build";
  EXPECT_EQ(events.list().back(),
            (Event{"model-download-error",
                   "tiny: Download timed out after 10 minutes. Check your internet connection and try again."}));
  ASSERT_TRUE(wait_end());  // the slot is free while the abandoned build still runs
  // Another download starts meanwhile, with time enough: on a loaded machine
  // a whole fetch and build can take longer than the first one's limit.
  speech_seams().download_limit = std::chrono::seconds(30);
  ASSERT_TRUE(run(download_model(events.emitter(), "base.en")));
  ASSERT_TRUE(events.wait_for("model-download-complete"));

  // Only now can tiny's build return, and it returns a success, long after its time-out was
  // reported.
  gate->let_go();
  EXPECT_TRUE(wait_discarded("tiny"));
  // The whole list is compared, so a late completion event for tiny would show up as a fifth
  // entry. The second entry is compared with itself, having been checked above as the time-out.
  EXPECT_EQ(events.list(), (std::vector<Event>{{"model-download-started", "tiny"},
                                               events.list().at(1),
                                               {"model-download-started", "base.en"},
                                               {"model-download-complete", "base.en"}}));
  EXPECT_EQ(run(get_download_status()), std::nullopt);
}

TEST_F(Download, CompleteWeightsStayAfterAFailedLoad) {
  // The transfer succeeds and only the load fails on this content. That sets it apart from the
  // failed transfers above, where the model folder is removed.
  hub().set_file("openai/whisper-small.en", "model.safetensors", "not a safetensors file");
  auto end = download("small.en");
  EXPECT_EQ(end.name, "model-download-error");
  EXPECT_TRUE(has_model_weights(default_folder(), "openai/whisper-small.en"));
}

TEST_F(Download, PanicsAreCaught) {
  // An int carries no message, so the fixed text is reported. The runtime_error below has its own
  // text passed on, without the "Failed to load model" prefix that returned errors get.
  speech_seams().build = [](const std::string&, const std::filesystem::path&, const std::atomic<bool>&)
      -> std::expected<ModelHandle, std::string> { throw 42; };
  EXPECT_EQ(download("tiny"), (Event{"model-download-error", "tiny: Unknown panic during model download"}));
  speech_seams().build = [](const std::string&, const std::filesystem::path&, const std::atomic<bool>&)
      -> std::expected<ModelHandle, std::string> { throw std::runtime_error("out of memory"); };
  EXPECT_EQ(download("tiny"), (Event{"model-download-error", "tiny: out of memory"}));
  EXPECT_EQ(log_lines->count("[Whisper] Model download panicked for tiny: out of memory"), 1u);
}

}  // namespace
}  // namespace corvane::whisper::testing
