// A kept document: a change whose caller is told its save failed leaves the
// copy as the disk has it, with every change queued behind it; a handed-over
// one stays in memory and the next write carries it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../whisper_audio/log_lines.hpp"
#include "storage/kept.hpp"
#include "support/held_disk.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;
using KeptDocument = TempHome;

std::string stored_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

storage::kept_document<List> list_at(const fs::path& file) {
  return storage::kept_document<List>(
      [file]() -> std::expected<fs::path, std::string> { return file; },
      [file]() -> std::expected<List, std::string> { return storage::load_json_file_or<List>(file, {}); },
      [file](const List& list) { return storage::save_json_file(file, list); });
}

auto adding(std::string item) {
  return [item](List& list) {
    list.push_back(item);
    return true;
  };
}

TEST_F(KeptDocument, ARefusedChangeAndEveryChangeQueuedBehindItGoBackToWhatIsOnDisk) {
  const auto file = home / "list.json";
  auto doc = list_at(file);
  ASSERT_TRUE(doc.change(adding("a")).wait());
  LogLines lines("corvane_pro_lib::commands::settings");
  storage::pending_write refused, behind;
  {
    HeldDisk disk;
    refused = doc.change(adding("b"));
    ASSERT_TRUE(disk.wait_for_writes(1));
    behind = doc.change(adding("c"));
    doc.hand_over_change(adding("d"));
    EXPECT_EQ(doc.read().value(), (List{"a", "b", "c", "d"})) << "a change is in memory at once";
    // The document's lock held while the writer learns of the failure: a
    // change applied meanwhile fails with it, whichever comes first.
    auto document = storage::lock_file(file);
    disk.fill();
    disk.release();
    auto during = doc.change(adding("e"));
    document.unlock();
    EXPECT_FALSE(during.wait());
  }
  EXPECT_EQ(refused.wait().error(), "No space left on device");
  EXPECT_FALSE(behind.wait());
  EXPECT_EQ(doc.read().value(), List{"a"});
  // The next save does not carry what was refused.
  ASSERT_TRUE(doc.change(adding("f")).wait());
  EXPECT_EQ(doc.read().value(), (List{"a", "f"}));
  EXPECT_EQ(storage::load_json_file<List>(file).value().value(), (List{"a", "f"}));
  EXPECT_EQ(stored_bytes(file).find('b'), std::string::npos) << stored_bytes(file);
  // Their callers were told; the handed-over "d" went back with them, and
  // nobody else says so: storage's one line.
  EXPECT_EQ(lines.count_at(spdlog::level::err, "Could not write"), 1);
}

// The first read after a forget may load a text still being written: when
// that write fails, the copy loaded from it goes back too.
TEST_F(KeptDocument, AForgetWhileARefusedWriteIsUnderWayDoesNotKeepIt) {
  const auto file = home / "list.json";
  auto doc = list_at(file);
  ASSERT_TRUE(doc.change(adding("a")).wait());
  storage::pending_write refused;
  {
    HeldDisk disk;
    refused = doc.change(adding("b"));
    ASSERT_TRUE(disk.wait_for_writes(1));
    doc.forget();
    EXPECT_EQ(doc.read().value(), (List{"a", "b"}));
    disk.fill();
    disk.release();
    EXPECT_FALSE(refused.wait());
  }
  EXPECT_EQ(doc.read().value(), List{"a"});
  ASSERT_TRUE(doc.change(adding("c")).wait());
  EXPECT_EQ(storage::load_json_file<List>(file).value().value(), (List{"a", "c"}));
}

TEST_F(KeptDocument, AHandedOverChangeThatFailsStaysInMemoryAndIsLoggedOnce) {
  const auto file = home / "list.json";
  auto doc = list_at(file);
  LogLines lines("corvane_pro_lib::commands::settings");
  {
    HeldDisk disk;
    doc.hand_over_change(adding("a"));
    disk.fill();
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  EXPECT_EQ(doc.read().value(), List{"a"});
  EXPECT_EQ(lines.count_at(spdlog::level::err, "Could not write " + file.string() + ": No space left on device"), 1);
  ASSERT_TRUE(doc.change(adding("b")).wait());
  EXPECT_EQ(storage::load_json_file<List>(file).value().value(), (List{"a", "b"}));
}

// A handed-over change whose write failed on its own stays in memory when a
// later reported change is refused: only that change goes back (a refreshed
// token the service has already spent the old one for is not lost).
TEST_F(KeptDocument, AHandedOverChangeThatFailedStaysWhenALaterChangeIsRefused) {
  const auto file = home / "list.json";
  auto doc = list_at(file);
  ASSERT_TRUE(doc.change(adding("a")).wait());
  {
    HeldDisk disk;
    disk.fill();
    disk.release();
    doc.hand_over_change(adding("b"));
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    EXPECT_FALSE(doc.change(adding("c")).wait());
  }
  EXPECT_EQ(doc.read().value(), (List{"a", "b"}));
  ASSERT_TRUE(doc.change(adding("d")).wait());
  EXPECT_EQ(storage::load_json_file<List>(file).value().value(), (List{"a", "b", "d"}));
  // Once on disk, a refused change goes back to that.
  {
    HeldDisk disk;
    disk.fill();
    disk.release();
    EXPECT_FALSE(doc.change(adding("e")).wait());
  }
  EXPECT_EQ(doc.read().value(), (List{"a", "b", "d"}));
}

// A write refused before it reaches the writer (no folder, say): the caller
// of a reported change is told and nothing is kept; a handed-over one is
// kept, as any handed-over change, and said once.
TEST_F(KeptDocument, AWriteRefusedBeforeTheWriterIsToldOrKeptAndSaid) {
  const auto file = home / "list.json";
  bool refuse = true;
  storage::kept_document<List> doc(
      [file]() -> std::expected<fs::path, std::string> { return file; },
      [file]() -> std::expected<List, std::string> { return storage::load_json_file_or<List>(file, {}); },
      [file, &refuse](const List& list) {
        return refuse ? storage::pending_write::failed("No folder") : storage::save_json_file(file, list);
      });
  LogLines lines("corvane_pro_lib::commands::settings");
  EXPECT_EQ(doc.change(adding("a")).wait().error(), "No folder");
  EXPECT_EQ(doc.read().value(), List{});
  doc.hand_over_change(adding("b"));
  EXPECT_EQ(doc.read().value(), List{"b"});
  EXPECT_EQ(lines.count_at(spdlog::level::err, "No folder"), 1);
  refuse = false;
  ASSERT_TRUE(doc.change(adding("c")).wait());
  EXPECT_EQ(storage::load_json_file<List>(file).value().value(), (List{"b", "c"}));
}

}  // namespace
}  // namespace corvane::testing
