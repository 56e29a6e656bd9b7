// The application's own files, compiled into the program Brotli-compressed and
// served to web views under the local asset scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace weft {

// The scheme of the application's local pages: weft://localhost/<path>.
inline constexpr std::string_view local_asset_scheme = "weft";

struct AssetEntry {
  std::string_view path;                // "/index.html": leading slash, exact case
  std::span<const std::uint8_t> stored;  // Brotli stream
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // Content-security-policy hash sources added to every HTML page's policy, and per page.
  std::span<const std::string_view> global_csp_hashes;
};

struct CspHashes {
  std::vector<std::string_view> global;
  std::vector<std::string_view> page;
};

// Called once when the application is ready, before the setup hook.
void prepare_assets(const AssetTable& table);

// The plain bytes of the entry whose path equals `path` byte for byte, decompressed
// into a fresh buffer on every call; nothing when there is no such entry or its
// stream does not decompress.
std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetTable& table, std::string_view path);

// Every entry in table order, still compressed.
std::span<const AssetEntry> list_assets(const AssetTable& table);

CspHashes page_csp_hashes(const AssetTable& table, std::string_view path);

}  // namespace weft
