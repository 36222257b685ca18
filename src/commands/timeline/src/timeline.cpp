/*
 * Keeps one process-wide stream clock and plan, changes them by command and writes them to disk. A
 * command reads the time, alters the clock or the plan under its own lock, lets go of the lock,
 * then saves and answers a freshly computed state. Elapsed time is not counted by a ticker: it is
 * derived from a start second while running and from a frozen number otherwise. Plan edits pass
 * the rules before they replace anything. Loading brings the stored plan and elapsed seconds back
 * as a paused clock, until a start in this process makes the one in memory the newer.
 */
#include "commands/timeline/timeline.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "log/log.hpp"
#include "records/uuid.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/writer.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::timeline {
namespace {

using u64 = std::uint64_t;

u64 system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number in the
  // unsigned type.
  return secs < 0 ? 0 : static_cast<u64>(secs);
}

u64 minus_or_zero(u64 a, u64 b) { return a >= b ? a - b : 0; }

// IS_RUNNING, IS_PAUSED, STARTED_AT and PAUSED_ELAPSED under one lock.
struct Clock {
  bool running = false;
  bool paused = false;
  bool started_here = false;  // timeline_start has run in this process
  std::optional<u64> started_at;
  u64 paused_elapsed = 0;

  // Pausing leaves running true, so paused is tested as well. While the clock runs, paused_elapsed
  // is 0, because start, reset and jump all clear it; with started_at 910 and now 1000 the answer
  // is 90. A time read before a newer start was stored gives 0 instead of wrapping round.
  u64 elapsed(u64 now) const {
    if (paused || !running) return paused_elapsed;
    if (!started_at) return 0;
    return paused_elapsed + minus_or_zero(now, *started_at);
  }
};

// Three locks for three independent values. No function here holds the clock's and the plan's at
// once, so there is no order between them to keep.
struct Timeline {
  std::mutex now_mutex;
  NowSource now_source;

  std::mutex clock_mutex;
  Clock clock;

  std::mutex config_mutex;
  TimelineConfig config = default_timeline_config();
};
Timeline& timeline() {
  // Created at the first use and never destroyed, so the save at the exit still finds its mutexes
  // and values alive.
  static auto* t = new Timeline();
  return *t;
}

u64 now() {
  auto& t = timeline();
  NowSource source;
  {
    std::lock_guard lock(t.now_mutex);
    // Copied under the lock but called after it is released, so a source may take its time or even
    // call set_now_source without a deadlock.
    source = t.now_source;
  }
  return source ? source() : system_now();
}

// Runs fn with the clock locked and returns its result by value. The mutex is not recursive: fn
// must not call anything that locks the clock again, such as get_timeline_state or
// save_timeline_data.
template <class Fn>
auto with_clock(Fn&& fn) {
  auto& t = timeline();
  std::lock_guard lock(t.clock_mutex);
  return fn(t.clock);
}

template <class Fn>
void with_config(Fn&& fn) {
  auto& t = timeline();
  std::lock_guard lock(t.config_mutex);
  fn(t.config);
}

TimelineConfig config_copy() {
  auto& t = timeline();
  std::lock_guard lock(t.config_mutex);
  return t.config;
}

// Sections may overlap, and timeline_state_at picks the first that covers a second, so the order
// decides which one is current. The stable sort leaves sections with equal starts in their former
// order; one just added goes behind them.
void sort_sections(std::vector<TimelineSection>& sections) {
  std::stable_sort(sections.begin(), sections.end(),
                   [](const TimelineSection& a, const TimelineSection& b) { return a.start_minutes < b.start_minutes; });
}

// Call this only after with_clock or with_config has returned, as both steps take those locks
// themselves.
TimelineState save_and_answer() {
  save_timeline_data();
  return get_timeline_state();
}

}  // namespace

void set_now_source(NowSource source) {
  auto& t = timeline();
  std::lock_guard lock(t.now_mutex);
  t.now_source = std::move(source);
}

TimelineConfig default_timeline_config() { return default_timeline_config(records::new_uuid_v4); }

u64 timeline_elapsed_seconds() {
  const u64 at = now();
  return with_clock([&](const Clock& c) { return c.elapsed(at); });
}

TimelineState get_timeline_state() {
  auto config = config_copy();
  const u64 at = now();
  struct Snapshot {
    u64 elapsed;
    bool running;
    std::optional<u64> started_at;
  };
  // The three clock values are taken in one locked step, so they belong together. A paused clock
  // answers as not running, yet still gives the started_at of its last start.
  auto s = with_clock([&](const Clock& c) { return Snapshot{c.elapsed(at), c.running && !c.paused, c.started_at}; });
  return timeline_state_at(std::move(config), s.elapsed, s.running, s.started_at);
}

namespace {

// A section's values through their rules, its start and length within the
// stream's, as saved or as loaded (Reader::noting); what `stored` holds already stays.
void read_section(rules::Reader& r, TimelineSection& s, std::uint32_t total, const TimelineSection* stored) {
  // With a total of 180 a section may start at 0 to 179, and one starting at 135 may last 1 to 45
  // minutes. A total of 0 counts as 1, which keeps the range of starts from being empty.
  const std::int64_t length = std::max<std::int64_t>(total, 1);
  r.text(s.key, rules::section_name, stored ? &stored->key : nullptr)
      .text(s.subkey, rules::section_subtitle, stored ? &stored->subkey : nullptr)
      .text(s.color, rules::colour, stored ? &stored->color : nullptr)
      .number(s.start_minutes, rules::Rule{"sectionStart", rules::Whole{0, length - 1}},
              stored ? &stored->start_minutes : nullptr);
  // The longest duration depends on the start, so it is worked out only once the start has passed:
  // a refused start of 200 in 180 minutes would give an upper limit of -20.
  if (!r.refusal())
    r.number(s.duration_minutes, rules::Rule{"sectionDuration", rules::Whole{1, length - s.start_minutes}},
             stored ? &stored->duration_minutes : nullptr);
}

std::optional<std::string> section_refusal(TimelineSection& s, std::uint32_t total, const TimelineSection* stored) {
  rules::Reader r;
  read_section(r, s, total, stored);
  return r.refusal();
}

void read_config(rules::Reader& r, TimelineConfig& config, const TimelineConfig* stored) {
  r.text(config.name, rules::timeline_name, stored ? &stored->name : nullptr)
      .number(config.total_duration_minutes, rules::stream_minutes, stored ? &stored->total_duration_minutes : nullptr);
}

// The plan's own values come first, since the sections are measured against its new total. The
// first refusal ends the check.
std::optional<std::string> config_refusal(TimelineConfig& config, const TimelineConfig& stored) {
  rules::Reader r;
  read_config(r, config, &stored);
  if (r.refusal()) return r.refusal();
  // A section the stream's new length cuts is a change of it.
  const bool same_length = config.total_duration_minutes == stored.total_duration_minutes;
  for (auto& s : config.sections) {
    // Stays null for a section with a new id, and for all of them when the total changed, so no
    // stored value excuses them. Going from 180 to 150 minutes, a section at 135 lasting 45 is
    // measured against a limit of 15.
    const TimelineSection* was = nullptr;
    for (const auto& t : stored.sections)
      if (same_length && t.id == s.id) was = &t;
    if (auto refused = section_refusal(s, config.total_duration_minutes, was)) return refused;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path timeline_data_path() {
  auto profile = storage::known_folders()->profile();
  return (profile ? *profile : std::filesystem::path(".")) / ".corvane" / "timeline_data.json";
}

std::optional<PersistedTimelineData> load_timeline_data() {
  const auto path = timeline_data_path();
  auto loaded = storage::load_json_file<PersistedTimelineData>(path);
  if (!loaded || !*loaded) return std::nullopt;
  log::print_progress("📂 [Timeline] Loaded state from disk");
  if (auto& config = (**loaded).config) {
    auto noting = rules::Reader::noting("the timeline in " + path.string());
    // Must precede the sections, whose limits come from the total as it stands after this call.
    read_config(noting, *config, nullptr);
    for (auto& section : config->sections) {
      auto noting = rules::Reader::noting(fmt::format("the timeline section {} in {}", section.id, path.string()));
      read_section(noting, section, config->total_duration_minutes, nullptr);
    }
  }
  return std::move(**loaded);
}

void save_timeline_data() {
  const auto path = timeline_data_path();
  // The file's lock is taken before the copy, so concurrent saves land in
  // the order of their snapshots and the newest one stays on disk.
  auto file = storage::lock_file(path);
  PersistedTimelineData data;
  data.config = config_copy();
  const u64 at = now();
  with_clock([&](const Clock& c) {
    data.started_at_unix = c.started_at;
    // The elapsed of this moment, running or not: a timeline opened later
    // comes back paused here, not counting the time the application was closed.
    data.paused_elapsed_seconds = c.elapsed(at);
    data.is_paused = c.paused;
  });
  auto text = storage::encode_pretty(data);
  (void)storage::make_folder(path.parent_path());  // a failure shows in the write
  const auto failed = [](const std::string& error) {
    log::module("timeline")->error("[Timeline] Failed to save: {}", error);
  };
  // Nobody is answered with the save's result: handed over on every road.
  storage::set_aside_if_unreadable<PersistedTimelineData>(path);
  if (!text) {
    failed(text.error());
    return;
  }
  auto written = storage::write_text_file(path, *text);
  written.on_success([] { log::print_progress("💾 [Timeline] State saved to disk"); });
  storage::hand_over(written, failed);
}

void save_running_timeline() {
  if (with_clock([](const Clock& c) { return c.running && !c.paused; })) save_timeline_data();
}

TimelineState timeline_init() {
  // A clock started in this process is newer than anything on disk; the
  // view calls this at every opening.
  if (with_clock([](const Clock& c) { return c.started_here; })) return get_timeline_state();
  auto stored = load_timeline_data();
  if (!stored) return get_timeline_state();
  const bool applied = with_clock([&](Clock& c) {
    // Asked again under the lock, because another thread may have started the clock while the file
    // was being read; its time must not be overwritten.
    if (c.started_here) return false;
    if (stored->paused_elapsed_seconds) c.paused_elapsed = *stored->paused_elapsed_seconds;
    c.running = false;
    // Paused rather than merely stopped, so that timeline_start takes its resume branch and goes
    // on from the loaded seconds instead of from 0.
    c.paused = true;
    return true;
  });
  if (!applied) return get_timeline_state();
  if (stored->config) with_config([&](TimelineConfig& c) { c = *stored->config; });
  log::print_progress("📂 [Timeline] Loaded config (starting paused)");
  return get_timeline_state();
}

TimelineState timeline_get_state() { return get_timeline_state(); }

TimelineState timeline_start() {
  const u64 at = now();
  auto line = with_clock([&](Clock& c) -> std::string {
    if (c.paused) {
      // Moves the start back by the time already run: paused at 90 and resumed at 1000, it becomes
      // 910, and at 1010 the elapsed is 100. paused_elapsed is then cleared, or those 90 seconds
      // would count twice.
      c.started_at = minus_or_zero(at, c.paused_elapsed);
      c.paused_elapsed = 0;
      c.paused = false;
      c.running = true;
      c.started_here = true;
      return "▶️ [Timeline] Resumed from pause";
    }
    if (!c.running) {
      c.started_at = at;
      c.paused_elapsed = 0;
      c.running = true;
      c.started_here = true;
      return fmt::format("🚀 [Timeline] Started at Unix time {}", at);
    }
    return {};
  });
  if (!line.empty()) log::print_progress(line);
  return save_and_answer();
}

TimelineState timeline_pause() {
  const u64 at = now();
  auto paused_at = with_clock([&](Clock& c) -> std::optional<u64> {
    if (!c.running || c.paused) return std::nullopt;
    // Has to come before paused is set, since elapsed() answers the old paused_elapsed from then
    // on.
    c.paused_elapsed = c.elapsed(at);
    c.paused = true;
    return c.paused_elapsed;
  });
  if (paused_at) {
    log::print_progress(fmt::format("⏸️ [Timeline] Paused at {} seconds", *paused_at));
    save_timeline_data();
  }
  return get_timeline_state();
}

TimelineState timeline_reset() {
  const u64 at = now();
  const bool restarted = with_clock([&](Clock& c) {
    c.paused_elapsed = 0;
    // True for a paused clock too, which therefore runs again from 0 at once. One only loaded from
    // disk is not running and stays paused at 0.
    if (c.running) {
      c.started_at = at;
      c.paused = false;
      return true;
    }
    c.started_at.reset();
    return false;
  });
  log::print_progress(restarted ? "🔄 [Timeline] Reset to 0 (restarted)" : "🔄 [Timeline] Reset to 0 (stopped)");
  return save_and_answer();
}

TimelineState timeline_jump_to(u64 seconds) {
  const u64 at = now();
  with_clock([&](Clock& c) {
    if (!c.running || c.paused) {
      c.paused_elapsed = seconds;
    } else {
      // Shifts the start instead of storing an offset: a jump to 300 at 1000 sets it to 700, so
      // ten seconds later the elapsed is 310.
      c.started_at = minus_or_zero(at, seconds);
      c.paused_elapsed = 0;
    }
  });
  log::print_progress(fmt::format("⏭️ [Timeline] Jumped to {} seconds", seconds));
  return save_and_answer();
}

Checked timeline_update_config(TimelineConfig config) {
  std::optional<std::string> refused;
  // Check and replacement share one lock, so the plan compared against is the very one being
  // replaced.
  with_config([&](TimelineConfig& c) {
    refused = config_refusal(config, c);
    if (!refused) c = config;
  });
  if (refused) return std::unexpected(std::move(*refused));
  log::print_progress("⚙️ [Timeline] Config updated");
  return save_and_answer();
}

TimelineState timeline_set_theme(TimelineTheme theme) {
  with_config([&](TimelineConfig& c) { c.theme = theme; });
  return save_and_answer();
}

Checked timeline_add_section(const std::string& key, const std::optional<std::string>& subkey,
                             std::uint32_t start_minutes, std::uint32_t duration_minutes, const std::string& color) {
  TimelineSection section{records::new_uuid_v4(), key, subkey, start_minutes, duration_minutes, color};
  std::optional<std::string> refused;
  with_config([&](TimelineConfig& c) {
    // No stored section is passed, so every value has to meet the rules. The section is moved into
    // the plan only after that.
    refused = section_refusal(section, c.total_duration_minutes, nullptr);
    if (refused) return;
    c.sections.push_back(std::move(section));
    sort_sections(c.sections);
  });
  if (refused) return std::unexpected(std::move(*refused));
  log::print_progress("➕ [Timeline] Added section");
  return save_and_answer();
}

Checked timeline_update_section(TimelineSection section) {
  std::optional<std::string> refused;
  with_config([&](TimelineConfig& c) {
    auto it = std::find_if(c.sections.begin(), c.sections.end(),
                           [&](const TimelineSection& s) { return s.id == section.id; });
    if (it == c.sections.end()) return;
    // Passes the section as it stands, so values it already holds may stay. The sort below can
    // move it elsewhere, so the iterator is not used afterwards.
    refused = section_refusal(section, c.total_duration_minutes, &*it);
    if (refused) return;
    *it = section;
    sort_sections(c.sections);
  });
  if (refused) return std::unexpected(std::move(*refused));
  log::print_progress("✏️ [Timeline] Updated section");
  return save_and_answer();
}

TimelineState timeline_remove_section(const std::string& section_id) {
  with_config([&](TimelineConfig& c) {
    std::erase_if(c.sections, [&](const TimelineSection& s) { return s.id == section_id; });
  });
  log::print_progress(fmt::format("➖ [Timeline] Removed section {}", section_id));
  return save_and_answer();
}

// Leaves the file on disk and an installed time source as they are.
void reset_timeline() {
  auto fresh = default_timeline_config();
  with_clock([](Clock& c) { c = Clock{}; });
  with_config([&](TimelineConfig& c) { c = std::move(fresh); });
}

}  // namespace corvane::timeline
