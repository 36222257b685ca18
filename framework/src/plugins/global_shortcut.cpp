/*
 * Registers system-wide shortcuts for native code and for pages, and routes their events back.
 * setup() must run first: it stores the app and connects the backend's handler to on_event(),
 * which looks the shortcut up in `entries_`. That map, guarded by the mutex, mirrors what the
 * backend has accepted, and each entry tells whether a native handler or a page is to hear of it.
 */
#include <spdlog/spdlog.h>

#include "fw/app.hpp"
#include "fw/plugins.hpp"
#include "args.hpp"

namespace fw {

using platform::Shortcut;
using platform::ShortcutState;

GlobalShortcutPlugin::GlobalShortcutPlugin(Handler app_wide, std::shared_ptr<platform::GlobalShortcuts> backend)
    : app_wide_(std::move(app_wide)), backend_(std::move(backend)) {}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
  // The handler holds a bare `this`, and the backend is shared and may outlive the plugin, so it
  // must be taken off here.
  if (backend_) backend_->set_handler({});
}

void GlobalShortcutPlugin::setup(App& app) {
  app_ = &app;
  // A backend given to the constructor is kept. Failing to make one does not stop the app: the
  // reason is stored, and backend() returns it to later callers.
  if (!backend_) {
    auto made = platform::make_x11_global_shortcuts();
    if (made) backend_ = *made;
    else {
      backend_error_ = made.error();
      spdlog::warn("global shortcuts are unavailable: {}", backend_error_);
    }
  }
  if (backend_) backend_->set_handler([this](const Shortcut& s, ShortcutState st) { on_event(s, st); });
}

void GlobalShortcutPlugin::shutdown(App&) {
  if (!backend_) return;
  // Events are cut off before the entries go. Failures to unregister are ignored, so one does not
  // keep the rest from being released.
  backend_->set_handler({});
  std::lock_guard lock(mutex_);
  for (const auto& [s, e] : entries_) (void)backend_->unregister_shortcut(s);
  entries_.clear();
}

std::expected<std::shared_ptr<platform::GlobalShortcuts>, std::string> GlobalShortcutPlugin::backend() {
  if (!backend_) return std::unexpected(backend_error_.empty() ? "global shortcuts are unavailable" : backend_error_);
  return backend_;
}

void GlobalShortcutPlugin::set_policy(Policy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

std::expected<void, std::string> GlobalShortcutPlugin::register_shortcut(const Shortcut& s, Handler own) {
  {
    std::lock_guard lock(mutex_);
    // The policy returns a text to refuse and nothing to allow. It is called with the mutex held,
    // so it must not call back into methods here that lock it.
    if (policy_)
      if (auto refused = policy_(s)) return std::unexpected(std::move(*refused));
  }
  auto b = backend();
  if (!b) return std::unexpected(b.error());
  std::lock_guard lock(mutex_);
  // The entry is written only after the backend has accepted the shortcut, so a failure leaves the
  // map unchanged.
  if (auto done = (*b)->register_shortcut(s); !done) return done;
  // The empty text marks a shortcut registered by native code: on_event() sends no page event for
  // it.
  entries_[s] = Entry{"", next_id_++, std::move(own)};
  return {};
}

std::expected<void, std::string> GlobalShortcutPlugin::register_shortcut(const std::string& accelerator, Handler own) {
  auto s = platform::parse_accelerator(accelerator);
  if (!s) return std::unexpected("invalid shortcut " + accelerator);
  return register_shortcut(*s, std::move(own));
}

std::expected<void, std::string> GlobalShortcutPlugin::unregister_shortcut(const Shortcut& s) {
  auto b = backend();
  if (!b) return std::unexpected(b.error());
  std::lock_guard lock(mutex_);
  if (auto done = (*b)->unregister_shortcut(s); !done) return done;
  entries_.erase(s);
  return {};
}

bool GlobalShortcutPlugin::is_registered(const Shortcut& s) {
  std::lock_guard lock(mutex_);
  return entries_.contains(s);
}

void GlobalShortcutPlugin::on_event(const Shortcut& s, ShortcutState state) {
  Entry e;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(s);
    if (it == entries_.end()) return;
    // The entry is copied so that the handlers run without the lock and may themselves register or
    // unregister shortcuts, this one included.
    e = it->second;
  }
  if (!app_) return;
  // The shortcut's own handler comes first, then the app-wide one, then the event to the pages.
  if (e.own) e.own(*app_, s, state);
  if (app_wide_) app_wide_(*app_, s, state);
  if (!e.text.empty())
    app_->emit("global-shortcut", ReplyJson{{"shortcut", e.text},
                                            {"id", e.id},
                                            {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}});
}

bool GlobalShortcutPlugin::handle(App&, const std::string& function, Invoke& invoke) {
  const Json args = detail::object_args(invoke);
  const Responder& r = invoke.responder;
  std::vector<std::string> texts;
  if (args.contains("shortcuts") && args["shortcuts"].is_array()) texts = detail::texts_of(args["shortcuts"]);
  // A single `shortcut` goes after the list, so a call with both forms handles the list's items
  // first.
  if (args.contains("shortcut") && args["shortcut"].is_string()) texts.push_back(args["shortcut"].get<std::string>());
  // An unknown function is turned down without an answer, before the arguments can be complained
  // about.
  if (function != "register" && function != "unregister" && function != "is_registered") return false;
  if (texts.empty()) {
    r.reject("invalid args `shortcuts` for command `" + function + "`: no shortcut given");
    return true;
  }
  std::vector<Shortcut> shortcuts;
  // All texts are parsed before anything is registered, so an invalid one changes nothing. It also
  // keeps shortcuts[i] in step with texts[i], which the loop below relies on.
  for (const auto& t : texts) {
    auto s = platform::parse_accelerator(t);
    if (!s) {
      r.reject("invalid shortcut " + t);
      return true;
    }
    shortcuts.push_back(*s);
  }
  if (function == "is_registered") {
    // Only the first shortcut is asked about. is_registered() locks the mutex itself, so this must
    // stay above the lock taken below.
    r.resolve(is_registered(shortcuts.front()));
    return true;
  }
  auto b = backend();
  if (!b) {
    r.reject(b.error());
    return true;
  }
  // Held until the end of the call, so the loop talks to the backend directly: this class's
  // register_shortcut() and unregister_shortcut() would lock the same mutex again.
  std::lock_guard lock(mutex_);
  // A list with one refused shortcut takes none of it.
  if (function == "register" && policy_)
    for (const auto& s : shortcuts)
      if (auto refused = policy_(s)) {
        r.reject(std::move(*refused));
        return true;
      }
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    if (function == "register") {
      if (auto done = (*b)->register_shortcut(shortcuts[i]); !done) {
        r.reject(done.error());
        return true;
      }
      // The page's own spelling is kept, so that the event carries back the text it registered
      // with. There is no native handler for it.
      entries_[shortcuts[i]] = Entry{texts[i], next_id_++, {}};
    } else {
      if (auto done = (*b)->unregister_shortcut(shortcuts[i]); !done) {
        r.reject(done.error());
        return true;
      }
      entries_.erase(shortcuts[i]);
    }
  }
  r.resolve(nullptr);
  return true;
}

}  // namespace fw
