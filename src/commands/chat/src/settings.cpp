// chat_settings.json, its in-memory copy, the overlay data and the pop-out.

#include "log/log.hpp"
#include "rules/rules.hpp"
#include "commands/chat/chat.hpp"
#include "fw/app.hpp"
#include "storage/files.hpp"
#include "storage/kept.hpp"
#include "storage/folders.hpp"
#include "store_parts.hpp"

namespace corvane::chat {
namespace {

// The three values that mark a copy still holding the defaults: while they
// hold, the file is read again (it may have been written since).
bool looks_default(const ChatSettings& s) {
  return s.font_size == 14 && s.message_max_width == 300 && s.overlay_opacity == 0.0f;
}

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, ChatSettings& s, const ChatSettings* stored) {
  r.number(s.font_size, rules::chat_font_size, stored ? &stored->font_size : nullptr)
      .number(s.max_messages, rules::chat_max_messages, stored ? &stored->max_messages : nullptr)
      .number(s.message_max_width, rules::chat_message_width, stored ? &stored->message_max_width : nullptr)
      .number(s.overlay_opacity, rules::fraction, stored ? &stored->overlay_opacity : nullptr);
}

ChatSettings read_file() {
  const auto path = storage::data_folder_path() / kSettingsFile;
  auto loaded = storage::load_json_file_or(path, default_chat_settings(), storage::if_unreadable::quiet);
  auto noting = rules::Reader::noting("the chat settings in " + path.string());
  read_settings(noting, loaded, nullptr);
  return loaded;
}

// The settings in memory and their file, one kept document: a save told it
// failed is not kept (storage/kept.hpp).
storage::kept_document<ChatSettings>& settings_doc() {
  static auto* k = new storage::kept_document<ChatSettings>(
      []() -> std::expected<std::filesystem::path, std::string> {
        auto folder = storage::ensure_data_folder();
        if (!folder) return std::unexpected(folder.error());
        return *folder / kSettingsFile;
      },
      []() -> std::expected<ChatSettings, std::string> { return read_file(); },
      [](const ChatSettings& settings) {
        return storage::save_json_file(storage::data_folder_path() / kSettingsFile, settings);
      });
  return *k;
}

ChatSettings current(bool reread_defaults) {
  auto settings = settings_doc().read();
  if (settings && reread_defaults && looks_default(*settings)) {
    settings_doc().forget();
    settings = settings_doc().read();
  }
  return settings ? std::move(*settings) : default_chat_settings();
}

}  // namespace

ChatSettings get_chat_settings() { return current(true); }

storage::after_write<std::expected<void, std::string>> save_chat_settings(ChatSettings settings) {
  const auto stored = settings_doc().read();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  if (r.refusal()) return storage::answered(std::expected<void, std::string>(std::unexpected(*r.refusal())));
  auto written = settings_doc().change([&](ChatSettings& s) {
    s = std::move(settings);
    return true;
  });
  return written.reply([](const storage::write_result& w) -> std::expected<void, std::string> {
    if (!w) {
      log::module("chat")->error("💬 [Chat] Failed to save chat settings: {}", w.error());
      return std::unexpected("Failed to save chat settings: " + w.error());
    }
    return {};
  });
}

ChatOverlayData get_chat_overlay_data() {
  ChatSettings settings = current(false);
  auto messages = detail::newest_messages(settings.max_messages);
  return {std::move(messages), std::move(settings)};
}

std::expected<void, std::string> open_chat_popout(fw::App& app) {
  auto& host = app.host();
  if (host.has_window(kPopoutLabel)) {
    host.set_focus(kPopoutLabel);
    return {};
  }
  fw::WindowConfig config;
  config.label = kPopoutLabel;
  config.title = "Stream Chat";
  // The app's own page: only app pages may be a window's top document.
  config.url = "/chat-popout";
  config.width = 400;
  config.height = 600;
  config.min_width = 300;
  config.min_height = 400;
  config.centered = false;
  config.visible = true;
  config.resizable = true;
  config.decorations = true;
  config.always_on_top = false;
  return host.create_window(config);
}

namespace testing {
void forget_settings() { settings_doc().forget(); }
}  // namespace testing

}  // namespace corvane::chat
