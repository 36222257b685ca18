// chat_settings.json, its in-memory copy, the overlay data and the pop-out.
#include <mutex>

#include "log/log.hpp"
#include "commands/chat/chat.hpp"
#include "fw/app.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "store_parts.hpp"

namespace corvane::chat {
namespace {

struct Cache {
  std::mutex mutex;
  ChatSettings settings = default_chat_settings();
  bool loaded = false;          // the file was read (or settings saved) in this process
  std::uint64_t generation = 0;  // advanced by every save, so a slower read never undoes one
};
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

// The three values that mark a copy still holding the defaults: while they
// hold, the file is read again (it may have been written since).
bool looks_default(const ChatSettings& s) {
  return s.font_size == 14 && s.message_max_width == 300 && s.overlay_opacity == 0.0f;
}

ChatSettings read_file() {
  auto loaded = storage::load_json_file<ChatSettings>(storage::data_folder_path() / kSettingsFile);
  if (!loaded || !*loaded) return default_chat_settings();
  return std::move(**loaded);
}

// The file is read outside the lock and adopted only when no save came between.
ChatSettings current(bool reread_defaults) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache().mutex);
    const bool want = !cache().loaded || (reread_defaults && looks_default(cache().settings));
    if (!want) return cache().settings;
    generation = cache().generation;
  }
  ChatSettings read = read_file();
  std::lock_guard lock(cache().mutex);
  if (cache().generation == generation) {
    cache().settings = read;
    cache().loaded = true;
  }
  return cache().settings;
}

}  // namespace

ChatSettings get_chat_settings() { return current(true); }

storage::after_write<std::expected<void, std::string>> save_chat_settings(ChatSettings settings) {
  const auto folder = storage::ensure_data_folder();
  // The file's lock held from the change of memory to the queueing: saves are queued in change order.
  std::optional<storage::file_lock> file;
  if (folder) file.emplace(storage::lock_file(*folder / kSettingsFile));
  auto written = folder ? storage::save_json_file(*folder / kSettingsFile, settings)
                        : storage::pending_write::failed(folder.error());
  {
    std::lock_guard lock(cache().mutex);
    cache().settings = std::move(settings);
    cache().loaded = true;
    ++cache().generation;
  }
  file.reset();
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
void forget_settings() {
  std::lock_guard lock(cache().mutex);
  cache().settings = default_chat_settings();
  cache().loaded = false;
  ++cache().generation;
}
}  // namespace testing

}  // namespace corvane::chat
