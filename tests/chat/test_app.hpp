#pragma once
// An app on the headless host, not running its loop: window operations and
// events are recorded at once.
#include <memory>
#include <stdexcept>

#include "config/app_context.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"

namespace corvane::testing {

struct HeadlessApp {
  HeadlessApp() {
    auto h = std::make_unique<fw::HeadlessHost>();
    host = h.get();
    fw::Builder b;
    b.host(std::move(h));
    auto built = b.build(build_app_context(fw::AssetSet()));
    if (!built) throw std::runtime_error(built.error());
    app = std::move(*built);
  }
  std::unique_ptr<fw::App> app;
  fw::HeadlessHost* host = nullptr;
};

}  // namespace corvane::testing
