// Moving the downloaded models between folders.
#include "speech_test_support.hpp"

namespace corvane::whisper::testing {
namespace {

// Runs the model move between two folders under a temporary root and checks the events it emits
// and the files left on both sides. Each test plants model folders, calls the move and then looks
// at the recorded events and the disk. The refusal of equal folders is tested through
// move_whisper_models, which returns an error; the other tests call move_whisper_models_task,
// whose outcome arrives as a final complete or error event. Across the tests one rule holds: a
// model's weights stay readable in at least one place, however the move ends.
class Move : public SpeechTest {
 protected:
  // These are only paths. Neither folder exists until a test creates it, so a test can also cover
  // a missing destination.
  std::filesystem::path from = root.path / "from", to = root.path / "to";
  // Different bytes for the same repo let a test tell afterwards which of two copies survived.
  void weights(const std::filesystem::path& folder, const std::string& repo, const std::string& bytes = "w") {
    write_file(folder / repo / "main" / "model.safetensors", bytes);
    write_file(folder / repo / "main" / "config.json", "{}");
  }
};

TEST_F(Move, SameFolderIsRejected) {
  // The sub folder must exist for the "sub/.." spelling below to lead back to the source on disk.
  std::filesystem::create_directories(from / "sub");
  for (auto [a, b] : {std::pair{from.string(), " " + from.string() + "/ "}, {from.string(), (from / "sub" / "..").string()},
                      {from.string() + "//", from.string()}})
    EXPECT_EQ(move_whisper_models(events.emitter(), a, b).error(), "Source and destination are the same") << a << " " << b;
  // A symbolic-link twin resolves to the same folder.
  std::filesystem::create_directory_symlink(from, root.path / "twin");
  // Only the refusal is checked here, not its text.
  EXPECT_FALSE(move_whisper_models(events.emitter(), from.string(), (root.path / "twin").string()));
}

TEST_F(Move, EmptySourceCompletesWithZero) {
  std::filesystem::create_directories(from);
  // The destination was never created. The single event expected below shows that an empty source
  // gives neither a progress event nor an error.
  move_whisper_models_task(events.emitter(), from, to);
  EXPECT_EQ(events.list(), (std::vector<Event>{{"model-move-complete", {{"moved", 0}, {"total", 0}}}}));
  EXPECT_EQ(log_lines->count("[Whisper] Moved 0/0 models to " + to.string()), 1u);
}

TEST_F(Move, MovesMergesAndSkips) {
  weights(from, "openai/whisper-tiny");
  weights(from, "openai/whisper-small");
  weights(from, "distil-whisper/distil-medium.en", "source copy");
  // This folder must not be counted, so the totals below are 3 and not 4.
  write_file(from / "openai/whisper-base.en/main/model.safetensors.partial", "p");  // partial: stays
  weights(to, "distil-whisper/distil-medium.en", "kept");
  write_file(to / "openai/whisper-small/main/config.json", "old");  // left without weights: merged into
  move_whisper_models_task(events.emitter(), from, to);
  auto all = events.list();
  // Three progress events, one for each model with weights, and then the completion.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (Event{"model-move-progress", {{"current", 1}, {"model", "openai/whisper-tiny"}, {"total", 3}}}));
  EXPECT_EQ(all[2].payload["model"], "distil-whisper/distil-medium.en");
  // The model whose weights were already at the destination counts as moved too, so the result is
  // 3 of 3.
  EXPECT_EQ(all[3], (Event{"model-move-complete", {{"moved", 3}, {"total", 3}}}));
  EXPECT_TRUE(has_model_weights(to, "openai/whisper-tiny"));
  // Without weights at the destination the source files win, and "old" is replaced.
  EXPECT_EQ(read_file(to / "openai/whisper-small/main/config.json"), "{}");
  EXPECT_EQ(read_file(to / "distil-whisper/distil-medium.en/main/model.safetensors"), "kept");
  EXPECT_FALSE(std::filesystem::exists(from / "openai/whisper-small"));
  // The source copy goes even though the destination kept its own.
  EXPECT_FALSE(std::filesystem::exists(from / "distil-whisper/distil-medium.en"));
  EXPECT_TRUE(std::filesystem::exists(from / "openai/whisper-base.en/main/model.safetensors.partial"));
}

// A link planted for a model's owner folder in a sticky shared destination:
// the move stops there, and where the link points nothing is changed.
TEST_F(Move, ALinkPlantedInTheDestinationChangesNothingWhereItPoints) {
  namespace fs = std::filesystem;
  const auto elsewhere = root.path / "elsewhere";
  weights(from, "openai/whisper-tiny");
  // Followed through the link, this folder would look like a model already present, a case in
  // which the move drops the source copy.
  weights(elsewhere, "whisper-tiny", "theirs");
  fs::create_directories(to);
  // Everyone may write here, and the sticky bit limits who may delete or rename entries, as in
  // /tmp.
  fs::permissions(to, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory_symlink(elsewhere, to / "openai");
  move_whisper_models_task(events.emitter(), from, to);
  // The error is the whole list, so no progress is reported before the refusal.
  EXPECT_EQ(events.list(), (std::vector<Event>{{"model-move-error", "openai/whisper-tiny: the model folder is not safe "
                                                                    "for models: " + (to / "openai").string() +
                                                                        " is a link"}}));
  EXPECT_EQ(read_file(elsewhere / "whisper-tiny/main/model.safetensors"), "theirs");
  EXPECT_TRUE(has_model_weights(from, "openai/whisper-tiny"));
}

TEST_F(Move, AcrossFileSystemsTakesTheCopyPath) {
  const auto shm = std::filesystem::path("/dev/shm");
  if (!std::filesystem::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
  TempFolder unused;
  // Only the name of the temporary folder is borrowed. The destination lies under /dev/shm, since
  // a plain rename cannot cross from one file system to another.
  const auto other = shm / ("corvane-move-" + unused.path.filename().string());
  weights(from, "openai/whisper-tiny", std::string(100000, 'x'));
  move_whisper_models_task(events.emitter(), from, other);
  EXPECT_EQ(events.list().back().name, "model-move-complete");
  EXPECT_EQ(read_file(other / "openai/whisper-tiny/main/model.safetensors").size(), 100000u);
  EXPECT_FALSE(std::filesystem::exists(from / "openai/whisper-tiny"));
  // And back.
  move_whisper_models_task(events.emitter(), other, from);
  EXPECT_TRUE(has_model_weights(from, "openai/whisper-tiny"));
  // This folder lies outside the fixture's root, so the test removes it itself.
  std::filesystem::remove_all(other);
}

TEST_F(Move, TwinsAndNestedDestinationsLoseNothing) {
  weights(from, "openai/whisper-tiny");
  // A twin reached through a link inside another folder: the weights "already there" are the only copy.
  std::filesystem::create_directories(to / "openai");
  std::filesystem::create_directory_symlink(from / "openai/whisper-tiny", to / "openai/whisper-tiny");
  // The kind of final event is left open; what counts is that the source survives.
  move_whisper_models_task(events.emitter(), from, to);
  EXPECT_TRUE(has_model_weights(from, "openai/whisper-tiny"));
  EXPECT_EQ(read_file(from / "openai/whisper-tiny/main/model.safetensors"), "w");

  // A destination inside a model's own folder would copy into itself.
  const auto nested = from / "openai/whisper-tiny/main/inner";
  std::filesystem::create_directories(nested);
  move_whisper_models_task(events.emitter(), from, nested);
  // Here the move must end in an error, with the weights untouched.
  EXPECT_EQ(events.list().back().name, "model-move-error");
  EXPECT_EQ(read_file(from / "openai/whisper-tiny/main/model.safetensors"), "w");
}

}  // namespace
}  // namespace corvane::whisper::testing
