/*
 * Holds three folders fixed at construction and hands back copies, so code written against
 * KnownFolders can run without reading the environment. An empty optional stands for a folder that
 * is not known; config is empty unless given.
 */
#pragma once
#include <mutex>

#include "fw/platform/known_folders.hpp"

namespace fw::platform {

class FakeKnownFolders : public KnownFolders {
 public:
  FakeKnownFolders(std::optional<std::filesystem::path> profile, std::optional<std::filesystem::path> app_data,
                   std::optional<std::filesystem::path> config = std::nullopt)
      : profile_(std::move(profile)), app_data_(std::move(app_data)), config_(std::move(config)) {}
  std::optional<std::filesystem::path> profile() override { return profile_; }
  std::optional<std::filesystem::path> app_data() override { return app_data_; }
  std::optional<std::filesystem::path> config() override { return config_; }

 private:
  std::optional<std::filesystem::path> profile_, app_data_, config_;
};

}  // namespace fw::platform
