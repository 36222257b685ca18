#pragma once
// Calls a dispatcher the way the framework does and waits for the one reply.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"

namespace corvane::testing {

struct Reply {
  bool ok = false;
  nlohmann::json value;
};

struct Pending {
  bool handled = false;
  std::shared_ptr<std::promise<Reply>> promise = std::make_shared<std::promise<Reply>>();
  std::future<Reply> future = promise->get_future();

  // The reply, or none when nothing came within the time.
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

inline std::unique_ptr<Pending> start(const dispatch::Dispatcher& d, const std::string& name, fw::Payload payload) {
  auto p = std::make_unique<Pending>();
  auto promise = p->promise;
  auto invoke = fw::make_invoke(nullptr, {}, name, std::move(payload),
                                [promise](bool ok, nlohmann::json v) { promise->set_value({ok, std::move(v)}); });
  p->handled = d(std::move(invoke));
  return p;
}

// The limit is a hang check: a command may wait seconds of its own (a replay
// save waits up to 3 s for OBS's event), and a loaded machine stretches them.
inline Reply call(const dispatch::Dispatcher& d, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
  auto p = start(d, name, std::move(args));
  auto r = p->wait(std::chrono::seconds(30));
  return r ? *r : Reply{false, "no reply"};
}

inline dispatch::Dispatcher make_dispatcher(std::shared_ptr<dispatch::Bindings> b,
                                            std::shared_ptr<fw::StateRegistry> states = std::make_shared<fw::StateRegistry>()) {
  return dispatch::Dispatcher(std::move(b), [states](const fw::Invoke&) { return states.get(); });
}

}  // namespace corvane::testing
