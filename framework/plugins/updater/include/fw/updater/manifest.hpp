#pragma once
// The update manifest served at the endpoint ("latest.json"):
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig text>"},
//                  "windows-x86_64": {...}}}
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fw/updater/version.hpp"

namespace fw::updater {

struct Artefact {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;
  std::string version_text;
  std::string notes;
  std::optional<std::string> pub_date;
  nlohmann::json platforms = nlohmann::json::object();
  nlohmann::json raw;

  // The artefact for one platform key such as "linux-x86_64".
  std::expected<Artefact, std::string> artefact(const std::string& platform) const;
};

std::expected<Manifest, std::string> parse_manifest(const nlohmann::json& doc);

// This build's platform key: "linux-x86_64", "windows-x86_64", ...
std::string current_platform();

}  // namespace fw::updater
