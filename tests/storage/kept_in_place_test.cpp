// A kept document changed in place, its text made when the write runs: the
// changes queued behind a slow disk are encoded once, the file then equals the
// copy, a read while they wait sees the newest, and the rule for a failed write
// holds as for a copied one.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/kept.hpp"
#include "support/eventually.hpp"
#include "support/held_disk.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;
using KeptInPlace = TempHome;

struct Counted {
  std::atomic<int> encodings{0};
  storage::kept_document<List> doc;
  explicit Counted(const fs::path& file)
      : doc([file]() -> std::expected<fs::path, std::string> { return file; },
            [file]() -> std::expected<List, std::string> { return storage::load_json_file_or<List>(file, {}); },
            [this](const List& list) {
              ++encodings;
              return storage::encode_pretty(list);
            },
            &storage::unreadable_as<List>) {}
};

auto appending(std::string item) {
  return [item](List& list) {
    list.push_back(item);
    return true;
  };
}

List on_disk_list(const fs::path& file) {
  storage::drain_writes();
  std::ifstream in(file, std::ios::binary);
  auto list = records::read_text<List>(std::string(std::istreambuf_iterator<char>(in), {}));
  return list ? *list : List{"(unreadable)"};
}

TEST_F(KeptInPlace, ChangesQueuedBehindASlowDiskAreEncodedOnceAndTheFileEqualsTheCopy) {
  const auto file = home / "queue.json";
  Counted kept(file);
  std::vector<storage::pending_write> reported;
  List want;
  {
    HeldDisk disk;
    kept.doc.hand_over_change(appending("first"));
    want.push_back("first");
    ASSERT_TRUE(disk.wait_for_writes(1));
    EXPECT_EQ(kept.encodings, 1);
    for (int i = 0; i < 50; ++i) {
      const auto item = "song " + std::to_string(i);
      want.push_back(item);
      if (i % 2) reported.push_back(kept.doc.change(appending(item)));
      else kept.doc.hand_over_change(appending(item));
    }
    EXPECT_EQ(kept.encodings, 1) << "a change queued behind a write is not encoded";
    // A change that writes nothing keeps what it did in memory, for the next write.
    (void)kept.doc.change([](List& list) {
      list.push_back("unsaved");
      return false;
    });
    want.push_back("unsaved");
    // A read while the writes wait sees the newest, the copy as it is.
    EXPECT_EQ(storage::load_json_file<List>(file).value().value(), want);
    const int after_read = kept.encodings;
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    EXPECT_EQ(kept.encodings, after_read + 1) << "the fifty changes behind the held write: one encoding";
  }
  for (auto& w : reported) EXPECT_TRUE(w.wait());
  EXPECT_EQ(kept.doc.read().value(), want);
  EXPECT_EQ(on_disk_list(file), want);
}

TEST_F(KeptInPlace, ARefusedWriteReadsTheCopyAgainFromTheDiskWithEveryChangeBehindIt) {
  const auto file = home / "queue.json";
  Counted kept(file);
  ASSERT_TRUE(kept.doc.change(appending("a")).wait());
  storage::pending_write refused, behind;
  {
    HeldDisk disk;
    refused = kept.doc.change(appending("b"));
    ASSERT_TRUE(disk.wait_for_writes(1));
    behind = kept.doc.change(appending("c"));
    kept.doc.hand_over_change(appending("d"));
    EXPECT_EQ(kept.doc.read().value(), (List{"a", "b", "c", "d"}));
    disk.fill();
    disk.release();
    EXPECT_EQ(refused.wait().error(), "No space left on device");
    EXPECT_FALSE(behind.wait());
  }
  EXPECT_EQ(kept.doc.read().value(), List{"a"});
  ASSERT_TRUE(kept.doc.change(appending("e")).wait());
  EXPECT_EQ(on_disk_list(file), (List{"a", "e"}));
}

// A text that cannot be made fails its write as a full disk would, whether the
// encoder answers an error or throws; a read while that write waits sees the disk.
TEST_F(KeptInPlace, ATextThatCannotBeMadeFailsItsWriteAndTheCopyGoesBack) {
  enum class Encoder { fine, refuses, throws };
  for (const Encoder failing : {Encoder::refuses, Encoder::throws}) {
    SCOPED_TRACE(failing == Encoder::refuses ? "refuses" : "throws");
    const auto file = home / (failing == Encoder::refuses ? "refused.json" : "thrown.json");
    std::atomic<Encoder> encoder = Encoder::fine;  // read on the writer's thread
    storage::kept_document<List> doc(
        [file]() -> std::expected<fs::path, std::string> { return file; },
        [file]() -> std::expected<List, std::string> { return storage::load_json_file_or<List>(file, {}); },
        [&encoder](const List& list) -> std::expected<std::string, std::string> {
          if (encoder == Encoder::refuses) return std::unexpected(std::string("not a finite number"));
          if (encoder == Encoder::throws) throw std::runtime_error("not a finite number");
          return storage::encode_pretty(list);
        },
        nullptr);
    ASSERT_TRUE(doc.change(appending("a")).wait());
    encoder = failing;
    storage::pending_write refused;
    {
      HeldDisk disk;
      storage::hand_over(storage::write_text_file(home / "before.json", "{}"));
      ASSERT_TRUE(disk.wait_for_writes(1));
      refused = doc.change(appending("b"));
      EXPECT_EQ(storage::load_json_file<List>(file).value().value(), List{"a"});
    }
    EXPECT_EQ(refused.wait().error(), "not a finite number");
    encoder = Encoder::fine;
    EXPECT_EQ(doc.read().value(), List{"a"});
    EXPECT_EQ(on_disk_list(file), List{"a"});
  }
}

// A change applied after the write before it has started but before that write
// has made its text is carried by that write: its caller hears that write's
// result, never a failure of a later write while the change is on disk.
TEST_F(KeptInPlace, AChangeTheStartedWritesTextCarriesHasThatWritesResult) {
  const auto file = home / "queue.json";
  const auto before = home / "before.json";
  Counted kept(file);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, held = true;
  int document_writes = 0;
  // The first file is held; the document's first write lands, any later one fails.
  storage::testing::set_write_hook([&](const fs::path& path) -> std::optional<std::string> {
    std::unique_lock lock(mutex);
    if (path == before) {
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !held; });
      return std::nullopt;
    }
    if (++document_writes == 1) return std::nullopt;
    return "No space left on device";
  });
  struct Unhook {
    ~Unhook() { storage::testing::set_write_hook(nullptr); }
  } unhook;
  storage::hand_over(storage::write_text_file(before, "{}"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }
  kept.doc.hand_over_change(appending("a"));
  auto told = kept.doc.change([&](List& list) {
    list.push_back("b");
    {
      std::lock_guard lock(mutex);
      held = false;
      changed.notify_all();
    }
    // The held write is done and the document's has started: it makes its text next.
    const std::vector<std::string> started{file.string()};
    EXPECT_TRUE(eventually([&] { return storage::drain_writes(std::chrono::milliseconds(0)) == started; }));
    return true;
  });
  const auto result = told.wait();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(on_disk_list(file), (List{"a", "b"}));
  EXPECT_EQ(kept.doc.read().value(), (List{"a", "b"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(document_writes, 1);
}

TEST_F(KeptInPlace, AHandedOverWriteThatFailsKeepsTheChangeForTheNextWrite) {
  const auto file = home / "queue.json";
  Counted kept(file);
  {
    HeldDisk disk;
    kept.doc.hand_over_change(appending("a"));
    disk.fill();
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  EXPECT_EQ(kept.doc.read().value(), List{"a"});
  kept.doc.hand_over_change(appending("b"));
  EXPECT_EQ(on_disk_list(file), (List{"a", "b"}));
}

// The format is the copied document's: a file either wrote reads in the other.
TEST_F(KeptInPlace, TheFileReadsAsTheCopiedDocumentWritesIt) {
  const auto file = home / "queue.json";
  ASSERT_TRUE(storage::save_json_file(file, List{"old", "file"}).wait());
  std::string before;
  {
    std::ifstream in(file, std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  Counted kept(file);
  EXPECT_EQ(kept.doc.read().value(), (List{"old", "file"}));
  ASSERT_TRUE(kept.doc.change([](List&) { return true; }).wait());
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

}  // namespace
}  // namespace corvane::testing
