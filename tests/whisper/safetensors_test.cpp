/*
 * Checks the safetensors reader on files built in memory, and the conversions between float and
 * the two 16-bit formats. file_bytes lays out a length, a JSON header and zeroed data; the tests
 * then either read tensors back from it or damage one thing and look for the matching error. The
 * half conversions are checked in both directions, over all 65536 bit patterns and at the rounding
 * limits.
 */
#include "whisper/safetensors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane::whisper {
namespace {

// A nonzero `stated` replaces the true header length in the first 8 bytes, while the header itself
// is still copied whole. That is how a case claims a header longer than the file.
std::vector<std::byte> file_bytes(const std::string& header, std::size_t data_bytes, std::uint64_t stated = 0) {
  std::vector<std::byte> f(8 + header.size() + data_bytes, std::byte{0});
  std::uint64_t n = stated ? stated : header.size();
  // The length is little-endian: 4000 is 0x0FA0, so f[0] is 0xA0, f[1] is 0x0F and the rest are 0.
  for (int i = 0; i < 8; ++i) f[i] = std::byte((n >> (8 * i)) & 0xff);
  std::memcpy(f.data() + 8, header.data(), header.size());
  return f;
}

// The offsets count from the end of the header: two F32 take bytes 0 to 8, two F16 take 8 to 12
// and one BF16 takes 12 to 14. The __metadata__ entry is not a tensor, hence three tensors and not
// four.
TEST(WhisperSafetensors, ReadsTensorsOfEveryDtype) {
  std::string h =
      R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
      R"("b":{"dtype":"F16","shape":[1,2],"data_offsets":[8,12]},"c":{"dtype":"BF16","shape":[],"data_offsets":[12,14]}})";
  auto bytes = file_bytes(h, 14);
  float two[2] = {1.5f, -2.0f};
  std::memcpy(bytes.data() + 8 + h.size(), two, 8);
  auto f = SafetensorsFile::parse(bytes);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ((*f)->tensors().size(), 3u);
  const auto* a = (*f)->find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->dtype, DType::F32);
  EXPECT_EQ(a->shape, (std::vector<std::size_t>{2}));
  float back[2];
  // Copied out rather than read through a float pointer, since the data starts after a header of
  // arbitrary length and may not be aligned for float.
  std::memcpy(back, a->bytes.data(), 8);
  EXPECT_EQ(back[1], -2.0f);
  EXPECT_EQ((*f)->find("b")->shape, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ((*f)->find("c")->element_count(), 1u);  // a scalar
  EXPECT_EQ((*f)->find("nothing"), nullptr);
}

TEST(WhisperSafetensors, RefusesDamagedFiles) {
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    const char* error;
  };
  // Wraps one entry as the only tensor, "t", before 16 data bytes, so that the entry is what a
  // case varies.
  auto one = [](const std::string& entry, std::size_t data = 16) {
    return file_bytes(R"({"t":)" + entry + "}", data);
  };
  // Most cases are consistent apart from one point. Shape [8] does need the 32 bytes its offsets
  // span, but only 16 exist; shape [3] needs 12 where the offsets span 16. The overflowing shape
  // multiplies to 2^68, which would wrap to 0 in 64 bits. The overlapping tensors each fit their
  // own shape and share bytes 4 to 8.
  const Case cases[] = {
      {"too short", std::vector<std::byte>(5), "shorter than"},
      {"header past the end", file_bytes(R"({"t":1})", 0, 4000), "past the end"},
      {"header absurdly long", file_bytes(R"({})", 0, 1ull << 40), "too large"},
      {"header not JSON", file_bytes("{not json", 0), "not a JSON object"},
      {"header an array", file_bytes("[1,2]", 0), "not a JSON object"},
      {"entry not an object", one("7"), "not an object"},
      {"unknown dtype", one(R"({"dtype":"I64","shape":[2],"data_offsets":[0,16]})"), "unsupported dtype I64"},
      {"no offsets", one(R"({"dtype":"F32","shape":[4]})"), "missing data_offsets"},
      {"negative dimension", one(R"({"dtype":"F32","shape":[-4],"data_offsets":[0,16]})"), "whole number"},
      {"dimension overflow",
       one(R"({"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,16]})"), "too large"},
      {"offsets reversed", one(R"({"dtype":"F32","shape":[0],"data_offsets":[8,0]})"), "end before"},
      {"offsets past data", one(R"({"dtype":"F32","shape":[8],"data_offsets":[0,32]})"), "past the 16 data bytes"},
      {"size differs from shape", one(R"({"dtype":"F32","shape":[3],"data_offsets":[0,16]})"), "need 12"},
      {"offsets not numbers", one(R"({"dtype":"F32","shape":[4],"data_offsets":["0","16"]})"), "not whole numbers"},
      {"tensors overlap",
       file_bytes(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                  R"("b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                  16),
       "overlap"},
  };
  for (const auto& c : cases) {
    auto f = SafetensorsFile::parse(c.bytes);
    ASSERT_FALSE(f) << c.what;
    EXPECT_NE(f.error().find(c.error), std::string::npos) << c.what << ": " << f.error();
  }
}

TEST(WhisperSafetensors, OpenReportsAMissingFile) {
  auto f = SafetensorsFile::open("/nonexistent/model.safetensors");
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().find("/nonexistent/model.safetensors"), std::string::npos);
}

// Every half comes back from its float; between two halves the nearer wins, ties go to the
// even one; past the largest half lies infinity.
TEST(WhisperSafetensors, RoundsFloatsToTheNearestHalf) {
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    const float f = half_to_float(std::uint16_t(h));
    // For a NaN only being NaN is required, not the same bits. All other patterns must return
    // exactly, both zeros included.
    if (std::isnan(f)) EXPECT_TRUE(std::isnan(half_to_float(float_to_half(f))));
    else EXPECT_EQ(float_to_half(f), h) << std::hex << h;
  }
  // Halves just above 1.0 are 2^-10 apart, so 2^-11 is midway between 0x3C00 and 0x3C01.
  EXPECT_EQ(float_to_half(1.0f + std::ldexp(1.0f, -11)), 0x3C00);  // tie, to the even 1.0
  EXPECT_EQ(float_to_half(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02);  // tie, to the even above
  EXPECT_EQ(float_to_half(1.0f + std::ldexp(1.1f, -11)), 0x3C01);
  EXPECT_EQ(float_to_half(std::ldexp(1.0f, -25)), 0x0000);  // tie between 0 and the least subnormal
  // This is 0.75 of the least subnormal, 2^-24, and so nearer to it than to 0.
  EXPECT_EQ(float_to_half(std::ldexp(1.5f, -25)), 0x0001);
  // The largest half is 65504 and the next step would be 65536; their midpoint 65520 is the first
  // value to become infinity.
  EXPECT_EQ(float_to_half(65519.0f), 0x7BFF);
  EXPECT_EQ(float_to_half(65520.0f), 0x7C00);
  EXPECT_EQ(float_to_half(-1e30f), 0xFC00);
}

TEST(WhisperSafetensors, WidensHalfAndBfloat16) {
  struct Case {
    std::uint16_t bits;
    float value;
  };
  // 0x3555 has exponent 13 - 15 = -2 and fraction 341, giving (1 + 341/1024) / 4 = 0.333251953125.
  const Case halves[] = {{0x3C00, 1.0f},  {0xC000, -2.0f},         {0x3555, 0.333251953125f},
                         {0x7BFF, 65504}, {0x0001, std::ldexp(1.0f, -24)}, {0x03FF, std::ldexp(1023.0f, -24)},
                         {0x8000, -0.0f}, {0x7C00, std::numeric_limits<float>::infinity()}};
  for (auto c : halves) EXPECT_EQ(half_to_float(c.bits), c.value) << std::hex << c.bits;
  // -0.0f compares equal to 0.0f, so the loop above cannot see a lost sign.
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  // A bfloat16 is the upper half of a float's bits: 0x3F80 stands for 0x3F800000, which is 1.0.
  EXPECT_EQ(bfloat16_to_float(0x3F80), 1.0f);
  EXPECT_EQ(bfloat16_to_float(0xC0A0), -5.0f);
}

}  // namespace
}  // namespace corvane::whisper
