/*
 * Packs a session archive into gzip and unpacks it again, and supplies the small text, retry and
 * naming rules around cloud sync. Inflating goes through one streaming class: feed pushes a piece
 * through zlib in 64 KiB chunks, counts the output against the cap and passes it to a callback,
 * and finish then tells a complete stream from a truncated one. The whole-buffer form is that same
 * stream with a callback that appends to a string, so both refuse the same inputs.
 */
#include "cloud_sync/sync_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "core/text.h"
#include "net/http_client.h"

namespace quorvane::cloud_sync {

Result<std::string> gzip_bytes(std::string_view bytes) {
    z_stream z{};
    // 15 + 16: a gzip wrapper with a plain header around the deflate stream.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error("failed to start gzip compression");
    // deflateBound gives the worst-case size for the settings chosen above, so one deflate call
    // with Z_FINISH has room for the whole result, and a return other than Z_STREAM_END means
    // failure.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const auto written = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return Error::format("gzip compression failed ({})", rc);
    out.resize(written);
    return out;
}

GunzipStream::GunzipStream(std::size_t max_bytes, std::function<Status(std::string_view)> out)
    : max_bytes_(max_bytes), out_(std::move(out)), z_(new z_stream{}) {
    // A failed start leaves z_ null; feed and finish then report it, and the destructor has
    // nothing to end.
    if (inflateInit2(static_cast<z_stream*>(z_), 15 + 16) != Z_OK) {
        delete static_cast<z_stream*>(z_);
        z_ = nullptr;
    }
}

GunzipStream::~GunzipStream() {
    if (!z_) return;
    inflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
}

Status GunzipStream::feed(std::string_view bytes) {
    if (!z_) return Error("failed to start gzip decompression");
    auto* z = static_cast<z_stream*>(z_);
    if (ended_) {
        if (!bytes.empty()) return Error("failed to decompress gzip archive: data after the gzip stream");
        return ok_status();
    }
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z->avail_in = static_cast<uInt>(bytes.size());
    char chunk[64 * 1024];
    while (!ended_) {
        z->next_out = reinterpret_cast<Bytef*>(chunk);
        z->avail_out = sizeof chunk;
        const int rc = inflate(z, Z_NO_FLUSH);
        // Z_BUF_ERROR just means this call could make no progress, as when the previous chunk was
        // filled exactly and no input or pending output is left, so it is not a failure.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Error(std::string("failed to decompress gzip archive: ") + (z->msg ? z->msg : "invalid data"));
        const std::size_t got = sizeof chunk - z->avail_out;
        // Tested before the chunk is handed on, so a chunk that crosses the cap does not reach the
        // callback; output of exactly max_bytes_ still passes.
        if (inflated_ + got > max_bytes_) {
            over_cap_ = true;
            return Error::format("failed to decompress gzip archive: it inflates past {} bytes", max_bytes_);
        }
        inflated_ += got;
        if (got > 0) TRY_STATUS(out_(std::string_view(chunk, got)));
        if (rc == Z_STREAM_END) ended_ = true;
        // Everything handed in is taken and no more output is pending: wait for the next piece.
        else if (z->avail_in == 0 && z->avail_out != 0) break;
    }
    // inflate stops at the gzip trailer and leaves what follows in avail_in. Trailing data that
    // arrives in a later piece is caught by the ended_ test at the top instead.
    if (ended_ && z->avail_in != 0) return Error("failed to decompress gzip archive: data after the gzip stream");
    return ok_status();
}

Status GunzipStream::finish() const {
    if (!z_) return Error("failed to start gzip decompression");
    if (!ended_) return Error("failed to decompress gzip archive: unexpected end of stream");
    return ok_status();
}

Result<std::string> gunzip_bytes(std::string_view bytes, std::size_t max_bytes) {
    std::string out;
    GunzipStream stream(max_bytes, [&](std::string_view piece) {
        out.append(piece);
        return ok_status();
    });
    TRY_STATUS(stream.feed(bytes));
    // feed accepts a truncated archive, since more might still come; this call turns the missing
    // end into an error.
    TRY_STATUS(stream.finish());
    return out;
}

std::string truncate_error(std::string_view text) {
    const std::string_view trimmed = trim(text);
    return std::string(trimmed.substr(0, byte_offset_of_char(trimmed, kMaxErrorChars)));
}

bool is_transport_unavailable(const Error& error) {
    return std::any_of(error.chain().begin(), error.chain().end(),
                       [](const std::string& m) { return net::is_http_transport_error(m); });
}

bool is_personal_workspace_kind(std::string_view kind) { return ascii_lower(trim(kind)) == "personal"; }

std::int64_t retry_delay_seconds(std::int64_t retry_count) {
    // A count of 0 gives n = 1 and 20 seconds, 3 gives 160, 6 gives 1280, and from 7 on 2560 is
    // cut to 1800. The clamp also keeps the shift within 0 to 7.
    const std::int64_t n = std::clamp<std::int64_t>(retry_count + 1, 1, 8);
    return std::min<std::int64_t>(20LL << (n - 1), 1800);
}

std::string device_name_from_environment() {
    auto pick = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
        return std::string(trim(value));
    };
    auto chosen = pick("HOSTNAME");
    if (!chosen) chosen = pick("COMPUTERNAME");
    if (!chosen || chosen->empty()) return std::string(kDefaultDeviceName);
    return *chosen;
}

std::string restored_path_name(std::string_view text, std::string_view fallback) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        // Bytes are judged singly, so a two-byte UTF-8 letter becomes two underscores and "a/../b"
        // becomes "a_.._b", one segment.
        out += kept ? static_cast<char>(c) : '_';
    }
    if (out.empty() || out == "." || out == "..") return std::string(fallback);
    return out;
}

CloudSyncVocabulary sync_vocabulary() {
    return {{"awaiting_commit", "already_committed"},
            {"pending", "in_progress", "projected", "failed", "superseded"},
            {"queued", "uploading", "awaiting_projection", "pending", "in_progress", "projected", "superseded", "failed",
             "blocked"}};
}

}  // namespace quorvane::cloud_sync
