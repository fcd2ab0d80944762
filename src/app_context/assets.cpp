/*
 * Answers a request path with a decompressed body and its media type. serve_asset decodes the path
 * and tries several keys through lookup_asset, which finds an entry by binary search and unpacks
 * it afresh on each call; asset_media_type then judges the type. A missing key and a corrupt body
 * look the same to serve_asset: both lead on to the next candidate and at last to the entry
 * document.
 */
#include "app_context/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace quorvane::app_context {
namespace {

constexpr std::size_t kWindow = 4096;

// Feeds the stream in pieces of at most 4096 bytes: a 10000-byte body goes in as 4096, 4096 and
// 1808. entry.size is the compressed length, so the reserve is only a first guess at the output.
std::optional<std::string> decompress(const AssetEntry& entry) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::string out;
    out.reserve(entry.size);
    std::array<std::uint8_t, kWindow> window{};
    std::size_t consumed = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        std::size_t chunk = std::min(kWindow, entry.size - consumed);
        const std::uint8_t* next_in = entry.body + consumed;
        std::size_t avail_in = chunk;
        // One piece of input can expand past the output window, so the window is emptied into out
        // and reused until the decoder stops asking for room.
        do {
            std::uint8_t* next_out = window.data();
            std::size_t avail_out = window.size();
            result = BrotliDecoderDecompressStream(decoder, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(window.data()), window.size() - avail_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        consumed += chunk - avail_in;
        // Running out of input ends the loop with the result still asking for more, which is how a
        // truncated or empty body is told from a finished one.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || consumed >= entry.size) break;
    }
    BrotliDecoderDestroyInstance(decoder);
    // A stream that ends early, or bytes after its end, make a corrupt body.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || consumed != entry.size) return std::nullopt;
    return out;
}

// substr clamps to the body's length, so a body shorter than the prefix compares unequal instead
// of being read past its end.
bool starts_with(std::string_view body, std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; }

// Signatures of the binary types a page build can hold; text types go by extension.
std::optional<std::string_view> sniff(std::string_view body) {
    if (starts_with(body, "wOF2") || starts_with(body, "wOFF")) return "application/font-woff";
    if (starts_with(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(body, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(body, "GIF87a") || starts_with(body, "GIF89a")) return "image/gif";
    // Other formats share the RIFF container, so the type name at bytes 8 to 11 has to match too.
    if (body.size() >= 12 && starts_with(body, "RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    // The length is given because the signature starts with a zero byte; taken as a C string it
    // would be empty and match every body.
    if (starts_with(body, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // The search yields the first key not below the wanted one, which may be a different key or
    // the end.
    if (it == table.entries.end() || it->key != key) return std::nullopt;
    return decompress(*it);
}

std::string percent_decode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Needs two characters after the sign, so a cut-off "%4" is copied as written. Decoding is
        // a single pass: "%2541" becomes "%41" and stays so.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    // Checked only once the whole path is decoded, since one character may span several escapes,
    // as in "%C3%A9".
    return utf8_lossy(out);
}

std::string asset_media_type(std::string_view path, std::string_view body) {
    const bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
    if (!svg)
        if (auto sniffed = sniff(body)) return std::string(*sniffed);
    // The dot is sought in the last segment only: "v1.2/page" has no extension and counts as HTML.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    std::string_view ext = name.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"css", "text/css"},        {"less", "text/css"},
        {"sass", "text/css"},       {"styl", "text/css"},
        {"csv", "text/csv"},        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},       {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},   {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext) return std::string(type);
    return "text/html";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string path = percent_decode_path(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // For "docs" the keys tried are "/docs", "/docs.html" and "/docs/index.html", in that order,
    // so an exact file wins over a page of the same name.
    std::optional<std::string> body = lookup_asset(table, "/" + path);
    if (!body) body = lookup_asset(table, "/" + path + ".html");
    if (!body) body = lookup_asset(table, "/" + path + "/index.html");
    if (!body) {
        log::info("assets", fmt::format("Asset `{}` not found; fallback to index.html", path));
        body = lookup_asset(table, "/index.html");
    }
    if (!body) return Error(fmt::format("asset not found: {}", path));
    ServedAsset served;
    served.media_type = asset_media_type(path, *body);
    served.body = std::move(*body);
    return served;
}

}  // namespace quorvane::app_context
