/*
 * Turns launch at login into the presence of one desktop file. enable writes the file, disable
 * unlinks it and is_enabled looks for it, all through the path that entry_path builds afresh. No
 * state is cached, so a file removed by the user or another program is noticed at the next call.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "fw/platform/autostart.hpp"
#include "fw/platform/files.hpp"

namespace fw::platform {
namespace {

// A desktop-entry Exec value: the path quoted, with the characters the
// quoting rules reserve escaped, then the backslashes of the string value.
std::string exec_value(const std::string& path) {
  // Two passes, because the value is unescaped twice when read. The path /opt/a$b becomes
  // "/opt/a\$b" here and "/opt/a\\$b" after the second pass; a single backslash in a path ends up
  // as four.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(std::shared_ptr<KnownFolders> folders, std::string id, std::string name)
      : folders_(std::move(folders)), id_(std::move(id)), name_(std::move(name)) {}

  std::expected<std::string, std::string> enable(const std::filesystem::path& executable) override {
    auto file = entry_path();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    // A folder that already exists is not an error; ec is set only when it could not be made.
    std::filesystem::create_directories(file->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    const std::string exec = exec_value(executable.string());
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + exec +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (auto w = write_file_atomic(*file, text); !w) return std::unexpected(w.error());
    return exec;
  }

  std::expected<bool, std::string> disable() override {
    auto file = entry_path();
    if (!file) return false;  // no config folder: there cannot be an entry
    // Unlinking without looking first leaves no gap in which the file could vanish; a missing file
    // or folder shows up in errno and counts as no entry.
    if (::unlink(file->c_str()) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(std::string(std::strerror(errno)));
  }

  bool is_enabled() override {
    auto file = entry_path();
    std::error_code ec;
    // Only the file's presence is tested, not its contents. With ec given, a failed lookup answers
    // false instead of throwing.
    return file && std::filesystem::is_regular_file(*file, ec);
  }

 private:
  std::expected<std::filesystem::path, std::string> entry_path() const {
    auto config = folders_->config();
    if (!config) return std::unexpected(std::string("Could not find config directory"));
    return *config / "autostart" / (id_ + ".desktop");
  }

  std::shared_ptr<KnownFolders> folders_;
  std::string id_, name_;
};

}  // namespace

std::shared_ptr<Autostart> make_xdg_autostart(std::shared_ptr<KnownFolders> folders, std::string id,
                                              std::string display_name) {
  return std::make_shared<XdgAutostart>(std::move(folders), std::move(id), std::move(display_name));
}

}  // namespace fw::platform
