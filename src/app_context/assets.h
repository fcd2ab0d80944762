// The page's built files, compiled into the executable as Brotli-compressed bodies keyed by path,
// and how a request of the web view is answered from them. The table itself is generated at build
// time (tools/asset-pack) from web/dist; tests build small tables of their own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::app_context {

struct AssetEntry {
    std::string_view key;  // "/index.html", "/assets/index-....js"
    const unsigned char* body = nullptr;  // a Brotli stream
    std::size_t size = 0;
};

// The inline scripts' hashes of one HTML asset.
struct DocumentScriptHashes {
    std::string_view document;
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    // Sorted by key (byte order), so lookup is a binary search.
    std::span<const AssetEntry> entries;
    // "'sha256-<base64>'" of every script asset, in asset order.
    std::span<const std::string_view> script_hashes;
    std::span<const DocumentScriptHashes> inline_script_hashes;
};

// The table generated from the page build.
const AssetTable& embedded_assets();

// The decompressed body under `key`; none when the key is absent or its body is corrupt.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

struct ServedAsset {
    std::string body;
    std::string media_type;
};

// Answers a request path (without query and fragment, possibly percent-encoded). Unknown paths,
// the page router's deep links among them, get the entry document. Fails only when not even
// "/index.html" is in the table.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The media type for a requested path and its body: content sniffing first (not for ".svg"),
// then the path's extension.
std::string asset_media_type(std::string_view path, std::string_view body);

// Percent-decoding as UTF-8; a malformed escape stays as written, invalid UTF-8 becomes U+FFFD.
std::string percent_decode_path(std::string_view path);

}  // namespace quorvane::app_context
