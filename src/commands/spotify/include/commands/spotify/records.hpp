#pragma once
// The stored Spotify sign-in, the accounts service and Web API replies we
// read, and the three records the Spotify commands answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "records/items.hpp"

namespace corvane::spotify {

namespace records = corvane::records;

// The client id stored until the user enters their own.
inline constexpr const char* kUnconfiguredClientId = "YOUR_SPOTIFY_CLIENT_ID_HERE";

// spotify_credentials.json.
struct SpotifyCredentials {
  std::string client_id;
  std::optional<std::string> access_token;   // a secret; none after sign-out
  std::optional<std::string> refresh_token;  // a secret; none after sign-out
  std::optional<std::int64_t> expires_at;    // Unix seconds
  bool operator==(const SpotifyCredentials&) const = default;
};
inline auto json_mapping(records::tag<SpotifyCredentials>) {
  using namespace records::declare;
  using R = SpotifyCredentials;
  return record<R>("SpotifyCredentials", key_style::camel_case, field("client_id", &R::client_id),
                   field("access_token", &R::access_token), field("refresh_token", &R::refresh_token),
                   field("expires_at", &R::expires_at));
}

// The token endpoint's answer to the authorization-code grant.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;  // seconds
  bool operator==(const TokenResponse&) const = default;
};
inline auto json_mapping(records::tag<TokenResponse>) {
  using namespace records::declare;
  using R = TokenResponse;
  return record<R>("TokenResponse", key_style::verbatim, field("access_token", &R::access_token),
                   field("refresh_token", &R::refresh_token), field("expires_in", &R::expires_in));
}

// The token endpoint's answer to the refresh grant; a new refresh token is
// not always handed out.
struct RefreshResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> refresh_token;
  bool operator==(const RefreshResponse&) const = default;
};
inline auto json_mapping(records::tag<RefreshResponse>) {
  using namespace records::declare;
  using R = RefreshResponse;
  return record<R>("RefreshResponse", key_style::verbatim, field("access_token", &R::access_token),
                   field("expires_in", &R::expires_in), field("refresh_token", &R::refresh_token));
}

struct SpotifyImage {
  std::string url;
  bool operator==(const SpotifyImage&) const = default;
};
inline auto json_mapping(records::tag<SpotifyImage>) {
  using namespace records::declare;
  return record<SpotifyImage>("SpotifyImage", key_style::verbatim, field("url", &SpotifyImage::url));
}

// "/v1/me".
struct UserProfile {
  std::optional<std::string> display_name;
  std::vector<SpotifyImage> images;
  bool operator==(const UserProfile&) const = default;
};
inline auto json_mapping(records::tag<UserProfile>) {
  using namespace records::declare;
  return record<UserProfile>("UserProfile", key_style::verbatim, field("display_name", &UserProfile::display_name),
                             field("images", &UserProfile::images));
}

// The track of the currently-playing answer. The queue answer's tracks have
// the same shape but their own record names (QueueTrack and its parts).
struct Artist {
  std::string name;
  bool operator==(const Artist&) const = default;
};
inline auto json_mapping(records::tag<Artist>) {
  using namespace records::declare;
  return record<Artist>("Artist", key_style::verbatim, field("name", &Artist::name));
}

struct AlbumImage {
  std::string url;
  bool operator==(const AlbumImage&) const = default;
};
inline auto json_mapping(records::tag<AlbumImage>) {
  using namespace records::declare;
  return record<AlbumImage>("AlbumImage", key_style::verbatim, field("url", &AlbumImage::url));
}

struct Album {
  std::string name;
  std::vector<AlbumImage> images;
  bool operator==(const Album&) const = default;
};
inline auto json_mapping(records::tag<Album>) {
  using namespace records::declare;
  return record<Album>("Album", key_style::verbatim, field("name", &Album::name), field("images", &Album::images));
}

struct ExternalUrls {
  std::string spotify;  // the track's web link
  bool operator==(const ExternalUrls&) const = default;
};
inline auto json_mapping(records::tag<ExternalUrls>) {
  using namespace records::declare;
  return record<ExternalUrls>("ExternalUrls", key_style::verbatim, field("spotify", &ExternalUrls::spotify));
}

struct Track {
  std::string name;
  std::uint64_t duration_ms = 0;
  std::vector<Artist> artists;
  Album album;
  ExternalUrls external_urls;
  bool operator==(const Track&) const = default;
};
inline auto json_mapping(records::tag<Track>) {
  using namespace records::declare;
  using R = Track;
  return record<R>("Track", key_style::verbatim, field("name", &R::name), field("duration_ms", &R::duration_ms),
                   field("artists", &R::artists), field("album", &R::album),
                   field("external_urls", &R::external_urls));
}

// The playing item when it reads as a track; none otherwise. Spotify also
// plays podcast episodes, which carry no album or artists: such a reply
// means no track is playing rather than an unreadable reply.
struct PlayingTrack : std::optional<Track> {
  using std::optional<Track>::optional;
  using std::optional<Track>::operator=;
  friend bool operator==(const PlayingTrack& a, const PlayingTrack& b) {
    using Base = std::optional<Track>;
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

}  // namespace corvane::spotify

namespace corvane::records {

// Absent or null gives none, and the array form keeps its position, as for
// any optional field.
template <>
struct declare::is_optional<spotify::PlayingTrack> : std::true_type {};

// Reads like std::optional<Track>, except that an item that does not read as
// a track gives none.
template <>
struct codec<spotify::PlayingTrack> {
  template <class S>
  static bool read(const S& s, spotify::PlayingTrack& out, std::string&) {
    out.reset();
    if (s.type() == kind::null) return true;
    spotify::Track track;
    std::string ignored;
    if (codec<spotify::Track>::read(s, track, ignored)) out = std::move(track);
    return true;
  }
  template <class J>
  static J write(const spotify::PlayingTrack& v) {
    return codec<std::optional<spotify::Track>>::template write<J>(v);
  }
};

}  // namespace corvane::records

namespace corvane::spotify {

// "/v1/me/player/currently-playing" when it has a body.
struct CurrentlyPlaying {
  bool is_playing = false;
  std::optional<std::uint64_t> progress_ms;
  PlayingTrack item;
  bool operator==(const CurrentlyPlaying&) const = default;
};
inline auto json_mapping(records::tag<CurrentlyPlaying>) {
  using namespace records::declare;
  using R = CurrentlyPlaying;
  return record<R>("CurrentlyPlaying", key_style::verbatim, field("is_playing", &R::is_playing),
                   field("progress_ms", &R::progress_ms), field("item", &R::item));
}

struct QueueArtist {
  std::string name;
  bool operator==(const QueueArtist&) const = default;
};
inline auto json_mapping(records::tag<QueueArtist>) {
  using namespace records::declare;
  return record<QueueArtist>("QueueArtist", key_style::verbatim, field("name", &QueueArtist::name));
}

struct QueueImage {
  std::string url;
  bool operator==(const QueueImage&) const = default;
};
inline auto json_mapping(records::tag<QueueImage>) {
  using namespace records::declare;
  return record<QueueImage>("QueueImage", key_style::verbatim, field("url", &QueueImage::url));
}

struct QueueAlbum {
  std::vector<QueueImage> images;
  bool operator==(const QueueAlbum&) const = default;
};
inline auto json_mapping(records::tag<QueueAlbum>) {
  using namespace records::declare;
  return record<QueueAlbum>("QueueAlbum", key_style::verbatim, field("images", &QueueAlbum::images));
}

struct QueueUrls {
  std::string spotify;
  bool operator==(const QueueUrls&) const = default;
};
inline auto json_mapping(records::tag<QueueUrls>) {
  using namespace records::declare;
  return record<QueueUrls>("QueueUrls", key_style::verbatim, field("spotify", &QueueUrls::spotify));
}

struct QueueTrack {
  std::string name;
  std::uint64_t duration_ms = 0;
  std::vector<QueueArtist> artists;
  QueueAlbum album;
  QueueUrls external_urls;
  bool operator==(const QueueTrack&) const = default;
};
inline auto json_mapping(records::tag<QueueTrack>) {
  using namespace records::declare;
  using R = QueueTrack;
  return record<R>("QueueTrack", key_style::verbatim, field("name", &R::name), field("duration_ms", &R::duration_ms),
                   field("artists", &R::artists), field("album", &R::album),
                   field("external_urls", &R::external_urls));
}

// "/v1/me/player/queue". Items that are not tracks (podcast episodes) are
// left out instead of failing the whole reply.
struct QueueResponse {
  records::skipping_list<QueueTrack> queue;
  bool operator==(const QueueResponse&) const = default;
};
inline auto json_mapping(records::tag<QueueResponse>) {
  using namespace records::declare;
  return record<QueueResponse>("QueueResponse", key_style::verbatim, field("queue", &QueueResponse::queue));
}

// Answered by get_spotify_now_playing and inside SpotifyState.
struct SpotifyNowPlaying {
  bool is_playing = false;
  std::string track_name;
  std::string artist_name;    // the artists joined with ", "
  std::string album_name;
  std::string album_art_url;  // the album's first image, or ""
  std::uint64_t duration_ms = 0;
  std::uint64_t progress_ms = 0;
  std::string track_url;
  bool operator==(const SpotifyNowPlaying&) const = default;
};
inline auto json_mapping(records::tag<SpotifyNowPlaying>) {
  using namespace records::declare;
  using R = SpotifyNowPlaying;
  return record<R>("SpotifyNowPlaying", key_style::camel_case, field("is_playing", &R::is_playing),
                   field("track_name", &R::track_name), field("artist_name", &R::artist_name),
                   field("album_name", &R::album_name), field("album_art_url", &R::album_art_url),
                   field("duration_ms", &R::duration_ms), field("progress_ms", &R::progress_ms),
                   field("track_url", &R::track_url));
}

// Answered by get_spotify_state, spotify_connect and spotify_exchange_code.
struct SpotifyState {
  bool connected = false;
  std::optional<std::string> user_name;
  std::optional<std::string> user_image;
  std::optional<SpotifyNowPlaying> now_playing;
  bool operator==(const SpotifyState&) const = default;
};
inline auto json_mapping(records::tag<SpotifyState>) {
  using namespace records::declare;
  using R = SpotifyState;
  return record<R>("SpotifyState", key_style::camel_case, field("connected", &R::connected),
                   field("user_name", &R::user_name), field("user_image", &R::user_image),
                   field("now_playing", &R::now_playing));
}

// One element of get_spotify_queue's answer.
struct SpotifyQueueItem {
  std::string track_name;
  std::string artist_name;
  std::string album_art_url;
  std::uint64_t duration_ms = 0;
  std::string track_url;
  bool operator==(const SpotifyQueueItem&) const = default;
};
inline auto json_mapping(records::tag<SpotifyQueueItem>) {
  using namespace records::declare;
  using R = SpotifyQueueItem;
  return record<R>("SpotifyQueueItem", key_style::camel_case, field("track_name", &R::track_name),
                   field("artist_name", &R::artist_name), field("album_art_url", &R::album_art_url),
                   field("duration_ms", &R::duration_ms), field("track_url", &R::track_url));
}

// The answer records made from the replies.
template <class A>
std::string joined_artist_names(const std::vector<A>& artists) {
  std::string out;
  for (const auto& a : artists) out += (out.empty() ? "" : ", ") + a.name;
  return out;
}
template <class I>
std::string first_image_url(const std::vector<I>& images) {
  return images.empty() ? std::string() : images.front().url;
}

inline SpotifyQueueItem map_queue_track(const QueueTrack& t) {
  return {t.name, joined_artist_names(t.artists), first_image_url(t.album.images), t.duration_ms,
          t.external_urls.spotify};
}

// None when the reply holds no track (absent, null, or an episode).
inline std::optional<SpotifyNowPlaying> now_playing_from(const CurrentlyPlaying& c) {
  if (!c.item) return std::nullopt;
  const Track& t = *c.item;
  return SpotifyNowPlaying{c.is_playing,
                           t.name,
                           joined_artist_names(t.artists),
                           t.album.name,
                           first_image_url(t.album.images),
                           t.duration_ms,
                           c.progress_ms.value_or(0),
                           t.external_urls.spotify};
}

}  // namespace corvane::spotify
