#pragma once
// What a kept value may be. Every command that stores a value reads it through
// its rule here, and the window's fields are made from the same table
// (tools/field-rules writes ui/src/shared/fieldRules.ts; a test fails when the
// two differ), so a refusal reads the same beside the field and from a command.
//
//   auto name = rules::read(rules::task_name, text);   // trimmed, or the refusal
//   if (!name) return std::unexpected(name.error());
#include <array>
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane::rules {

// A name or text: trimmed, at most `max` characters as a person counts them,
// none refused (below); blank is refused with `blank` when it is given, and
// read as empty where it is not.
struct Name {
  std::size_t max;
  std::string_view blank = {};
};
// A whole number from `min` to `max`; `grouped` says large bounds with commas.
struct Whole {
  std::int64_t min;
  std::int64_t max;
  bool grouped = false;
};
// A number that may have decimals (a slider's fraction, seconds in halves), from `min` to `max`.
struct Decimal {
  double min;
  double max;
};
// A time of day as "HH:MM" on a 24-hour clock.
struct TimeOfDay {};
// What chat types to call something: "!" and one word of letters, digits, "_" or "-",
// at most `max` of them.
struct Trigger {
  std::string_view example;
  std::size_t max = 24;
};
// "#" and six hex digits, kept in lower case.
struct Colour {};
// A host name or address: trimmed, letters, digits, dots and hyphens only, at
// most `max` of them (the longest name DNS carries).
struct Host {
  std::size_t max = 253;
};

struct Rule {
  std::string_view key;  // the window's name for it
  std::variant<Name, Whole, Decimal, Trigger, Colour, Host, TimeOfDay> form;
};

// ---- the table ---------------------------------------------------------------
// Names and texts: the room their place gives them.
inline constexpr Rule hook_name{"hookName", Name{40, "Enter a name for the hook"}};
inline constexpr Rule automation_name{"automationName", Name{40, "Enter a name for the automation"}};
inline constexpr Rule section_name{"sectionName", Name{40, "Enter a name for the section"}};
inline constexpr Rule section_subtitle{"sectionSubtitle", Name{80}};
inline constexpr Rule timeline_name{"timelineName", Name{60}};
inline constexpr Rule timer_name{"timerName", Name{40}};
inline constexpr Rule reward_title{"rewardTitle", Name{45, "Enter a title for the reward"}};
inline constexpr Rule reward_prompt{"rewardPrompt", Name{200}};
// An OBS name typed by hand: one longer than this is a paste gone wrong, not a source's name.
inline constexpr Rule obs_name{"obsName", Name{100}};
inline constexpr Rule project_name{"projectName", Name{40, "Enter a name for the project"}};
inline constexpr Rule project_description{"projectDescription", Name{200}};
inline constexpr Rule task_title{"taskTitle", Name{120, "Enter the task"}};
// A line the bot sends: Twitch carries up to 500 characters a message.
inline constexpr Rule chat_message{"chatMessage", Name{500}};
inline constexpr Rule command_response{"commandResponse", Name{500}};
inline constexpr Rule command_description{"commandDescription", Name{200}};
// What the streamer says to run a voice command, and what it runs (a scene's name, a line, a key).
inline constexpr Rule voice_phrase{"voicePhrase", Name{100, "Enter the phrase"}};
inline constexpr Rule voice_action{"voiceAction", Name{500, "Enter what the command does"}};
// The wake word, and the speech model's language as a code ("en", "auto").
inline constexpr Rule wake_word{"wakeWord", Name{60}};
inline constexpr Rule language_code{"languageCode", Name{16}};
// A speech model's name, such as "small" or "distil-large-v3".
inline constexpr Rule model_name{"modelName", Name{60}};
// A folder the streamer picks: the longest path a Linux file system takes.
inline constexpr Rule folder_path{"folderPath", Name{4096}};
// A service's key or id pasted by the streamer (YouTube's API key, channel and video ids,
// Spotify's client id): far shorter than this; a longer one is a paste gone wrong.
inline constexpr Rule service_id{"serviceId", Name{100}};
// A timer overlay's font: the view's slider.
inline constexpr Rule font_size{"fontSize", Whole{24, 96}};

// Numbers.
// A fraction of full: an overlay's opacity, a voice's rate or volume.
inline constexpr Rule fraction{"fraction", Decimal{0, 1}};
inline constexpr Rule voice_pitch{"voicePitch", Decimal{0, 2}};
// Spoken messages waiting at once.
inline constexpr Rule speech_queue_length{"speechQueueLength", Whole{1, 100}};
// The chat overlay's view sliders.
inline constexpr Rule chat_font_size{"chatFontSize", Whole{10, 24}};
inline constexpr Rule chat_max_messages{"chatMaxMessages", Whole{50, 500}};
inline constexpr Rule chat_message_width{"chatMessageWidth", Whole{200, 600}};
// A chat bubble: how long it stays, its lines and how many show at once.
inline constexpr Rule bubble_seconds{"bubbleSeconds", Decimal{3, 15}};
inline constexpr Rule bubble_lines{"bubbleLines", Whole{1, 10}};
inline constexpr Rule bubbles_shown{"bubblesShown", Whole{1, 10}};
// Projects the task overlay lists.
inline constexpr Rule overlay_projects{"overlayProjects", Whole{1, 50}};
// The mouse tracker: its zoom presets' span, how fast the camera follows, the drawn cursor.
inline constexpr Rule zoom_level{"zoomLevel", Decimal{1.5, 4}};
inline constexpr Rule follow_speed{"followSpeed", Decimal{0.05, 0.5}};
inline constexpr Rule cursor_size{"cursorSize", Whole{8, 128}};
inline constexpr Rule corner_radius{"cornerRadius", Whole{0, 200}};
// The longest song a viewer may request, in seconds: up to an hour.
inline constexpr Rule song_seconds{"songSeconds", Whole{10, 3600}};
inline constexpr Rule obs_port{"obsPort", Whole{1, 65535}};
// What OBS takes for a canvas or an output resolution.
inline constexpr Rule output_dimension{"outputDimension", Whole{1, 4096}};
inline constexpr Rule canvas_dimension{"canvasDimension", Whole{1, 16384}};
inline constexpr Rule reward_cost{"rewardCost", Whole{1, 2147483647, true}};
inline constexpr Rule cooldown_seconds{"cooldownSeconds", Whole{0, 86400}};
inline constexpr Rule hook_duration{"hookDuration", Whole{0, 86400}};
inline constexpr Rule hook_minimum{"hookMinimum", Whole{0, 1000000}};
inline constexpr Rule chess_voting_seconds{"chessVotingSeconds", Whole{5, 120}};
inline constexpr Rule chess_cooldown_seconds{"chessCooldownSeconds", Whole{0, 300}};
inline constexpr Rule follow_minutes{"followMinutes", Whole{0, 10080}};
inline constexpr Rule word_guesses{"wordGuesses", Whole{1, 10}};
inline constexpr Rule winner_points{"winnerPoints", Whole{0, 1000000}};
inline constexpr Rule stream_minutes{"streamMinutes", Whole{1, 10080}};
inline constexpr Rule percent{"percent", Whole{0, 100}};
inline constexpr Rule hue{"hue", Whole{0, 360}};
// How long an automation step's change stays before it reverts.
inline constexpr Rule revert_seconds{"revertSeconds", Whole{0, 86400}};
// An automation's wait step and the pause before a step, in milliseconds: none at all up to a day.
inline constexpr Rule wait_milliseconds{"waitMilliseconds", Whole{0, 86400000, true}};
// Where an overlay sits and how large it is, in pixels of a canvas up to 8K wide.
inline constexpr Rule overlay_position{"overlayPosition", Whole{0, 7680}};
inline constexpr Rule overlay_size{"overlaySize", Whole{1, 7680}};
// Songs waiting at once: a long stream's worth, and small enough to show in a list.
inline constexpr Rule queue_size{"queueSize", Whole{1, 1000}};
// A timer's duration is typed as days and hours, minutes and seconds: 90 minutes
// is a fine way to say an hour and a half; 99,999 minutes is a typo.
inline constexpr Rule timer_days{"timerDays", Whole{0, 365}};
inline constexpr Rule timer_duration_part{"timerDurationPart", Whole{0, 999}};
// The seconds those parts add up to at most.
inline constexpr Rule timer_duration{
    "timerDuration", Whole{0, std::get<Whole>(timer_days.form).max * 86400 +
                                  std::get<Whole>(timer_duration_part.form).max * (3600 + 60 + 1)}};

// Triggers: what chat types to call a feature.
inline constexpr Rule watch_trigger{"watchTrigger", Trigger{"!watch"}};
inline constexpr Rule chess_trigger{"chessTrigger", Trigger{"!move"}};
inline constexpr Rule word_trigger{"wordTrigger", Trigger{"!guess"}};
inline constexpr Rule command_trigger{"commandTrigger", Trigger{"!hello"}};

inline constexpr Rule colour{"colour", Colour{}};
inline constexpr Rule time_of_day{"timeOfDay", TimeOfDay{}};
inline constexpr Rule obs_host{"obsHost", Host{}};

// Every rule, in the order the window's module lists them.
std::span<const Rule> all();

// ---- reading a value through its rule ------------------------------------------
// The value to keep, or the text the window shows beside the field.
std::expected<std::string, std::string> read(const Rule& rule, std::string_view text);
std::expected<std::int64_t, std::string> read(const Rule& rule, std::int64_t number);
std::expected<double, std::string> read(const Rule& rule, double number);
// A 32-bit value against its bounds as 32 bits hold them: 0.3 is a little over 0.3 as a float.
std::expected<float, std::string> read(const Rule& rule, float number);

// A record's values read one after another, each replaced by the value to keep;
// the first refusal stops the rest. Nothing is stored while `refusal()` holds one.
//
// What a rule refuses is a change: a value given as the record already holds it
// (`stored`, read from its file, perhaps under an older rule or edited by hand)
// is kept as it is, so it never blocks a change of another field.
//
//   rules::Reader r;
//   r.trigger(s.trigger_command, rules::chess_trigger, "chess", kept ? &kept->trigger_command : nullptr)
//       .text(s.board_light_color, rules::colour, kept ? &kept->board_light_color : nullptr);
//   if (r.refusal()) return std::unexpected(*r.refusal());
//
// A record read from its file goes through the same reads with
// `Reader::noting(where)`: nothing changes, and each value its rule would
// refuse is said once, with the record it is in (`where`).
class Reader {
 public:
  Reader() = default;
  static Reader noting(std::string where);

  Reader& text(std::string& value, const Rule& rule, const std::string* stored = nullptr);
  Reader& text(std::optional<std::string>& value, const Rule& rule,
               const std::optional<std::string>* stored = nullptr);  // none stays none
  // A trigger, also refused when another source than `own` answers it in chat
  // (asked once the record's other values have passed their rules).
  Reader& trigger(std::string& value, const Rule& rule, std::string_view own, const std::string* stored = nullptr);
  // A text typed in a box of several lines (a line the bot sends): read as one
  // line, each line break a space, and kept as typed.
  Reader& lines(std::string& value, const Rule& rule, const std::string* stored = nullptr);
  Reader& lines(std::optional<std::string>& value, const Rule& rule,
                const std::optional<std::string>* stored = nullptr);
  template <std::integral N>
  Reader& number(N& value, const Rule& rule, const N* stored = nullptr) {
    if (!refusal_ && !(stored && value == *stored)) {
      if (auto n = read(rule, static_cast<std::int64_t>(value)); !n) refuse(std::move(n.error()));
    }
    return *this;
  }
  template <std::integral N>
  Reader& number(std::optional<N>& value, const Rule& rule, const std::optional<N>* stored = nullptr) {
    return value ? number(*value, rule, stored && *stored ? &**stored : nullptr) : *this;
  }
  template <class N>
    requires std::same_as<N, float> || std::same_as<N, double>
  Reader& number(N& value, const Rule& rule, const N* stored = nullptr) {
    if (!refusal_ && !(stored && value == *stored)) {
      if (auto n = read(rule, value); !n) refuse(std::move(n.error()));
      else if (!noting_) value = *n;
    }
    return *this;
  }
  const std::optional<std::string>& refusal();

 private:
  void refuse(std::string refusal);
  std::optional<std::string> refusal_;
  std::optional<std::pair<std::string, std::string>> taken_check_;  // the trigger and its own source
  std::optional<std::string> noting_;  // where the record read from its file is
};

// A stored value its rule refuses (or a trigger two records hold), said once per
// process at a level the default log shows: `where` names the record it is in.
// The value stays until the streamer changes it.
void say_stored_refusal(std::string_view where, std::string_view refusal);

// ---- how a text is read --------------------------------------------------------
// The window's module carries these sets as they are here, so both sides trim,
// refuse and find a name blank alike.
// Trimmed from both ends of every text: White_Space and the byte order mark.
bool trimmed_char(char32_t c);
// Refused in a name: what turns or breaks a line unseen or hides text (C0 and C1
// controls, the line and paragraph separators, the bidirectional marks, embeddings,
// overrides and isolates, the interlinear annotation marks U+FFF9 to U+FFFB, and
// tags, except those spelling a region's flag after the black flag).
bool refused_char(char32_t c);
// What shows nothing: a name made only of these is blank.
bool blank_char(char32_t c);
// Blank yet neither white space nor default-ignorable: the braille blank.
inline constexpr std::array<char32_t, 1> fillers{0x2800};
// A letter carries at most this many combining marks.
inline constexpr std::size_t marks_per_character = 16;
// The text with trimmed_char taken off both ends.
std::string_view trimmed(std::string_view text);

// The texts, as the window words them.
std::string name_bound_error(std::size_t max, std::size_t has);
std::string whole_range_error(const Whole& range);
std::string decimal_range_error(const Decimal& range);
inline constexpr std::string_view time_error = "Enter a time as HH:MM, such as 03:00";
std::string trigger_error(std::string_view example);
inline constexpr std::string_view colour_error = "Enter a colour as #rrggbb, such as #f0d9b5";
inline constexpr std::string_view host_error = "Enter a host name or address, such as localhost or 192.168.1.20";
inline constexpr std::string_view control_error = "Take out the tabs, line breaks and other control characters";
// A name's bytes: no one types more than this many per character; a stack of
// marks on each letter counts as one character yet can fill kilobytes (the
// marks are capped per letter too, but joined emoji are one character as well).
inline constexpr std::size_t name_bytes_per_character = 64;
inline constexpr std::string_view marks_error = "Take out some of the marks stacked on the letters";

// ---- global shortcuts ----------------------------------------------------------
// A global shortcut is taken from the whole desktop: a key that types or moves
// (letters, digits, punctuation, Space, Enter, Tab, Escape, the editing and
// arrow keys), alone or with Shift only, needs Ctrl, Alt or Super. Only keys
// meant to be pressed alone go without: F1 to F24 and these, by their W3C codes.
inline constexpr std::string_view shortcut_error = "Add Ctrl, Alt or Super to this key";
inline constexpr int lone_function_keys = 24;
inline constexpr std::array<std::string_view, 4> lone_named_keys{"Pause", "MediaPlayPause", "MediaTrackNext",
                                                                "MediaTrackPrevious"};
bool is_lone_key(std::string_view code);

// The window's module: the table as TypeScript.
std::string window_module();

}  // namespace corvane::rules
