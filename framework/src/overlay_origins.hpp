#pragma once
// The local overlay servers the views frame and poll; the page policy and the
// navigation check let exactly these through.
#include <array>
#include <string_view>

namespace fw::detail {

inline constexpr std::array<std::string_view, 6> kOverlayOrigins{
    "http://127.0.0.1:9876", "http://127.0.0.1:9877", "http://127.0.0.1:9878",
    "http://localhost:9876", "http://localhost:9877", "http://localhost:9878"};

}  // namespace fw::detail
