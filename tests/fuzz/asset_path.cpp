// A request path of the app's scheme resolved against built-in assets (the
// framework tests' small set, with pages, folders and files of each kind).
#include <cstdint>
#include <string_view>

#include "fw/assets.hpp"

fw::AssetSet fixture_assets();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fw::AssetSet assets = fixture_assets();
  std::string_view path(reinterpret_cast<const char*>(data), size);
  (void)assets.find(path);
  (void)fw::content_type_for(path);
  auto asset = assets.resolve(path);
  // Whatever the path, something stored is served: the file or the entry page.
  if (!asset || !assets.find(asset->path)) __builtin_trap();
  return 0;
}
