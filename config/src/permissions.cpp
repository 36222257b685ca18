/*
 * Turns a table of function names, grouped by namespace, into the permission table that
 * build_app_context puts in the context. Each listed function becomes one key granted to window
 * "main", and the opener namespace also gets a scope of URL patterns. To allow another function,
 * add its name to the table; the loop needs no change.
 */
#include <vector>
#include <string_view>
#include <utility>

#include "config/app_context.hpp"

namespace corvane {

namespace {

// The functions the grant of window "main" allows, by namespace.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kAllowed = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "tauri_version"}},
    {"dialog", {"message", "open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

}  // namespace

// Reads kAllowed, which is filled during static initialization, so call this once main has started
// and not from another file's static initializer. Each call builds a fresh table.
fw::PermissionTable interface_permissions() {
  fw::PermissionTable t;
  // The key is "plugin:", the namespace, a bar and the function: "dialog" with "open" gives
  // "plugin:dialog|open". A name listed twice just assigns the same grant again.
  for (const auto& [ns, functions] : kAllowed)
    for (auto fn : functions)
      t.allowed["plugin:" + std::string(ns) + "|" + std::string(fn)] = {fw::Grant{"main", true}};
  // The scope is stored under the bare namespace "opener", not under a function's key. It lists
  // four URL patterns to allow and an empty deny list.
  t.global_scopes["opener"] = {
      {"allow", fw::Json::array({{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                 {{"url", "https://*"}}})},
      {"deny", fw::Json::array()},
  };
  return t;
}

}  // namespace corvane
