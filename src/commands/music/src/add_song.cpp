// add_song_from_url: the video id, its metadata from yt-dlp or oEmbed, then
// the admission to the queue.
#include <atomic>
#include <cmath>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "app/asked_lookup.hpp"
#include "app/background.hpp"
#include "commands/music/music.hpp"
#include "fw/platform/captured_run.hpp"
#include "fw/runtime.hpp"
#include "music_log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "records/rfc3339.hpp"
#include "records/uuid.hpp"
#include "text/unicode.hpp"

namespace corvane::music {
namespace detail {
// The last step of add_song_from_url. It takes the finished song by value and can still refuse it,
// and its error goes to the caller unchanged.
std::expected<Song, std::string> admit_song(Song song);
}

namespace {

namespace asio = boost::asio;

// Guards g_launcher, which is read on the blocking pool and can be replaced from another thread.
std::mutex g_launcher_mutex;
std::shared_ptr<fw::platform::ProcessLauncher> g_launcher;
// Milliseconds, so 30 s by default. Atomic because via_ytdlp reads it on a pool thread while
// set_ytdlp_time_limit may be writing it.
std::atomic<long long> g_limit_ms{30000};

// Creates the POSIX launcher on first use, or again after a null one was set. The returned copy
// shares ownership, so a run in progress keeps its launcher alive even if set_ytdlp_launcher swaps
// it meanwhile.
std::shared_ptr<fw::platform::ProcessLauncher> launcher() {
  std::lock_guard lock(g_launcher_mutex);
  if (!g_launcher) g_launcher = fw::platform::make_posix_launcher();
  return g_launcher;
}

// Exactly 11 characters from A-Z, a-z, 0-9, "-" and "_": "abc-DEF_123" passes, "abc" does not. The
// ranges are spelled out so that the locale has no influence.
bool valid_id(std::string_view id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first path segment after `prefix` ("/embed/ID/..." gives "ID").
std::optional<std::string> segment_after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  // Without a further "/" find() gives npos and the whole rest is taken. A path that ends at the
  // prefix gives an empty string, which valid_id later rejects.
  return std::string(path.substr(0, path.find('/')));
}

std::string image_url(std::string_view id) { return fmt::format("https://i.ytimg.com/vi/{}/maxresdefault.jpg", id); }


// Drops the fraction and clamps to the 32-bit range: 212.7 gives 212, while NaN and negative
// values give 0. Positive infinity and anything from 4294967295 up give 4294967295. The limits
// come first because casting a double that does not fit is undefined behaviour.
std::uint32_t whole_seconds(double d) {
  if (!std::isfinite(d) || d <= 0) return d == INFINITY ? 4294967295u : 0u;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);
}

Song new_song(std::string title, std::string artist, std::uint32_t duration, std::string thumbnail,
              std::string source, std::string requested_by) {
  // The values are positional, so their order must follow the fields of Song. The id and the
  // request time are made fresh on each call.
  return Song{records::new_uuid_v4(), std::move(title), std::move(artist), duration, std::move(thumbnail),
              std::move(source), "youtube", std::move(requested_by), records::rfc3339_now()};
}

// Step 1 on the blocking pool: the song, or why yt-dlp gave none.
std::expected<Song, std::string> via_ytdlp(const std::string& id, const std::string& requested_by) {
  // The address is rebuilt from the id and becomes the song's source_url. A short link and a
  // /shorts/ link to one video therefore end up with the same text, which the duplicate check
  // depends on.
  const std::string watch = youtube_watch_url(id);
  // The "--" ends the options, so the address after it cannot be read as one. This call blocks,
  // which is why look_up sends the whole function to the pool.
  auto run = fw::platform::run_captured(*launcher(), {"yt-dlp", "-j", "--no-download", "--no-playlist", "--", watch},
                                        std::chrono::milliseconds(g_limit_ms.load()));
  if (!run) {
    // look_up compares this exact text to choose its log level, so change both together.
    if (run.error().not_found) return std::unexpected(std::string("yt-dlp not installed"));
    return std::unexpected("Failed to run yt-dlp: " + run.error().message);
  }
  if (run->timed_out)
    return std::unexpected(fmt::format("yt-dlp error: no answer within {} s", g_limit_ms.load() / 1000));
  // The program's output can hold any bytes, so it is made valid UTF-8 before it goes into a
  // message or the JSON reader.
  if (run->exit_code != 0) return std::unexpected("yt-dlp error: " + text::valid_utf8(run->err));
  auto meta = records::read_text<YtDlpOutput>(text::valid_utf8(run->out));
  if (!meta) return std::unexpected("Failed to parse yt-dlp output: " + meta.error());
  Song song = new_song(meta->title.value_or("Unknown"), meta->uploader.value_or("Unknown"),
                       meta->duration ? whole_seconds(*meta->duration) : 0, meta->thumbnail.value_or(""), watch,
                       requested_by);
  music_log()->info("[Music] Fetched metadata via yt-dlp: {}", log::outside(song.title));
  return song;
}

// Step 3, the oEmbed endpoint (10 s for the whole exchange).
asio::awaitable<std::expected<Song, std::string>> via_oembed(std::string id, std::string requested_by) {
  const std::string watch = youtube_watch_url(id);
  // Trailing slashes are cut so that the path appended below does not begin with a double slash.
  std::string base = net::endpoint(kOEmbedEndpoint, kOEmbedDefault);
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request request;
  // The watch address holds "?" and "=" of its own. Encoding keeps it one value of the "url"
  // parameter.
  request.url = base + "/oembed?url=" + http::percent_encode(watch) + "&format=json";
  request.timeout = std::chrono::seconds(10);
  auto sent = http::send_async(std::move(request));
  auto reply = co_await std::move(sent);
  if (!reply) co_return std::unexpected("Failed to fetch video info: " + reply.error());
  if (!reply->ok()) co_return std::unexpected(std::string("Video not found or is private/unavailable"));
  auto meta = records::read_text<YouTubeOEmbedResponse>(reply->body);
  if (!meta) co_return std::unexpected("Failed to parse video info: " + meta.error());
  // The reply record has no duration, so 0 stands for unknown here. The thumbnail address is built
  // from the id, not taken from the reply.
  Song song = new_song(meta->title.value_or("Unknown"), meta->author_name.value_or("Unknown"), 0, image_url(id), watch,
                       std::move(requested_by));
  music_log()->info("[Music] Fetched metadata via oEmbed: {} (duration will be detected by player)",
                    log::outside(song.title));
  co_return song;
}

std::string info_failure(std::string_view why) {
  return fmt::format("Could not fetch video info: {}. Make sure the URL is valid and the video is public.", why);
}

// The exit has begun: a lookup it ended, or one that ended meanwhile, is
// dropped, with no fallback and no song added.
std::expected<Song, std::string> dropped_at_exit() { return std::unexpected(std::string(background::kExiting)); }

asio::awaitable<std::expected<Song, std::string>> look_up(std::string id, std::string requested_by) {
  // The id and the name are copied into the pool call because the fallback below still needs them.
  auto on_pool = fw::run_blocking(via_ytdlp, id, requested_by);
  auto ran = co_await std::move(on_pool);
  // Checked before the result is looked at. Otherwise a yt-dlp run cut short by the exit would
  // count as an ordinary failure and start an oEmbed request.
  if (background::exiting()) co_return dropped_at_exit();
  if (ran) co_return ran;
  if (ran.error() == "yt-dlp not installed") music_log()->info("[Music] yt-dlp not available, falling back to oEmbed API");
  else music_log()->warn("[Music] yt-dlp failed: {}, trying oEmbed fallback", log::outside(ran.error()));
  auto fallback = via_oembed(std::move(id), std::move(requested_by));
  auto song = co_await std::move(fallback);
  // Only the oEmbed reason reaches the caller. Why yt-dlp failed is kept in the log alone.
  if (!song) co_return std::unexpected(info_failure(song.error()));
  co_return song;
}

}  // namespace

std::string youtube_watch_url(std::string_view id) { return "https://www.youtube.com/watch?v=" + std::string(id); }

std::optional<std::string> extract_youtube_video_id(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const std::string scheme = lower_ascii(parsed->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (parsed->has_userinfo()) return std::nullopt;
  // The host is compared without its port and still percent-encoded, so an encoded spelling of a
  // known host does not match.
  const std::string host = lower_ascii(parsed->encoded_host());
  const std::string path = std::string(parsed->encoded_path());
  std::optional<std::string> id;
  if (host == "youtu.be") {
    id = segment_after(path, "/");
  } else if (host == "youtube.com" || host == "www.youtube.com" || host == "m.youtube.com" ||
             host == "music.youtube.com") {
    if (path == "/watch") {
      // The first "v" that has a value wins, and a bare "v" is passed over. params() yields
      // decoded text, so the check at the end sees the real characters.
      for (auto param : parsed->params())
        if (param.key == "v" && param.has_value) {
          id = std::string(param.value);
          break;
        }
    }
    for (std::string_view prefix : {"/embed/", "/v/", "/shorts/"})
      if (!id) id = segment_after(path, prefix);
  }
  // All address forms meet here, so no id leaves this function without passing valid_id.
  if (!id || !valid_id(*id)) return std::nullopt;
  return id;
}

asio::awaitable<std::expected<Song, std::string>> add_song_from_url(std::string url, std::string requested_by) {
  // Only a YouTube video id reaches yt-dlp, never the address as given: it
  // would fetch any address, the local network's included.
  auto id = extract_youtube_video_id(url);
  if (!id) co_return std::unexpected(info_failure("Could not extract YouTube video ID from URL"));
  if (background::exiting()) co_return dropped_at_exit();
  auto looked_up = look_up(std::move(*id), std::move(requested_by));
  auto song = co_await std::move(looked_up);
  if (!song) co_return std::unexpected(song.error());
  // The exit may also have begun during the oEmbed request, which look_up does not check for
  // afterwards.
  if (background::exiting()) co_return dropped_at_exit();
  co_return detail::admit_song(std::move(*song));
}

asio::awaitable<std::expected<Song, std::string>> add_song_to_queue(std::string url, std::string requested_by) {
  // Lives in the coroutine frame until the co_return has finished, so it spans the entire lookup.
  const background::AskedLookup asked;
  auto adding = add_song_from_url(std::move(url), std::move(requested_by));
  co_return co_await std::move(adding);
}

void set_ytdlp_launcher(std::shared_ptr<fw::platform::ProcessLauncher> l) {
  std::lock_guard lock(g_launcher_mutex);
  // Affects later runs only. Passing null brings back the default launcher at the next use.
  g_launcher = std::move(l);
}
void set_ytdlp_time_limit(std::chrono::milliseconds limit) { g_limit_ms = limit.count(); }

}  // namespace corvane::music
