#pragma once
// The Spotify accounts service (/authorize, /api/token) and Web API (/v1/...)
// on 127.0.0.1, for tests and the headless driver.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace corvane::fakes {

struct SpotifyRequest {
  std::string method;
  std::string path;
  std::string authorization;  // the header as sent
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
};

class FakeSpotify {
 public:
  enum class Playing { Track, NullItem, NoContent, Episode };
  enum class Refresh { Rotate, Omit };

  FakeSpotify();
  ~FakeSpotify();
  FakeSpotify(const FakeSpotify&) = delete;
  FakeSpotify& operator=(const FakeSpotify&) = delete;

  std::string url() const;  // both services: "http://127.0.0.1:PORT"

  // GET /authorize issues "c1", "c2", ... each tied to the address's
  // code_challenge, redirect_uri and client_id, and redirects to redirect_uri.
  // A test may also tie a code itself.
  void tie_code(const std::string& code, const std::string& challenge, const std::string& redirect_uri,
                const std::string& client_id);
  void set_expires_in(long long seconds);
  void set_refresh(Refresh mode);
  // The tokens issued last; only this access token passes the Web API.
  std::string access_token() const;
  std::string refresh_token() const;
  // Hands out a pair as if a sign-in had happened (for a stored sign-in).
  void issue_tokens(const std::string& access, const std::string& refresh);

  void set_playing(Playing mode);
  // A scripted answer for one Web API path ("/v1/me/player/next").
  void script(const std::string& path, ScriptedReply reply);

  std::vector<SpotifyRequest> requests() const;
  void clear_requests();

 private:
  void route();

  struct Code {
    std::string challenge, redirect_uri, client_id;
  };

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Code> codes_;
  int issued_codes_ = 0;
  int issued_tokens_ = 0;
  long long expires_in_ = 3600;
  Refresh refresh_mode_ = Refresh::Rotate;
  std::string access_, refresh_;
  Playing playing_ = Playing::Track;
  std::map<std::string, ScriptedReply> scripts_;
  std::vector<SpotifyRequest> requests_;
};

// The sample track the fake plays: "T" by "A1", "A2" on album "Al".
nlohmann::json fake_spotify_track(const std::string& name);

}  // namespace corvane::fakes
