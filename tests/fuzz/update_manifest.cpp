// What the update host serves: the manifest, the minisign signature it carries
// and the version text, read as the update check and the download read them.
// The first line of an input is also tried as a bare signature and version.
#include <cstdint>
#include <string_view>

#include "fw/updater/manifest.hpp"
#include "fw/updater/minisign.hpp"
#include "fw/updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_signature(text);
  (void)parse_public_key(text);
  if (auto v = Version::parse(text.substr(0, text.find('\n')))) {
    (void)v->to_string();
    (void)(*v <=> Version{1, 0, 1, {}, {}});
  }
  auto manifest = parse_manifest_text(text);
  if (!manifest) return 0;
  // The check's answer carries the whole document.
  (void)nlohmann::json(manifest->raw).dump();
  auto artefact = manifest->artefact(current_platform());
  if (!artefact) return 0;
  auto signature = parse_signature(artefact->signature);
  if (!signature) return 0;
  (void)key_id_hex(signature->key_id);
  PublicKey key{signature->key_id, {}};
  (void)verify(key, *signature, std::span<const std::uint8_t>(data, size));
  return 0;
}
