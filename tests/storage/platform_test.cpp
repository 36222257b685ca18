/*
 * Checks secret storage and the autostart entry against real files in a temporary home. One
 * secrets test protects a value, reveals it and looks at the key file behind it; the next damages
 * the value, then removes the key. The autostart test turns the entry on and off and reads the
 * desktop file in between.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fw/platform/autostart.hpp"
#include "fw/platform/fake_known_folders.hpp"
#include "fw/platform/secrets.hpp"
#include "support/temp_home.hpp"

namespace {
using namespace corvane;
namespace fs = std::filesystem;

using SecretsTest = corvane::testing::TempHome;

TEST_F(SecretsTest, RoundTripKeyFileAndPlainValues) {
  auto& secrets = storage::secrets();
  auto stored = secrets.protect("oauth:abc");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(fw::platform::is_protected(*stored));
  EXPECT_EQ(stored->find("oauth:abc"), std::string::npos);
  EXPECT_EQ(secrets.reveal(*stored), "oauth:abc");
  EXPECT_NE(secrets.protect("oauth:abc").value(), *stored);  // a fresh nonce every time

  struct stat st {};
  ASSERT_EQ(::stat((data / "corvane" / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A text without the marker is not taken for a protected one and comes back as it is.
  EXPECT_EQ(secrets.reveal("plain-from-an-old-version"), "plain-from-an-old-version");
}

TEST_F(SecretsTest, TamperedOrForeignValuesCountAsAbsent) {
  auto& secrets = storage::secrets();
  std::string stored = secrets.protect("hunter2").value();
  std::string tampered = stored;
  // The character must really change: 'A' becomes 'B', anything else becomes 'A'.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(secrets.reveal(tampered), std::nullopt);
  EXPECT_EQ(secrets.reveal(std::string(fw::platform::kProtectedMarker) + "not base64!"), std::nullopt);
  // Another user's key (here: a new key) cannot turn it back.
  fs::remove(data / "corvane" / "secret.key");
  // The same object is asked again, so a key it used before must not outlive the file.
  EXPECT_EQ(secrets.reveal(stored), std::nullopt);
}

TEST_F(SecretsTest, AutostartEntryAppearsAndDisappears) {
  auto folders = std::make_shared<fw::platform::FakeKnownFolders>(home, data, config);
  auto autostart = fw::platform::make_xdg_autostart(folders, "corvane", "Corvane");
  EXPECT_FALSE(autostart->is_enabled());
  // The value tells whether there was an entry to remove: having none is a success with false.
  EXPECT_EQ(autostart->disable().value(), false);

  auto exec = autostart->enable("/opt/My Apps/corvane");
  ASSERT_TRUE(exec) << exec.error();
  // The path holds a space, so Exec needs the quotes to keep it one argument.
  EXPECT_EQ(*exec, "\"/opt/My Apps/corvane\"");
  EXPECT_TRUE(autostart->is_enabled());
  std::ifstream in(config / "autostart" / "corvane.desktop");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"/opt/My Apps/corvane\"\n"),
            std::string::npos)
      << text;

  EXPECT_EQ(autostart->disable().value(), true);
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_EQ(autostart->disable().value(), false);
}

}  // namespace
