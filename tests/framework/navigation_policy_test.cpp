// Which addresses count as the app's own pages and as the local overlay servers.
#include <gtest/gtest.h>

#include "navigation_policy.hpp"

namespace fw::detail {
namespace {

TEST(NavigationPolicy, AppAddressesAreTheOriginAndPagesUnderIt) {
  const std::pair<const char*, bool> cases[] = {
      {"corvane://localhost", true},
      {"corvane://localhost/", true},
      {"corvane://localhost/settings?tab=1", true},
      {"corvane://localhostile/", false},  // a longer host is another origin
      {"corvane://localhost.evil/", false},
      {"http://localhost/", false},
      {"", false},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(is_app_address("corvane://localhost", uri), want) << uri;
  EXPECT_FALSE(is_app_address("corvane://localhost", nullptr));
}

TEST(NavigationPolicy, OverlayAddressesAreTheThreeLocalServers) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:9876", true},
      {"http://localhost:9877/watch", true},
      {"http://127.0.0.1:9878?x=1", true},
      {"http://127.0.0.1:98765/", false},  // another port that starts alike
      {"http://127.0.0.1:9879/", false},
      {"https://127.0.0.1:9876/", false},
      {"http://127.0.0.1:9876.evil/", false},
  };
  std::vector<std::string> origins;
  for (const char* host : {"http://127.0.0.1:", "http://localhost:"})
    for (int port : {9876, 9877, 9878}) origins.push_back(host + std::to_string(port));
  for (const auto& [uri, want] : cases) EXPECT_EQ(is_overlay_address(origins, uri), want) << uri;
}

}  // namespace
}  // namespace fw::detail
