#pragma once
// The update manifest served at the endpoint ("latest.json"):
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig text>",
//                                   "size": 31457280},
//                  "windows-x86_64": {...}}}
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/updater/version.hpp"

namespace fw::updater {

struct Artefact {
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;  // bytes, when the manifest states them
};

struct Manifest {
  Version version;
  std::string version_text;
  std::string notes;
  std::optional<std::string> pub_date;
  nlohmann::json raw;  // the whole document; its "platforms" is an object

  // The artefact for one platform key such as "linux-x86_64".
  std::expected<Artefact, std::string> artefact(const std::string& platform) const;
};

// Takes the document over rather than copying it.
std::expected<Manifest, std::string> parse_manifest(nlohmann::json doc);
// The manifest as the update host serves it: JSON text nesting at most
// fw::max_json_depth levels.
std::expected<Manifest, std::string> parse_manifest_text(std::string_view text);

// This build's platform key: "linux-x86_64", "windows-x86_64", ...
std::string current_platform();

}  // namespace fw::updater
