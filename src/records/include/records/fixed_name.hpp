#pragma once
// A record name as a template argument, for record templates whose instances
// differ only in the name their error texts give.
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace corvane::records {

template <std::size_t N>
struct fixed_name {
  char text[N]{};
  constexpr fixed_name(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace corvane::records
