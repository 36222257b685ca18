#pragma once
// Instants as RFC 3339 text in UTC, always with the offset "+00:00": the
// fraction is left out when zero, else 3, 6 or 9 digits, the fewest that
// hold it exactly ("2025-03-01T20:15:07.123456700+00:00").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::records {

std::string rfc3339_utc(std::chrono::system_clock::time_point at);
// The current instant in that form.
std::string rfc3339_now();

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" with any offset
// ("T"/"Z" in either case). Fraction digits past the ninth are cut, never
// rounded. Answers nothing for any other text or an impossible date or time.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace corvane::records
