/*
 * Answers two page commands through one platform opener: opening a URL and revealing files in
 * their folder. Each recognised command gets one answer, a null result or an error text.
 */
#include <spdlog/spdlog.h>

#include "fw/app.hpp"
#include "fw/plugins.hpp"
#include "args.hpp"

namespace fw {

// A null `opener` selects the XDG one.
OpenerPlugin::OpenerPlugin(std::shared_ptr<platform::Opener> opener)
    : opener_(opener ? std::move(opener) : platform::make_xdg_opener()) {}

// The scope check sits here rather than in handle, so direct C++ callers pass it too.
std::expected<void, std::string> OpenerPlugin::open_url(App& app, const std::string& url) {
  if (!app.context().permissions.url_in_scope("opener", url)) {
    spdlog::warn("refused to open {}", url);
    return std::unexpected("Not allowed to open url " + url);
  }
  return opener_->open_url(url);
}

bool OpenerPlugin::handle(App& app, const std::string& function, Invoke& invoke) {
  const Json args = detail::object_args(invoke);
  const Responder& r = invoke.responder;
  if (function == "open_url") {
    if (!args.contains("url") || !args["url"].is_string()) {
      r.reject(std::string("invalid args `url` for command `open_url`: command open_url missing required key url"));
      return true;
    }
    auto done = open_url(app, args["url"].get<std::string>());
    done ? r.resolve(nullptr) : r.reject(done.error());
    return true;
  }
  if (function == "reveal_item_in_dir") {
    // Both keys may be given: `path` "a" with `paths` ["b"] reveals a, then b.
    std::vector<std::string> paths;
    if (args.contains("path") && args["path"].is_string()) paths.push_back(args["path"].get<std::string>());
    if (args.contains("paths") && args["paths"].is_array())
      for (auto& path : detail::texts_of(args["paths"])) paths.push_back(std::move(path));
    if (paths.empty()) {
      r.reject(std::string("invalid args `path` for command `reveal_item_in_dir`: a path is needed"));
      return true;
    }
    // The first failure ends the loop and is the whole answer; paths already revealed stay so.
    for (const auto& path : paths) {
      if (auto done = opener_->reveal(path); !done) {
        r.reject(done.error());
        return true;
      }
    }
    r.resolve(nullptr);
    return true;
  }
  // Unknown function: the invoke is left unanswered.
  return false;
}

}  // namespace fw
