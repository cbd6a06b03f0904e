/*
 * Finds a built-in interface file by its exact path and decompresses it afresh for each call.
 */
#include "platform/ui_assets.h"

#include <brotli/decode.h>

namespace kv::platform {

const UiAsset* find_ui_asset(std::string_view path) {
  for (const auto& a : ui_assets())
    if (a.path == path) return &a;
  return nullptr;
}

Result<std::string> ui_asset_bytes(const UiAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t size = out.size();
  const auto r = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // The buffer holds exactly raw_size bytes: a longer stream fails in the decoder, and a shorter
  // one is caught by the size it reports.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size)
    return err("damaged built-in file " + std::string(asset.path));
  return out;
}

}  // namespace kv::platform
