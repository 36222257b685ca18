/*
 * Turns the text of an update manifest into a checked Manifest and picks one platform's build out
 * of it. Text goes through the depth-limited JSON parser, then the version, the optional fields
 * and the "platforms" object are checked. Individual platform entries are read only when
 * artefact() asks for one, so a malformed entry for another platform does not spoil the manifest.
 * Failures come back as error texts.
 */
#include "fw/updater/manifest.hpp"

#include <fmt/format.h>

#include "fw/bounded_json.hpp"

namespace fw::updater {

std::expected<Manifest, std::string> parse_manifest(nlohmann::json doc) {
  if (!doc.is_object()) return std::unexpected(std::string("update manifest is not a JSON object"));
  Manifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string())
    return std::unexpected(std::string("update manifest has no \"version\" text"));
  m.version_text = version->get<std::string>();
  auto parsed = Version::parse(m.version_text);
  if (!parsed)
    return std::unexpected(fmt::format("update manifest version \"{}\" is not a semantic version", m.version_text));
  m.version = *parsed;
  // Absent and null both mean no notes; another type refuses the manifest. The date below follows
  // the same rule.
  if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(std::string("update manifest \"notes\" is not a text"));
    m.notes = notes->get<std::string>();
  }
  if (auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
    if (!date->is_string()) return std::unexpected(std::string("update manifest \"pub_date\" is not a text"));
    m.pub_date = date->get<std::string>();
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(std::string("update manifest has no \"platforms\" object"));
  // Comes last: the iterators found above point into doc and must not be used once it has moved.
  // The check on "platforms" lets artefact() call raw.at() without it throwing.
  m.raw = std::move(doc);
  return m;
}

std::expected<Manifest, std::string> parse_manifest_text(std::string_view text) {
  auto parsed = fw::parse_bounded_json(text);
  if (parsed.too_deep)
    return std::unexpected(fmt::format("update manifest nests deeper than {} levels", fw::max_json_depth));
  if (parsed.value.is_discarded()) return std::unexpected(std::string("update manifest is not valid JSON"));
  return parse_manifest(std::move(parsed.value));
}

std::expected<Artefact, std::string> Manifest::artefact(const std::string& platform) const {
  const auto& platforms = raw.at("platforms");
  auto entry = platforms.find(platform);
  if (entry == platforms.end())
    return std::unexpected(fmt::format("update {} has no build for {}", version_text, platform));
  // A missing key, a non-text value, an empty text and an entry that is not an object all count as
  // absent.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!entry->is_object()) return std::nullopt;
    auto it = entry->find(key);
    if (it == entry->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto url = text("url");
  auto signature = text("signature");
  if (!url || !signature)
    return std::unexpected(fmt::format("update manifest entry {} needs \"url\" and \"signature\" texts", platform));
  Artefact artefact{*url, *signature, std::nullopt};
  // The entry is known to be an object here, since both texts were found in it. Sizes of 0, -5 or
  // 1.5 are refused; an absent or null size stays nullopt.
  if (auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
    if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
      return std::unexpected(fmt::format("update manifest entry {} has a \"size\" that is not a byte count", platform));
    artefact.size = size->get<std::uint64_t>();
  }
  return artefact;
}

// Fixed at compile time, for example "linux-x86_64". The same text is looked up in the manifest
// and compared with the signed comment, so its spelling must match both.
std::string current_platform() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  std::string arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  std::string arch = "i686";
#else
  std::string arch = "unknown";
#endif
  return os + "-" + arch;
}

}  // namespace fw::updater
