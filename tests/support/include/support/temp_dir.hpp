#pragma once
// A fresh folder under /tmp for one test, removed with everything in it when
// dropped; and the environment that gives a child program its home there.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace corvane::testing {

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/corvane-test-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

// `env` with the home, data and config folders of a child under `root`.
inline std::map<std::string, std::string> home_env(const std::filesystem::path& root,
                                                   std::map<std::string, std::string> env = {}) {
  env["HOME"] = (root / "home").string();
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["CORVANE_CHECK_STORED_FILES"] = "1";  // a file the table of stored files does not name is refused
  return env;
}

}  // namespace corvane::testing
