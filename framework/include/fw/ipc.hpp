#pragma once
// One invoke from a page (or from the headless driver) and its one-shot reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/hop_trace.hpp"

namespace fw {

using Json = nlohmann::json;
// Replies and event payloads keep the key order they were written in (records
// in declaration order); a plain Json converts to it with its keys as they are.
using ReplyJson = nlohmann::ordered_json;

class App;

// Where a call came from; the permission check needs both.
struct Caller {
  std::string window_label = "main";
  bool local_content = true;  // a page of the app's own scheme
};

using Payload = std::variant<Json, std::vector<std::uint8_t>>;

using ReplySink = std::function<void(bool ok, ReplyJson value)>;

// Holds the sender; taking it out guarantees at most one reply. When the last
// owner goes away without having replied, the call still gets an answer, so a
// page promise never hangs.
class ReplySlot {
 public:
  ReplySlot(std::string command, ReplySink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (sink_) sink_(false, ReplyJson("command " + command_ + " ended without a reply"));
  }

  bool send(bool ok, ReplyJson value) {
    ReplySink sink;
    {
      std::lock_guard lock(mutex_);
      sink = std::move(sink_);
      sink_ = nullptr;
    }
    if (!sink) return false;
    hops::mark("reply writer");
    sink(ok, std::move(value));
    return true;
  }
  bool replied() const {
    std::lock_guard lock(mutex_);
    return !sink_;
  }

 private:
  std::string command_;
  mutable std::mutex mutex_;
  ReplySink sink_;
};

class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  bool resolve(ReplyJson value) const { return slot_ && slot_->send(true, std::move(value)); }
  bool reject(ReplyJson error) const { return slot_ && slot_->send(false, std::move(error)); }
  bool replied() const { return !slot_ || slot_->replied(); }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

struct Invoke {
  App* app = nullptr;  // the application handle; null only in unit tests
  Caller caller;
  std::string command;
  Payload payload = Json::object();
  Responder responder;
  // The message's text when one of its objects gave a key twice (see
  // InvokeMessage), for the argument decoding; null otherwise.
  std::shared_ptr<const std::string> repeats_keys;
};

// The product's handler: answers true when it knows the name (and has replied
// or handed the invoke to a task), false otherwise without replying.
using InvokeHandler = std::function<bool(Invoke&&)>;

// Builds an invoke whose reply goes to `sink`; used by the webview host, the
// driver and tests.
inline Invoke make_invoke(App* app, Caller caller, std::string command, Payload payload, ReplySink sink) {
  auto slot = std::make_shared<ReplySlot>(command, std::move(sink));
  return Invoke{app, std::move(caller), std::move(command), std::move(payload), Responder(std::move(slot))};
}

}  // namespace fw
