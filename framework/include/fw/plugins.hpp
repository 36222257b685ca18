#pragma once
// The framework's plugins: dialog, opener, process and global-shortcut.
// (The event functions are served by the app itself.)
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fw/platform/dialogs.hpp"
#include "fw/platform/global_shortcuts.hpp"
#include "fw/platform/opener.hpp"
#include "fw/plugin.hpp"

namespace fw {

// "plugin:dialog|message" {message, title?, kind?, buttons?, okLabel?, cancelLabel?}
//   answers the label of the chosen button ("Cancel"/"No" style labels when dismissed);
// "plugin:dialog|open" {directory?, multiple?, title?, defaultPath?}
//   answers the chosen path (a list when multiple), or null when cancelled.
// The pages' alert() and confirm() use the same dialogs.
class DialogPlugin : public Plugin {
 public:
  // No dialogs given: the GTK dialogs.
  explicit DialogPlugin(std::shared_ptr<platform::Dialogs> dialogs = nullptr);
  std::string_view name() const override { return "dialog"; }
  bool handle(App& app, const std::string& function, Invoke& invoke) override;
  platform::Dialogs& dialogs() { return *dialogs_; }

 private:
  std::shared_ptr<platform::Dialogs> dialogs_;
};

// "plugin:opener|open_url" {url} within the opener's url scope;
// "plugin:opener|reveal_item_in_dir" {path} (or {paths: [..]}).
class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<platform::Opener> opener = nullptr);
  std::string_view name() const override { return "opener"; }
  bool handle(App& app, const std::string& function, Invoke& invoke) override;
  // The scope check and the opening, for links the host catches itself.
  std::expected<void, std::string> open_url(App& app, const std::string& url);

 private:
  std::shared_ptr<platform::Opener> opener_;
};

// "plugin:process|restart".
class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(App& app, const std::string& function, Invoke& invoke) override;
};

// "plugin:global-shortcut|register" {shortcuts: [..]} or {shortcut},
// "|unregister" (same arguments), "|is_registered" {shortcut} → bool.
// Shortcuts the pages register are reported to them with the event
// "global-shortcut" {shortcut: <text as registered>, id, state: "Pressed"|"Released"}.
// The back end registers its own through register_shortcut(); those go to
// their own handler if given, else to the app-wide handler.
class GlobalShortcutPlugin : public Plugin {
 public:
  using Handler = std::function<void(App&, const platform::Shortcut&, platform::ShortcutState)>;

  // No backend given: X11, opened at setup.
  explicit GlobalShortcutPlugin(Handler app_wide = {}, std::shared_ptr<platform::GlobalShortcuts> backend = nullptr);
  ~GlobalShortcutPlugin() override;
  std::string_view name() const override { return "global-shortcut"; }
  void setup(App& app) override;
  bool handle(App& app, const std::string& function, Invoke& invoke) override;
  void shutdown(App& app) override;

  // What the product refuses to take from the whole desktop: the refusal text,
  // or none. Every registration passes it, the page's included.
  using Policy = std::function<std::optional<std::string>(const platform::Shortcut&)>;
  void set_policy(Policy policy);

  std::expected<void, std::string> register_shortcut(const platform::Shortcut& shortcut, Handler own = {});
  std::expected<void, std::string> register_shortcut(const std::string& accelerator, Handler own = {});
  std::expected<void, std::string> unregister_shortcut(const platform::Shortcut& shortcut);
  bool is_registered(const platform::Shortcut& shortcut);

 private:
  struct Entry {
    std::string text;  // as the page wrote it; empty for back-end shortcuts
    std::uint64_t id = 0;
    Handler own;
  };
  void on_event(const platform::Shortcut& shortcut, platform::ShortcutState state);
  std::expected<std::shared_ptr<platform::GlobalShortcuts>, std::string> backend();

  Handler app_wide_;
  Policy policy_;
  std::shared_ptr<platform::GlobalShortcuts> backend_;
  std::string backend_error_;
  App* app_ = nullptr;
  std::mutex mutex_;
  std::map<platform::Shortcut, Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace fw
