#pragma once
// The "updater" plugin: "plugin:updater|check", "|download", "|install" and
// "|download_and_install".
//
// check            -> null, or {rid, available, currentVersion, version, date, body, rawJson}
// download {rid}   -> null once the artefact is downloaded and its signature verified
// install {rid}    -> {mode: "replaced" | "staged", path}
// download_and_install {rid} -> as install
// While downloading, the calling window gets kProgressEvent with
//   {rid, event: "Started", data: {contentLength?}} | {rid, event: "Progress", data: {chunkLength}}
//   | {rid, event: "Finished"}
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/plugin.hpp"
#include "fw/updater/updater.hpp"

namespace fw::updater {

inline constexpr std::string_view kProgressEvent = "updater-download-progress";

// Fails when the settings cannot be used (no https endpoint, unreadable key)
// or the running version is not a semantic version.
std::expected<std::unique_ptr<fw::Plugin>, std::string> make_updater_plugin(const nlohmann::json& settings,
                                                                             std::string current_version,
                                                                             Options options = {});

}  // namespace fw::updater
