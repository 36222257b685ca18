/*
 * Converts between instants and RFC 3339 text. Writing splits the nanosecond count into a day, a
 * time of day and a fraction, and the offset is fixed. Reading checks the fixed 19-character front
 * first, then walks the optional fraction and the required offset, and moves the result to UTC.
 * Both directions work in 64-bit nanoseconds since 1970, which is why the reader also checks the
 * range.
 */
#include "records/rfc3339.hpp"

#include <cstdint>
#include <cstdio>

namespace corvane::records {

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns_total = time_point_cast<nanoseconds>(at).time_since_epoch().count();
  // Floor division, so instants before 1970 keep a positive fraction.
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t nanos = ns_total % 1'000'000'000;
  // Division truncates toward zero: one nanosecond before 1970 gives 0 and -1, corrected here to
  // second -1 and 999999999, which prints as 23:59:59.999999999.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  const sys_days day = floor<days>(sys_seconds{seconds{secs}});
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{seconds{secs} - day.time_since_epoch()};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // Tries the coarsest unit first: 120000000 prints ".120", while 123456700 is no whole number
    // of microseconds and needs all nine digits.
    if (nanos % 1'000'000 == 0) n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0) n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
    else n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

namespace {

// Reads exactly count digits at a position, with no sign or spaces allowed. It checks the length
// itself; out may hold a partial value after a failure.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The length test must come before the direct indexing of text, which reaches position 16.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) || text[13] != ':' ||
      !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // 60 is a leap second: it reads as the next second's start.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    // Worth of the first fraction digit in nanoseconds, so ".5" adds 500000000. After nine digits
    // it reaches 0 and further ones add nothing, which is the cut.
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  // The offset is required, so text ending here is refused.
  if (at >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 01:30 at +02:00 is 23:30 the day before. A second of 60
  // simply carries over, so 18:59:60-05:00 lands on midnight UTC and passes the next check.
  const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - offset;
  // A leap second falls only in the last minute of a UTC day, whatever the offset.
  if (s == 60 && whole != floor<days>(whole)) return std::nullopt;
  // 64-bit nanoseconds since 1970 reach from 1677 to 2262; a time outside
  // them is no instant we can hold (and would overflow).
  constexpr auto earliest = duration_cast<seconds>(nanoseconds::min()) + seconds{1};
  // The spare second at each end leaves room for the fraction added below.
  constexpr auto latest = duration_cast<seconds>(nanoseconds::max()) - seconds{1};
  if (whole.time_since_epoch() < earliest || whole.time_since_epoch() > latest) return std::nullopt;
  return time_point_cast<nanoseconds>(whole) + nanoseconds{nanos};
}

std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace corvane::records
