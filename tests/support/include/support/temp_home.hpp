#pragma once
// A fresh home, data and config folder for one test, installed as the
// process's known folders, with the real secrets store keyed inside it. The
// test's thread waits for its own writes, so a call answers what it wrote;
// the writes other threads handed over are done before the folder goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fw/platform/fake_known_folders.hpp"
#include "storage/folders.hpp"
#include "storage/stored_files.hpp"
#include "storage/writer.hpp"

namespace corvane::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-test-XXXXXX";
    root = ::mkdtemp(pattern);
    home = root / "home";
    data = root / "data";
    config = root / "config";
    std::filesystem::create_directories(home);
    use_folders(home, data);
    storage::set_secrets(nullptr);  // the real store, keyed under `data`
    storage::testing::refuse_unlisted_files(true);  // a file the table of stored files does not name
  }
  void TearDown() override {
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    storage::set_known_folders(nullptr);
    storage::set_secrets(nullptr);
    storage::testing::refuse_unlisted_files(false);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void use_folders(std::optional<std::filesystem::path> profile, std::optional<std::filesystem::path> app_data) {
    storage::set_known_folders(std::make_shared<fw::platform::FakeKnownFolders>(profile, app_data, config));
  }
  std::filesystem::path app_data_file(const std::string& name) const { return data / "corvane" / name; }
  std::filesystem::path home_file(const std::string& name) const { return home / ".corvane" / name; }
  // The whole file, byte for byte ("" when it cannot be read), once the
  // writes queued so far are on disk.
  static std::string slurp(const std::filesystem::path& p) {
    storage::drain_writes();
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Whether the file is there once the writes queued so far are done.
  static bool on_disk(const std::filesystem::path& p) {
    storage::drain_writes();
    return std::filesystem::exists(p);
  }

  // Removes the file behind the writer's back, once the writes queued so far
  // are done (else a handed-over save would bring it back).
  static void remove_from_disk(const std::filesystem::path& p) {
    storage::drain_writes();
    std::filesystem::remove(p);
  }

  std::filesystem::path root, home, data, config;
};

}  // namespace corvane::testing
