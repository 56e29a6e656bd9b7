/*
 * Finds embedded assets by path in a table and returns their bytes after Brotli decompression,
 * streamed through a decoder in fixed-size chunks.
 */
#include "weft/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace weft {

void prepare_assets(const AssetTable&) {}

std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetTable& table, std::string_view path) {
  for (const AssetEntry& entry : table.entries) {
    if (entry.path != path) continue;

    // A fresh decoder for each lookup, freed by the unique_ptr on every return.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> plain;
    plain.reserve(entry.stored.size());
    const std::uint8_t* next_in = entry.stored.data();
    size_t available_in = entry.stored.size();
    std::uint8_t chunk[16384];
    for (;;) {
      std::uint8_t* next_out = chunk;
      size_t available_out = sizeof chunk;
      const BrotliDecoderResult result = BrotliDecoderDecompressStream(
          decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      // The bytes a call produced are kept before its result is read, because even the final call
      // writes output.
      plain.insert(plain.end(), chunk, next_out);
      // Success with input left over means bytes follow the compressed stream, and the asset is
      // refused.
      if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(plain) : std::nullopt;
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
      return std::nullopt;  // corrupt or truncated stream
    }
  }
  return std::nullopt;
}

std::span<const AssetEntry> list_assets(const AssetTable& table) { return table.entries; }

CspHashes page_csp_hashes(const AssetTable& table, std::string_view) {
  return {{table.global_csp_hashes.begin(), table.global_csp_hashes.end()}, {}};
}

}  // namespace weft
