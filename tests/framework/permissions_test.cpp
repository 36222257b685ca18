/*
 * Pins what the interface may call and the values the application is configured with. The
 * permission cases build the real table and ask it about granted names, near misses, other callers
 * and addresses; the last test reads the built context field by field. A deliberate change to the
 * table or configuration has to be made here too.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "fw/permissions.hpp"

namespace {

// The window label and whether the content is local; the refusals below change one of the two at a
// time.
const fw::Caller kMain{"main", true};

TEST(Permissions, TableHoldsTheGrantedFunctionsOnly) {
  const auto t = corvane::interface_permissions();
  // The exact count makes an added or dropped entry fail even when the list below doesn't name it.
  EXPECT_EQ(t.allowed.size(), 104u);
  // Names match exactly: a capital letter or a trailing space is enough for a refusal.
  const std::pair<const char*, bool> cases[] = {
      {"plugin:dialog|message", true},          {"plugin:dialog|open", true},
      {"plugin:dialog|save", false},            {"plugin:dialog|ask", false},
      {"plugin:process|restart", true},         {"plugin:process|exit", false},
      {"plugin:opener|open_url", true},         {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:opener|open_path", false},       {"plugin:global-shortcut|register", true},
      {"plugin:global-shortcut|unregister", true}, {"plugin:global-shortcut|is_registered", true},
      {"plugin:global-shortcut|register_all", false}, {"plugin:global-shortcut|unregister_all", false},
      {"plugin:event|listen", true},            {"plugin:event|emit_to", true},
      {"plugin:updater|download_and_install", true}, {"plugin:window|title", true},
      {"plugin:window|set_size", false},        {"plugin:window|close", false},
      {"plugin:app|tauri_version", true},       {"plugin:menu|set_as_windows_menu_for_nsapp", true},
      {"plugin:dialog|Message", false},         {"plugin:dialog|message ", false},
      {"get_app_version", false},  // app commands never need an entry
  };
  for (const auto& [key, allowed] : cases) EXPECT_EQ(t.allows(key, kMain), allowed) << key;
}

TEST(Permissions, OtherWindowsAndRemoteContentGetNothing) {
  const auto t = corvane::interface_permissions();
  // Goes through the whole table, so a new entry granted too widely fails here. The label main2
  // shows that main is not taken as a prefix.
  for (const auto& [key, grants] : t.allowed) {
    EXPECT_FALSE(t.allows(key, fw::Caller{"chat-popout", true})) << key;
    EXPECT_FALSE(t.allows(key, fw::Caller{"chat-notifications", true})) << key;
    EXPECT_FALSE(t.allows(key, fw::Caller{"main", false})) << key;
    EXPECT_FALSE(t.allows(key, fw::Caller{"main2", true})) << key;
  }
}

TEST(Permissions, OpenerScopeAllowsWebMailAndPhoneOnly) {
  const auto t = corvane::interface_permissions();
  // The scheme is compared without regard to case, but it must stand at the very start: a leading
  // space or the longer httpx is refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://twitch.tv/x", true}, {"http://example.com", true}, {"HTTPS://example.com/A", true},
      {"mailto:a@b.c", true},        {"tel:+123", true},           {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ftp://host/x", false},     {"corvane://localhost/", false},
      {"", false},                   {"httpx://a", false},         {" https://a", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(t.url_in_scope("opener", url), ok) << url;
  // The scope belongs to the opener; the same kind of address is refused under another plugin's
  // name.
  EXPECT_FALSE(t.url_in_scope("dialog", "https://a"));
}

TEST(Permissions, GlobMatching) {
  EXPECT_TRUE(fw::glob_match("main", "main"));
  EXPECT_FALSE(fw::glob_match("main", "mainx"));
  EXPECT_TRUE(fw::glob_match("chat-*", "chat-popout"));
  EXPECT_TRUE(fw::glob_match("*", ""));
  // The first star takes XX and the second YY. Without the final c, as in the next case, the
  // pattern fails, since it must cover the whole text.
  EXPECT_TRUE(fw::glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(fw::glob_match("a*b*c", "aXXbYY"));
}

TEST(AppContext, CarriesTheConfiguredValues) {
  // An empty asset set will do, as none of the values checked here come from the page files.
  const auto c = corvane::build_app_context(fw::AssetSet());
  EXPECT_EQ(c.product_name, "Corvane");
  EXPECT_EQ(c.version, "1.0.1");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "Corvane");
  EXPECT_EQ(c.main_window.url, "index.html");
  EXPECT_EQ(c.main_window.width, 1280);
  EXPECT_EQ(c.main_window.height, 800);
  EXPECT_EQ(c.main_window.min_width, 1024);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_TRUE(c.main_window.centered);
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_EQ(c.window_icon.width, 32);
  // 32 by 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(c.window_icon.rgba.size(), 4096u);
  const auto& u = c.plugin_settings.at("updater");
  ASSERT_EQ(u.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  // The keys are gathered in iteration order, so this pins their order as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  // Checks the start and end only, leaving the host free to change.
  EXPECT_TRUE(u["endpoints"].at(0).get<std::string>().ends_with("/latest.json"));
  EXPECT_TRUE(u["endpoints"].at(0).get<std::string>().starts_with("https://"));
  EXPECT_TRUE(u["pubkey"].is_string());
  EXPECT_EQ(u["windows"], fw::Json({{"installMode", "passive"}}));
}

}  // namespace
