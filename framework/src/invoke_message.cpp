#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "fw/invoke_message.hpp"

namespace fw {
namespace {

// The four hex digits of a \u escape at `at`, or -1.
int escape_at(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
  int n = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = t[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    n = n * 16 + d;
  }
  return n;
}

// The text with each escape of half a character (a surrogate not in a pair)
// written as U+FFFD instead, or nothing when it has none. JSON lets such an
// escape through, a JavaScript string can hold one, and no UTF-8 text can.
std::optional<std::string> without_lone_surrogates(std::string_view t) {
  std::string out(t);
  bool found = false;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] != '\\') continue;
    const int u = escape_at(t, i);
    if (u < 0) {
      ++i;  // an escaped character, such as \\ itself
      continue;
    }
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const int next = high ? escape_at(t, i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // the pair
      continue;
    }
    if (high || (u >= 0xDC00 && u <= 0xDFFF)) {
      out.replace(i + 2, 4, "fffd");
      found = true;
    }
    i += 5;
  }
  if (!found) return std::nullopt;
  return out;
}

}  // namespace

InvokeMessage parse_invoke_message(std::string_view text) {
  // Read with the halves replaced, so that the id and the command are known
  // and the invoke is answered with the refusal.
  if (const auto mended = without_lone_surrogates(text)) {
    auto out = parse_invoke_message(*mended);
    if (!out.value.is_discarded() && out.too_deep.empty())
      out.too_deep = "invoke arguments hold half of a character (a lone surrogate such as \\ud800): the text is refused";
    return out;
  }
  InvokeMessage out;
  bool repeats = false;
  // The keys of each object still open; nlohmann keeps only the last copy of
  // a repeated key, so a repeat can only be seen here.
  std::vector<std::unordered_set<std::string>> open_objects;
  auto parsed = parse_bounded_json(text, max_argument_depth, [&](int, nlohmann::json::parse_event_t event,
                                                                 const nlohmann::json& value) {
    using ev = nlohmann::json::parse_event_t;
    if (event == ev::object_start) {
      open_objects.emplace_back();
    } else if (event == ev::object_end) {
      open_objects.pop_back();
    } else if (event == ev::key && !repeats) {
      repeats = !open_objects.back().insert(value.get_ref<const std::string&>()).second;
    }
  });
  out.value = std::move(parsed.value);
  if (parsed.too_deep) out.too_deep = fmt::format("invoke arguments nest deeper than {} levels", max_argument_depth);
  if (repeats && !out.value.is_discarded()) out.repeats_keys = std::make_shared<const std::string>(text);
  return out;
}

}  // namespace fw
