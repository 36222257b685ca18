#pragma once
// Inside the storage floor only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::storage {

// One name per file, however the path was spelled.
std::string file_key(const std::filesystem::path& path);

// Sets an unreadable file on disk aside at once (on the writer's thread).
void set_aside_unreadable_now(const std::filesystem::path& path,
                              const std::function<std::optional<std::string>(std::string_view)>& check);

}  // namespace corvane::storage
