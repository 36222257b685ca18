#pragma once
// The application object and its builder: managed state, plugins, the setup
// hook, the invoke routing and the main-thread event loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw/context.hpp"
#include "fw/host.hpp"
#include "fw/ipc.hpp"
#include "fw/plugin.hpp"
#include "fw/state.hpp"

namespace fw {

enum class RunEvent { Ready, ExitRequested, Exit };

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Json& payload)>;

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const Context& context() const;
  StateRegistry& states();
  template <class T>
  std::shared_ptr<T> state() const { return states_.get<T>(); }
  template <class T>
  std::shared_ptr<T> try_state() const { return states_.try_get<T>(); }

  Host& host();

  // Adds a plugin after build (the setup hook does this); its setup() runs now.
  // Fails when a plugin of that name is already there.
  std::expected<void, std::string> add_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* plugin(std::string_view name) const;

  // Routes one invoke: "plugin:..." to the permission check and the plugins,
  // everything else to the product's handler; unhandled names are rejected
  // with "Command {} not found". Exactly one reply per invoke.
  void dispatch(Invoke&& invoke);

  // Events: to back-end listeners and to every page (or one window's pages).
  // The pages and the driver get the payload in the key order it was written
  // in; a plain Json payload converts with its keys as they are.
  void emit(const std::string& event, const ReplyJson& payload);
  void emit_to(const std::string& window_label, const std::string& event, const ReplyJson& payload);
  ListenerId listen(const std::string& event, EventHandler handler);
  void unlisten(ListenerId id);

  // Asks the loop to end: the run callback sees ExitRequested, then Exit.
  void exit(int code = 0);
  // Re-executes the current executable after the exit sequence.
  void restart();
  int exit_code() const;

  // Runs the event loop until exit; the setup hook runs once when the loop is
  // ready, before the callback sees Ready. Returns the exit code.
  int run(std::function<void(App&, RunEvent)> callback = {});

 private:
  friend class Builder;
  struct Impl;
  App(StateRegistry states, std::unique_ptr<Impl> impl);
  void call_event_function(const std::string& function, Invoke& invoke);
  StateRegistry states_;
  std::unique_ptr<Impl> impl_;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.manage<T>(std::move(value));
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // The window host; the GTK/WebKit host when none is given.
  Builder& host(std::unique_ptr<Host> host);

  std::expected<std::unique_ptr<App>, std::string> build(Context context);

 private:
  StateRegistry states_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
