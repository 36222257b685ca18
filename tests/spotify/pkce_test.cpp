// PKCE's encoding and challenge against the published examples.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/spotify/pkce.hpp"

namespace {
using corvane::spotify::base64url;
using corvane::spotify::challenge_of;

std::string encoded(const std::vector<unsigned char>& bytes) { return base64url(bytes.data(), bytes.size()); }

// RFC 7636 appendix B: the 32 octets, the verifier they encode to, and its S256 challenge.
TEST(Pkce, MatchesTheRfcExample) {
  const std::vector<unsigned char> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                             125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                             191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(encoded(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The URL-safe letters and no padding, whatever the last group's length.
TEST(Pkce, EncodesEveryTailWithoutPadding) {
  const struct {
    std::vector<unsigned char> bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xfb, 0xff}, "-_8"},
      {{0xff, 0xff, 0xff}, "____"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.bytes), c.text) << c.text;
}

}  // namespace
