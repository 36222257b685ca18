/*
 * Holds the application together: Builder collects the parts, build() creates the App with its
 * host, window and plugins, and run() drives the host loop until exit. Calls from pages enter
 * through dispatch(), which sends them to the event functions, a plugin or the application's own
 * handler, and answers through the call's responder. Events go to back-end listeners first and
 * then to the pages. A registry of links lets an AppHandle outlive its App and notice that it is
 * gone. Plugins and listeners have separate mutexes, which are released before plugin or listener
 * code is called to do work.
 */
#include "fw/app.hpp"
#include "fw/app_handle.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "fw/hosts.hpp"
#include "fw/platform/autostart.hpp"
#include "fw/platform/this_process.hpp"

namespace fw {

namespace {

// Event names as the pages may use them.
bool valid_event_name(const std::string& name) {
  // An empty name is refused as well. The parameter is unsigned char because isalnum is undefined
  // for negative values.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// Gives a pointer into the invoke's own payload, valid as long as that payload is. A missing key
// or a payload that is not an object gives nullptr, while a key set to null gives a pointer to a
// null value.
const Json* arg(const Invoke& invoke, const char* key) {
  const Json* obj = std::get_if<Json>(&invoke.payload);
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

[[noreturn]] void reexec_self() {
  // The path, not the file this process was started from (the old one once an
  // update renamed a new build over it), so the new build runs.
  platform::replace_this_process(platform::current_executable().value_or(std::filesystem::path()));
  // Reached only when the replacement failed, since a successful one does not return. _Exit then
  // skips static destructors and exit handlers.
  std::fprintf(stderr, "restart failed: could not re-execute the program\n");
  std::_Exit(1);
}

}  // namespace

struct App::Impl {
  Context context;
  std::unique_ptr<Host> host;
  InvokeHandler handler;
  SetupHook setup;
  std::function<void(App&, RunEvent)> callback;

  // Guards the plugins vector, not the plugins themselves.
  std::mutex plugins_mutex;
  std::vector<std::unique_ptr<Plugin>> plugins;

  struct Listener {
    std::string event;
    EventHandler handler;
  };
  std::mutex listeners_mutex;
  std::map<ListenerId, Listener> listeners;
  // Also numbers the listens made by pages, so the two kinds of listener never share an id.
  std::atomic<ListenerId> next_id{1};

  // The three exit fields are atomic because exit() writes from its caller's thread, while the
  // posted task and run() read them on the host's side.
  std::atomic<int> exit_code{0};
  std::atomic<bool> exiting{false};
  std::atomic<bool> restart{false};
};

App::App(StateRegistry states, std::unique_ptr<Impl> impl) : states_(std::move(states)), impl_(std::move(impl)) {}

namespace {

// The links of the living applications, by address.
struct Links {
  std::mutex mutex;
  std::map<const App*, std::shared_ptr<detail::AppLink>> by_app;
};
Links& links() {
  static auto* l = new Links;  // never destroyed: handles may be used during static destruction
  return *l;
}

}  // namespace

// Each living App has one link, made on the first request and shared by all its handles.
// operator[] inserts an empty pointer for a new address, which the test below fills.
AppHandle handle_of(App& app) {
  auto& l = links();
  std::lock_guard lock(l.mutex);
  auto& link = l.by_app[&app];
  if (!link) {
    link = std::make_shared<detail::AppLink>();
    link->app = &app;
  }
  return AppHandle(link);
}

bool AppHandle::emit(const std::string& event, const ReplyJson& payload) const {
  return with([&](App& app) { app.emit(event, payload); });
}

App::~App() {
  std::shared_ptr<detail::AppLink> link;
  {
    auto& l = links();
    std::lock_guard lock(l.mutex);
    if (auto it = l.by_app.find(this); it != l.by_app.end()) {
      // The link is taken out of the registry before its own mutex is locked, so waiting for a
      // running call does not hold up handles of other applications.
      link = std::move(it->second);
      l.by_app.erase(it);
    }
  }
  // Waits for a call that is running through a handle; later calls find no app.
  if (link) {
    std::unique_lock lock(link->mutex);
    link->app = nullptr;
  }
}

const Context& App::context() const { return impl_->context; }
StateRegistry& App::states() { return states_; }
Host& App::host() { return *impl_->host; }

// Refuses null and a name already in use. The check and the insertion share one lock, so two
// threads cannot both add the same name.
std::expected<void, std::string> App::add_plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) return std::unexpected(std::string("no plugin given"));
  Plugin* raw = plugin.get();
  {
    std::lock_guard lock(impl_->plugins_mutex);
    for (const auto& p : impl_->plugins)
      if (p->name() == plugin->name())
        return std::unexpected(fmt::format("plugin {} is already added", plugin->name()));
    impl_->plugins.push_back(std::move(plugin));
  }
  // Runs after the lock is released, because a setup that calls plugin() would otherwise lock the
  // same mutex twice. The raw pointer stays valid since the vector owns the plugin and nothing
  // here removes one.
  raw->setup(*this);
  return {};
}

Plugin* App::plugin(std::string_view name) const {
  std::lock_guard lock(impl_->plugins_mutex);
  for (const auto& p : impl_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

// A plugin command has the form "plugin:name|function": "plugin:event|listen" splits into "event"
// and "listen". Anything without the prefix goes to the application's own handler.
void App::dispatch(Invoke&& invoke) {
  if (!invoke.app) invoke.app = this;
  // Kept so a reply is possible whatever the handler does with the invoke.
  const Responder responder = invoke.responder;
  // Copied for the messages below, as the invoke may have been moved into the handler by then.
  const std::string command = invoke.command;
  try {
    if (command.starts_with("plugin:")) {
      const auto bar = command.find('|');
      const std::string ns = bar == std::string::npos ? command.substr(7) : command.substr(7, bar - 7);
      const std::string fn = bar == std::string::npos ? std::string() : command.substr(bar + 1);
      // Permission is checked before the plugin is looked up, so a refused caller gets the same
      // answer whether or not the plugin exists. A command without the bar is refused as well.
      if (bar == std::string::npos || !impl_->context.permissions.allows(command, invoke.caller)) {
        spdlog::warn("refused {} from window {}", command, invoke.caller.window_label);
        responder.reject(fmt::format("{}.{} not allowed", ns, fn));
        return;
      }
      // The event functions are built in and come first, so a plugin named "event" would not be
      // reached from pages.
      if (ns == "event") {
        call_event_function(fn, invoke);
        return;
      }
      Plugin* p = plugin(ns);
      if (!p || !p->handle(*this, fn, invoke)) {
        // A plugin may have replied and still returned false, so a second reply is avoided.
        if (!responder.replied()) responder.reject(fmt::format("{}.{} is not supported on this platform", ns, fn));
      }
      return;
    }
    if (!impl_->handler || !impl_->handler(std::move(invoke)))
      responder.reject(fmt::format("Command {} not found", command));
  } catch (const std::exception& e) {
    responder.reject(std::string(e.what()));
  } catch (...) {
    responder.reject(fmt::format("command {} failed", command));
  }
}

// The event name is checked before the function is chosen, so unlisten needs a valid "event"
// argument too.
void App::call_event_function(const std::string& fn, Invoke& invoke) {
  const Responder& r = invoke.responder;
  const Json* event = arg(invoke, "event");
  if (!event || !event->is_string() || !valid_event_name(event->get<std::string>())) {
    r.reject(std::string("invalid args `event` for command `") + fn +
             "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return;
  }
  const std::string name = event->get<std::string>();
  const Json* payload = arg(invoke, "payload");
  // A missing payload is delivered as null.
  const Json value = payload ? *payload : Json();
  if (fn == "listen") {
    // The page keeps its handlers and the host its own table of what each page
    // listens for; a table here would grow with every page load.
    r.resolve(impl_->next_id++);
  } else if (fn == "unlisten") {
    const Json* id = arg(invoke, "eventId");
    // "eventId" wins when both keys are present.
    if (!id) id = arg(invoke, "id");
    if (!id || !id->is_number_unsigned()) {
      r.reject(std::string("invalid args `eventId` for command `unlisten`: missing or not a listener id"));
      return;
    }
    // Nothing is removed, since listen stored nothing here; the id is merely checked for its type.
    r.resolve(nullptr);
  } else if (fn == "emit") {
    emit(name, value);
    r.resolve(nullptr);
  } else if (fn == "emit_to") {
    const Json* target = arg(invoke, "target");
    std::string label;
    // The target may be a plain label such as "main" or an object such as {"label": "main"}.
    if (target && target->is_string()) label = target->get<std::string>();
    if (target && target->is_object() && target->value("label", Json()).is_string())
      label = (*target)["label"].get<std::string>();
    // Must be refused here, because emit_to() takes an empty label to mean every window.
    if (label.empty()) {
      r.reject(std::string("invalid args `target` for command `emit_to`: a window label is needed"));
      return;
    }
    emit_to(label, name, value);
    r.resolve(nullptr);
  } else {
    r.reject(fmt::format("event.{} is not supported on this platform", fn));
  }
}

// An empty label reaches every window.
void App::emit(const std::string& event, const ReplyJson& payload) { emit_to("", event, payload); }

// The label narrows down the pages only; back-end listeners of the event are called whatever the
// label is.
void App::emit_to(const std::string& window_label, const std::string& event, const ReplyJson& payload) {
  // Handlers are copied under the lock and called after it, so a handler may itself call listen()
  // or unlisten(). One that is removed by another thread in between can still run once more.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(impl_->listeners_mutex);
    for (const auto& [id, l] : impl_->listeners)
      if (l.event == event) handlers.push_back(l.handler);
  }
  // Back-end listeners read by key; the order matters only on the wire.
  if (!handlers.empty()) {
    const Json value(payload);
    for (auto& h : handlers) h(value);
  }
  // Comes last, so an exception from a back-end handler keeps the event from the pages.
  impl_->host->emit_to_pages(window_label, event, payload);
}

ListenerId App::listen(const std::string& event, EventHandler handler) {
  const ListenerId id = impl_->next_id++;
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->listeners[id] = {event, std::move(handler)};
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mutex);
  // An unknown id is ignored.
  impl_->listeners.erase(id);
}

// Records the code at once and leaves the rest to a task on the host, so this returns before the
// application has ended.
void App::exit(int code) {
  impl_->exit_code = code;
  impl_->host->post([this] {
    // Lets the first request through and drops later ones, though their code still counts: exit(1)
    // then exit(2) asks the callback once, and run() returns 2 if both came before it ended.
    if (impl_->exiting.exchange(true)) return;
    if (impl_->callback) impl_->callback(*this, RunEvent::ExitRequested);
    impl_->host->quit();
  });
}

void App::restart() {
  // Set before exit(), so that run() finds it once the loop has ended.
  impl_->restart = true;
  exit(0);
}

int App::exit_code() const { return impl_->exit_code; }

// Blocks until the host loop ends. The order is setup, Ready, the loop, Exit, plugin shutdown, and
// last either the restart or the return of the exit code.
int App::run(std::function<void(App&, RunEvent)> callback) {
  impl_->callback = std::move(callback);
  impl_->host->run([this] {
    if (impl_->setup) {
      auto result = impl_->setup(*this);
      if (!result) {
        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
        std::fflush(stderr);
        // A failed setup ends the process at once, with no Exit event and no plugin shutdown.
        std::_Exit(101);
      }
    }
    if (impl_->callback) impl_->callback(*this, RunEvent::Ready);
  });
  if (impl_->callback) impl_->callback(*this, RunEvent::Exit);
  // Pointers are copied so that shutdown() runs without the lock and may still call plugin().
  std::vector<Plugin*> plugins;
  {
    std::lock_guard lock(impl_->plugins_mutex);
    for (auto& p : impl_->plugins) plugins.push_back(p.get());
  }
  // Last added, first shut down, so a plugin can still rely on those added before it.
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) (*it)->shutdown(*this);
  // Must follow the shutdowns, since nothing after it runs.
  if (impl_->restart) reexec_self();
  return impl_->exit_code;
}

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  InvokeHandler handler;
  std::unique_ptr<Host> host;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// Plugins add up over calls, whereas setup, handler and host keep just the last value given.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}
Builder& Builder::host(std::unique_ptr<Host> host) {
  impl_->host = std::move(host);
  return *this;
}

// Moves the collected parts out, so a builder serves for one build. On an error the half-built App
// is destroyed and the message returned.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  auto impl = std::make_unique<App::Impl>();
  // The WebKit host is the default and is not created when a host was supplied.
  if (!impl_->host) {
    auto host = make_webkit_host();
    if (!host) return std::unexpected(host.error());
    impl_->host = std::move(*host);
  }
  impl->context = std::move(context);
  impl->host = std::move(impl_->host);
  impl->handler = std::move(impl_->handler);
  impl->setup = std::move(impl_->setup);
  std::unique_ptr<App> app(new App(std::move(states_), std::move(impl)));
  // The host needs a finished App to attach to, and is attached before its first window is
  // created.
  app->host().attach(*app);
  if (auto created = app->host().create_window(app->context().main_window); !created)
    return std::unexpected("could not create the window " + app->context().main_window.label + ": " +
                           created.error());
  // Plugins are set up in the order they were given, with the window already there; each can find
  // the earlier ones through plugin().
  for (auto& p : impl_->plugins)
    if (auto added = app->add_plugin(std::move(p)); !added) return std::unexpected(added.error());
  impl_->plugins.clear();
  return app;
}

}  // namespace fw
