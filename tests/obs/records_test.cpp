// The JSON forms of the OBS command argument and answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "commands/obs/obs_records.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::obs {

// The request-log records live with the log, which has no use for equality.
bool operator==(const ObsRequestLogEntry& a, const ObsRequestLogEntry& b) {
  // Compares field by field, so a field added to the record must be added here too or a difference
  // in it goes unseen. The operator sits in the record's own namespace, where argument-dependent
  // lookup finds it from templates elsewhere.
  return std::tie(a.timestamp, a.elapsed_ms, a.request_type, a.duration_ms) ==
         std::tie(b.timestamp, b.elapsed_ms, b.request_type, b.duration_ms);
}
// Comparing recent_activity compares its entries with the operator above.
bool operator==(const ObsDiagnostics& a, const ObsDiagnostics& b) {
  return std::tie(a.recent_activity, a.total_requests, a.slow_requests, a.avg_request_ms) ==
         std::tie(b.recent_activity, b.total_requests, b.slow_requests, b.avg_request_ms);
}

// The numbers within each record differ, so two swapped fields cannot cancel out: the video
// settings use 1280, 720, 30000, 1001, 2560 and 1440. The 1 << 40 needs more than 32 bits and
// would show a narrowing conversion.
CORVANE_ROUND_TRIP(OBSConnectionConfig, OBSConnectionConfig{"10.0.0.2", 4456, "pw"})
CORVANE_ROUND_TRIP(ObsStatus, ObsStatus{true, "10.0.0.2", 4456, true, true})
CORVANE_ROUND_TRIP(ObsStreamStatus,
                   ObsStreamStatus{true, true, "00:01:02.003", "00:00:09.000", std::uint64_t{1} << 40, 6000, 90, 3, true, true})
CORVANE_ROUND_TRIP(ObsRequestLogEntry, ObsRequestLogEntry{"12:00:01.250", 9, "GetSceneList", 12})
CORVANE_ROUND_TRIP(ObsDiagnostics, ObsDiagnostics{{{"12:00:01.250", 9, "GetSceneList", 230}}, 4, 1, 62.5})
CORVANE_ROUND_TRIP(ObsVideoSettings, ObsVideoSettings{1280, 720, 30000, 1001, 2560, 1440})
CORVANE_ROUND_TRIP(InputVolume, InputVolume{73, -4.5})
CORVANE_ROUND_TRIP(ReplayBufferStatus, ReplayBufferStatus{true})
CORVANE_ROUND_TRIP(ReplayBufferSaveResult, ReplayBufferSaveResult{true, "/videos/replay.mkv"})
CORVANE_ROUND_TRIP(ObsScene, ObsScene{"2", "BRB", true})
CORVANE_ROUND_TRIP(ObsFilter, ObsFilter{"Blur", "blur_filter", -2, true})

namespace {
using nlohmann::json;

TEST(ObsConnectionConfigReading, PasswordIsOptionalHostAndPortAreNot) {
  const OBSConnectionConfig local{"localhost", 4455, std::nullopt};
  // A missing password, a null one and the positional array form must all read as the same value;
  // the unknown key auto_connect is ignored.
  for (const json& value : {json{{"host", "localhost"}, {"port", 4455}},
                            json{{"host", "localhost"}, {"port", 4455}, {"password", nullptr}, {"auto_connect", true}},
                            json::array({"localhost", 4455, nullptr})}) {
    auto read = records::read_value<OBSConnectionConfig>(value);
    ASSERT_TRUE(read) << value.dump() << ": " << read.error();
    EXPECT_EQ(*read, local);
  }
  // The port is neither parsed from text nor rounded, and 4294967296 is 2^32, one more than a u32
  // can hold. In array form the password's place must be filled, with null if need be, although
  // the object form may leave the key out.
  const std::pair<json, const char*> rows[] = {
      {{{"host", "localhost"}, {"port", "4455"}}, "invalid type: string \"4455\", expected u32"},
      {{{"host", "localhost"}, {"port", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {{{"host", "localhost"}, {"port", 4455.5}}, "invalid type: floating point `4455.5`, expected u32"},
      {{{"port", 4455}}, "missing field `host`"},
      {json::array({"localhost", 4455}), "invalid length 2, expected struct OBSConnectionConfig with 3 elements"},
  };
  for (const auto& [value, error] : rows)
    EXPECT_EQ(records::read_value<OBSConnectionConfig>(value).error(), error) << value.dump();
}

// The log comes first in the diagnostics; a missing duration is null, not left out.
TEST(ObsAnswers, DiagnosticsKeyOrderAndNulls) {
  // Compared as text, because comparing parsed JSON objects would not show a change in key order.
  // The average is a floating-point number and keeps its decimal, 0.0, while the counts are
  // written as 0 and 1.
  EXPECT_EQ(records::write_compact(ObsDiagnostics{{{"12:00:01.250", 9, "GetSceneList", std::nullopt}}, 1, 0, 0.0}),
            R"({"recent_activity":[{"timestamp":"12:00:01.250","elapsed_ms":9,"request_type":"GetSceneList",)"
            R"("duration_ms":null}],"total_requests":1,"slow_requests":0,"avg_request_ms":0.0})");
  EXPECT_EQ(records::write_compact(ReplayBufferSaveResult{false, std::nullopt}), R"({"success":false,"saved_path":null})");
}

}  // namespace
}  // namespace corvane::obs
