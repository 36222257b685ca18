/*
 * Each test gets its own folder, holding the executable and later the staged builds, and its own
 * host. A test typically routes an artefact, signs it and serves the manifest, then takes an
 * Update from checked() and passes it to an updater for download and install. The helpers read the
 * fixture's fields when called, so a test can change a field or route first and build the updater
 * afterwards.
 */
#pragma once
// The shared set-up of the updater tests: a loopback HTTPS update host, a
// signing key, a stand-in executable and a manifest that offers an artefact.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fw/updater/updater.hpp"
#include "test_signer.hpp"
#include "fakes/update_host.hpp"

namespace updater_test {

namespace fs = std::filesystem;
using namespace fw::updater;
using corvane::fakes::UpdateHost;
using corvane::fakes::closed_port;
using Handler = UpdateHost::Handler;

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

inline std::string random_blob(std::size_t n) {
  // The fixed seed gives the same bytes on each run. A longer blob also begins with the bytes of a
  // shorter one.
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel test runs out of each other's folders.
    dir_ = fs::temp_directory_path() / ("corvane-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
    host_ = std::make_unique<UpdateHost>(dir_);
    exe_ = dir_ / "app" / "corvane";
    put(exe_, "old build");
    fs::permissions(exe_, fs::perms(0755));
  }
  void TearDown() override {
    host_.reset();
    // A test may have made this folder read-only, which would stop its entries from being removed.
    fs::permissions(dir_ / "app", fs::perms(0755));
    fs::remove_all(dir_);
  }

  nlohmann::json settings(std::vector<std::string> endpoints = {}) const {
    if (endpoints.empty()) endpoints.push_back(host_->url("/latest.json"));
    return {{"endpoints", endpoints}, {"pubkey", key_.pubkey()}, {"windows", {{"installMode", "passive"}}}};
  }

  // Both platform entries carry the same signature, but only the Linux one can state a size.
  // Without a size the field is left out altogether.
  void serve_manifest(const std::string& version, const std::string& signature, const std::string& path = "/app",
                      std::optional<std::uint64_t> size = std::nullopt) {
    nlohmann::json m = {{"version", version},
                        {"notes", "Faster scene switching"},
                        {"pub_date", "2026-12-01T12:00:00Z"},
                        {"platforms",
                         {{"linux-x86_64", {{"url", host_->url(path)}, {"signature", signature}}},
                          {"windows-x86_64", {{"url", host_->url("/setup.exe")}, {"signature", signature}}}}}};
    if (size) m["platforms"]["linux-x86_64"]["size"] = *size;
    host_->route("/latest.json", UpdateHost::json(m.dump()));
  }

  // The executable path is copied at the call, so a test that moves exe_ must do so before asking
  // for options or a default updater.
  Options options() const {
    Options o;
    o.ca_file = host_->ca_file();
    o.executable = exe_;
    o.staging_dir = dir_ / "staged";
    o.platform = "linux-x86_64";
    o.product = "Corvane";
    o.connect_timeout = std::chrono::milliseconds(2000);
    o.check_timeout = std::chrono::milliseconds(5000);
    return o;
  }

  // A default-constructed JSON value is null and selects the standard settings. The running
  // version is fixed at 1.0.1, so a manifest offering 1.2.0 counts as an update. Settings that do
  // not parse make value() throw, which fails the test.
  Updater updater(nlohmann::json s = {}, std::optional<Options> o = std::nullopt) const {
    if (s.is_null()) s = settings();
    return Updater(parse_settings(s).value(), "1.0.1", o.value_or(options()));
  }

  // The check runs on a fresh updater with default settings and options, even when the test
  // downloads with different ones.
  Update checked() const {
    auto found = updater().check();
    EXPECT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found.has_value() && found->has_value());
    return found.value().value();
  }

  Download downloaded(const Updater& u, const Update& update) const {
    auto done = u.download(update);
    // ASSERT macros need a function returning void, so a failure is thrown instead.
    if (!done) throw std::runtime_error("download failed: " + done.error());
    return std::move(*done);
  }

  // Names come in directory order, which is unspecified; sort them before comparing more than one.
  std::vector<fs::path> app_folder() const {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir_ / "app")) files.push_back(e.path().filename());
    return files;
  }

  fs::path dir_;
  fs::path exe_;
  std::unique_ptr<UpdateHost> host_;
  TestKey key_;
  std::string artefact_ = random_blob(100000);
};

}  // namespace updater_test
