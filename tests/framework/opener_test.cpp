// Showing a folder: a desktop without a file manager is said, not passed over.
#include <gtest/gtest.h>

#include <filesystem>

#include "fw/platform/opener.hpp"

namespace fw::platform {
namespace {

TEST(XdgOpener, RevealFailsWhenNoFileManagerCanShowTheFolder) {
  const auto folder = std::filesystem::temp_directory_path().string();
  struct Case {
    const char* program;  // stands in for xdg-open
    bool shown;
    std::string error_start;
  };
  const Case cases[] = {
      {"/bin/true", true, ""},
      // xdg-open's own answer on a desktop without a file manager is a status other than 0.
      {"/bin/false", false, "no file manager could show " + folder},
      {"/nonexistent/xdg-open", false, "no file manager could show " + folder + " ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto shown = make_xdg_opener(c.program)->reveal(folder);
    ASSERT_EQ(shown.has_value(), c.shown);
    if (!c.shown) {
      EXPECT_TRUE(shown.error().starts_with(c.error_start)) << shown.error();
    }
  }
  auto missing = make_xdg_opener("/bin/true")->reveal("/nonexistent/folder/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist: /nonexistent/folder/file");
}

}  // namespace
}  // namespace fw::platform
