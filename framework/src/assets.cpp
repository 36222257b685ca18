/*
 * Serves files from a prebuilt hash table of Brotli-compressed entries. resolve() turns a request
 * path into a table path, find() locates the entry with a two-step hash, and read() unpacks it.
 * The end of the file maps file extensions to content types and assembles the page's content
 * security policy.
 */
#include "fw/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>

#include "fw/asset_hash.hpp"

namespace fw {

const AssetEntry* AssetSet::find(std::string_view path) const {
  // An empty table has no slot to look at, and both counts are used to reduce the hash.
  if (table_.slot_count == 0 || table_.bucket_count == 0) return nullptr;
  const auto h = asset_hash(path);
  // The hash picks a bucket, and the bucket's two displacements steer the same hash to one slot,
  // so a lookup does not probe.
  const auto& d = table_.displacements[asset_bucket(h, table_.bucket_count)];
  const AssetEntry& e = table_.slots[asset_slot(h, d[0], d[1], table_.slot_count)];
  // Any path lands on some slot, even one that was never stored, so the stored path has to be
  // compared.
  if (e.path == nullptr || path != e.path) return nullptr;
  return &e;
}

// Gives nothing both for an unknown path and for data that fails to unpack.
std::optional<std::vector<std::uint8_t>> AssetSet::read(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  std::vector<std::uint8_t> out(e->decoded_size);
  // Passed in as the buffer's capacity and changed by the decoder to the bytes written. A result
  // shorter than decoded_size counts as a failure.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(e->stored_size, e->data, &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != e->decoded_size)
    return std::nullopt;
  return out;
}

// Tries the path itself, then with ".html", then as a directory: "/about/" looks for "/about",
// "/about.html" and "/about/index.html". Both "" and "/" lead to "/index.html".
std::optional<Asset> AssetSet::resolve(std::string_view request_path) const {
  std::string_view p = request_path;
  if (p.ends_with('/')) p.remove_suffix(1);
  const std::string requested(p);
  if (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) p = "index.html";
  const std::string base = "/" + std::string(p);
  for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
    if (find(candidate)) {
      auto bytes = read(candidate);
      // An entry that exists but cannot be unpacked ends the search; neither the next candidate
      // nor the fallback is tried.
      if (!bytes) return std::nullopt;
      return Asset{candidate, std::move(*bytes), content_type_for(candidate)};
    }
  }
  spdlog::info("Asset `{}` not found; fallback to index.html", requested);
  // Unknown paths receive the start page, so the caller gets HTML even for a missing image or
  // script. The returned path tells them apart.
  auto bytes = read("/index.html");
  if (!bytes) return std::nullopt;
  return Asset{"/index.html", std::move(*bytes), content_type_for("/index.html")};
}

// Lists paths in slot order, not sorted, and skips empty slots.
std::vector<std::string> AssetSet::paths() const {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < table_.slot_count; ++i)
    if (table_.slots[i].path) out.emplace_back(table_.slots[i].path);
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The dot must come after the last slash: "/v1.2/readme" has no extension and falls through to
  // the generic type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    // Lowercased so that "/LOGO.PNG" matches ".png".
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : types)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

// Script hashes are inserted as given, so each must already carry the quotes the policy syntax
// demands. Overlay origins are allowed for images, connections and frames, but not for scripts.
std::string content_security_policy(const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& overlay_origins) {
  std::string overlays;
  for (std::string_view origin : overlay_origins) {
    if (!overlays.empty()) overlays += ' ';
    overlays += origin;
  }
  std::string scripts = "'self'";
  for (const auto& h : script_hashes) scripts += " " + h;
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' https: data: blob: {}; "
      "font-src 'self' data:; connect-src 'self' {}; frame-src 'self' {}; media-src 'self' https: data: blob:; "
      "object-src 'none'; base-uri 'self'; form-action 'self'",
      scripts, overlays, overlays, overlays);
}

}  // namespace fw
