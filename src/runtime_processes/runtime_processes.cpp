/*
 * Each command line is cut into tokens at white space, a token loses the punctuation at its edges,
 * and the first one shaped like a UUID becomes the session id. Both the count and the reduction to
 * one row per session take their ids from that single reading, so they agree on which processes
 * share a session. Ids are compared byte for byte, and nothing is kept between calls.
 */
#include "runtime_processes/runtime_processes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

namespace quorvane {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The layout is 8-4-4-4-12: 32 hex digits and 4 hyphens make 36 characters. Either letter case
// passes, and the version digit is not looked at.
bool is_session_id(std::string_view token) {
    if (token.size() != 36) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (token[i] != '-') return false;
        } else if (!is_hex(token[i])) {
            return false;
        }
    }
    return true;
}

bool is_strip_char(char c) { return c == '"' || c == '\'' || c == ',' || c == ';'; }

std::string_view strip_token(std::string_view token) {
    while (!token.empty() && is_strip_char(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_strip_char(token.back())) token.remove_suffix(1);
    return token;
}

}  // namespace

std::optional<std::string> extract_session_id_from_command(std::string_view command) {
    // Split at every Unicode white-space character (invalid bytes count as token content).
    const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
    const auto length = static_cast<int32_t>(command.size());
    int32_t i = 0;
    int32_t token_start = -1;
    // Closes the token that ends before `end`. Nothing comes back both when no token is open (a
    // second space in a row) and when the token is no id, so the scan goes on in either case.
    auto finish = [&](int32_t end) -> std::optional<std::string> {
        if (token_start < 0) return std::nullopt;
        std::string_view token = strip_token(command.substr(static_cast<std::size_t>(token_start),
                                                            static_cast<std::size_t>(end - token_start)));
        token_start = -1;
        if (is_session_id(token)) return std::string(token);
        return std::nullopt;
    };
    while (i < length) {
        int32_t at = i;
        UChar32 c;
        // Moves `i` past the whole character and sets `c` negative for invalid bytes. `at` keeps
        // the character's first byte, so a two-byte space at 5 ends the token at 5, not at 7.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (auto id = finish(at)) return id;
        } else if (token_start < 0) {
            token_start = at;
        }
    }
    // The last token has no white space after it to close it.
    return finish(length);
}

std::uint64_t count_codex_cli_running_sessions(const std::vector<ProcessSnapshot>& processes) {
    std::set<std::string> ids;
    std::uint64_t without_id = 0;
    for (const auto& p : processes) {
        if (p.runtime_type != "codex_cli") continue;
        if (auto id = extract_session_id_from_command(p.command)) ids.insert(std::move(*id));
        else ++without_id;
    }
    // Two processes with id A and one without an id give 1 + 1 = 2.
    return without_id + ids.size();
}

std::vector<ProcessSnapshot> dedupe_codex_blocking_processes(const std::vector<ProcessSnapshot>& processes) {
    std::vector<ProcessSnapshot> others;
    std::map<std::string, ProcessSnapshot> keyed;
    std::vector<ProcessSnapshot> unkeyed;
    for (const auto& p : processes) {
        if (!p.runtime_type.starts_with("codex_")) continue;
        if (p.runtime_type == "codex_cli") {
            auto id = extract_session_id_from_command(p.command);
            if (!id) {
                unkeyed.push_back(p);
                continue;
            }
            auto it = keyed.find(*id);
            if (it == keyed.end()) keyed.emplace(std::move(*id), p);
            else if (it->second.pid > p.pid) it->second = p;
            continue;
        }
        others.push_back(p);
    }
    std::vector<ProcessSnapshot> out = std::move(others);
    for (auto& [id, p] : keyed) out.push_back(std::move(p));
    for (auto& p : unkeyed) out.push_back(std::move(p));
    // The map hands its rows over in id order, so the pid order has to be made here.
    std::stable_sort(out.begin(), out.end(), [](const ProcessSnapshot& a, const ProcessSnapshot& b) {
        return static_cast<std::int64_t>(a.pid) < static_cast<std::int64_t>(b.pid);
    });
    return out;
}

}  // namespace quorvane
