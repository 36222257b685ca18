// The JSON forms of the timeline's configuration, stored file and state.
#include <gtest/gtest.h>

#include "commands/timeline/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::timeline;
using corvane::records::read_text;
using corvane::records::testing::expect_read_cases;
using corvane::records::write_compact;

// Shared tail of the error for an unknown theme. The names and their order are part of the
// expected text, so adding, renaming or reordering a theme has to be matched here, or both
// messages built from it in ThemeNames stop matching.
constexpr const char* kThemes =
    "expected one of `modern`, `minimal`, `detailed`, `neon`, `light`, `gradient`, `graph`, `glass`, `ruler`";

// Each row pairs a JSON text with the error expected from reading it, and an empty string marks
// text that must be accepted. Theme names are case-sensitive: `neon` is read, both as a plain
// string and as a one-key map holding null, while `Neon` is refused.
TEST(TimelineRecords, ThemeNames) {
  const std::string neon_capital = std::string("unknown variant `Neon`, ") + kThemes;
  const std::string dark = std::string("unknown variant `dark`, ") + kThemes;
  expect_read_cases<TimelineTheme>({{R"("neon")", ""}, {R"({"neon":null})", ""}, {R"("Neon")", neon_capital}});
  // A bad theme nested in an otherwise complete configuration gives the same message as a bare
  // one, with no field name or path added in front.
  expect_read_cases<TimelineConfig>({{R"({"id":"t","name":"n","total_duration_minutes":60,"sections":[],"theme":"dark",)"
                                 R"("show_labels":true,"show_time_markers":true,"show_current_section":true})",
                                 dark}});
  EXPECT_EQ(write_compact(TimelineTheme::neon), R"("neon")");
  EXPECT_EQ(write_compact(TimelineTheme::ruler), R"("ruler")");
}

// Numbers must be JSON integers from 0 to 4294967295, which is 2^32 - 1: one more is refused, and
// so is 15.0 although it is whole. Only `subkey` may be left out of the object form. The array
// form lists the fields in their fixed order and needs all six, so an absent subkey still holds
// its place there as null.
TEST(TimelineRecords, SectionEdgeCases) {
  // When several fields are missing, the error names the first in field order: the third row lacks
  // both `key` and `color`, and `key` is reported.
  expect_read_cases<TimelineSection>({
      {R"({"id":"s","key":"Intro","start_minutes":0,"duration_minutes":30,"color":"#8b5cf6"})", ""},
      {R"({"id":"s","key":"Intro","subkey":null,"start_minutes":0,"duration_minutes":0,"color":"#8b5cf6"})", ""},
      {R"({"id":"s","start_minutes":0,"duration_minutes":30})", "missing field `key`"},
      {R"({"key":"Intro","start_minutes":0,"duration_minutes":30})", "missing field `id`"},
      {R"({"id":"s","key":"k","start_minutes":15.0,"duration_minutes":1,"color":"c"})",
       "invalid type: floating point `15.0`, expected u32"},
      {R"({"id":"s","key":"k","start_minutes":-1,"duration_minutes":1,"color":"c"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s","key":"k","start_minutes":4294967296,"duration_minutes":1,"color":"c"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"s","key":"k","start_minutes":4294967295,"duration_minutes":1,"color":"c"})", ""},
      {R"(["s","Intro",null,0,15,"#8b5cf6"])", ""},
      {R"(["s","Intro",null,0,15])", "invalid length 5, expected struct TimelineSection with 6 elements"},
      {R"(["s","Intro",null,0,15,"#8b5cf6",1])", "invalid length 7, expected fewer elements in array"},
  });
  // An extra key is dropped and an absent subkey comes back as null.
  const auto section = read_text<TimelineSection>(
      R"({"color":"#06b6d4","duration_minutes":120,"start_minutes":15,"key":"Main","id":"s2","icon":"star"})");
  // A failed read holds no section to dereference, so the test has to stop here and show the error
  // instead.
  ASSERT_TRUE(section) << section.error();
  // The input lists its keys in another order, so comparing the text also fixes the order in which
  // the writer puts them out.
  EXPECT_EQ(write_compact(*section),
            R"({"id":"s2","key":"Main","subkey":null,"start_minutes":15,"duration_minutes":120,"color":"#06b6d4"})");
}

// The second row has a wrong type in `sections` and also lacks the three show flags; the type
// error wins because it is met while reading, before absent fields are looked for. In the third
// row the first section, in array form, is accepted and the error comes from the string after it.
TEST(TimelineRecords, ConfigAndFileEdgeCases) {
  expect_read_cases<TimelineConfig>({
      {R"({"id":"t","name":"n","total_duration_minutes":60,"sections":[],"theme":"glass","show_labels":true,)"
       R"("show_time_markers":false,"show_current_section":true})",
       ""},
      {R"({"id":"t","name":"n","total_duration_minutes":60,"sections":{},"theme":"glass"})",
       "invalid type: map, expected a sequence"},
      {R"({"id":"t","name":"n","total_duration_minutes":60,"sections":[["s","k",null,0,1,"c"],"x"]})",
       R"(invalid type: string "x", expected struct TimelineSection)"},
      {R"({"id":"t","total_duration_minutes":60,"sections":[]})", "missing field `name`"},
      {R"(["t","n",60,[]])", "invalid length 4, expected struct TimelineConfig with 8 elements"},
  });
  // Only `is_paused` is required. The first row leaves out the start time and the paused seconds
  // and is still read; the second also lacks `config`, yet the error names `is_paused`.
  expect_read_cases<PersistedTimelineData>({{R"({"config":null,"is_paused":true})", ""},
                                       {R"({"started_at_unix":1765785600,"paused_elapsed_seconds":null})",
                                        "missing field `is_paused`"}});
  // Absent optionals are written as explicit nulls rather than left out, so the stored form has
  // the same four keys whatever is set.
  EXPECT_EQ(write_compact(PersistedTimelineData{}),
            R"({"config":null,"started_at_unix":null,"paused_elapsed_seconds":null,"is_paused":false})");
}

// The fallback timeline, with ids from a counter.
TEST(TimelineRecords, DefaultConfig) {
  // The counter makes the order of the id calls visible: the timeline takes id1, then the sections
  // take id2 to id4 in turn.
  int n = 0;
  const auto config = default_timeline_config([&] { return "id" + std::to_string(++n); });
  // The default sections meet without gaps and fill the timeline: 0 + 15 = 15, 15 + 120 = 135, and
  // 135 + 45 = 180, the total. A change to one duration has to be carried through the later starts
  // and the total.
  EXPECT_EQ(write_compact(config),
            R"({"id":"id1","name":"Default Timeline","total_duration_minutes":180,"sections":[)"
            R"({"id":"id2","key":"Intro","subkey":"Welcome & Chat","start_minutes":0,"duration_minutes":15,"color":"#8b5cf6"},)"
            R"({"id":"id3","key":"Main Content","subkey":null,"start_minutes":15,"duration_minutes":120,"color":"#06b6d4"},)"
            R"({"id":"id4","key":"Wrap Up","subkey":"Q&A","start_minutes":135,"duration_minutes":45,"color":"#10b981"}],)"
            R"("theme":"modern","show_labels":true,"show_time_markers":true,"show_current_section":true})");
}

// In minutes, A covers 0 to 15, nothing covers 15 to 20, Z starts at 20 with no length, and B
// covers 20 to 30. The total is passed separately and need not match the end of the last section,
// which lets a test set it to 0.
TimelineConfig three_sections(std::uint32_t total) {
  return {"t", "Show", total, {{"a", "A", std::nullopt, 0, 15, "#1"}, {"z", "Z", std::nullopt, 20, 0, "#2"},
                               {"b", "B", "sub", 20, 10, "#3"}},
          TimelineTheme::graph, true, false, true};
}

// Elapsed time is in seconds while sections are in minutes, so the edges fall at 900, 1200 and
// 1800. Progress is elapsed / (total * 60) * 100, which for 60 minutes is elapsed / 36: 900 gives
// 25. It is capped at 100, and a total of 0 gives 0 while the sections are still found.
TEST(TimelineState, SectionsAndProgressAtElapsed) {
  struct Row {
    std::uint64_t elapsed;
    std::uint32_t total;
    const char* current;  // "" for none
    const char* next;
    float progress;
  } rows[] = {
      {0, 60, "a", "z", 0.0f},
      {899, 60, "a", "z", 899.0f / 36.0f},
      {900, 60, "", "z", 25.0f},  // the gap; a section of no length is never current
      {1200, 60, "b", "", 1200.0f / 36.0f},
      {4000, 60, "", "", 100.0f},  // past the end
      {600, 0, "a", "z", 0.0f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.elapsed);
    // A section is current from its start up to, but not including, its end: A at 899, none at
    // 900. The next section must start strictly later than the elapsed time, so at 1200 neither Z
    // nor B counts as next.
    const auto s = timeline_state_at(three_sections(r.total), r.elapsed, true, 1765785600);
    EXPECT_EQ(s.current_section ? s.current_section->id : "", r.current);
    EXPECT_EQ(s.next_section ? s.next_section->id : "", r.next);
    EXPECT_FLOAT_EQ(s.progress_percent, r.progress);
  }
  // With no sections and a total of 0 the state is still complete: both sections and the start
  // time are null, and progress is 0.0.
  EXPECT_EQ(write_compact(timeline_state_at(TimelineConfig{"t", "n", 0, {}, TimelineTheme::modern, true, true, true},
                                            0, false, std::nullopt)),
            R"({"is_running":false,"elapsed_seconds":0,"current_section":null,"next_section":null,)"
            R"("progress_percent":0.0,"config":{"id":"t","name":"n","total_duration_minutes":0,"sections":[],)"
            R"("theme":"modern","show_labels":true,"show_time_markers":true,"show_current_section":true},)"
            R"("started_at":null})");
}

CORVANE_ROUND_TRIP(TimelineTheme, TimelineTheme::gradient)
CORVANE_ROUND_TRIP(TimelineSection, TimelineSection{"s", "Intro", "Hello", 5, 25, "#8b5cf6"})
CORVANE_ROUND_TRIP(TimelineConfig, three_sections(90))
CORVANE_ROUND_TRIP(PersistedTimelineData, PersistedTimelineData{three_sections(90), 1765785600, 125, true})
CORVANE_ROUND_TRIP(TimelineState, TimelineState{true, 1230, TimelineSection{"b", "B", "sub", 20, 10, "#3"},
                                                TimelineSection{"c", "C", std::nullopt, 40, 5, "#4"}, 22.5f,
                                                three_sections(90), 1765785600})

}  // namespace
