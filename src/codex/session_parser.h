// Reads one Codex session file (JSON lines) into a ParsedSession. A pure reader: it opens the
// file read-only, reads the session index and the instruction files, and writes nothing.
// The accepted line shapes are described at the top of session_parser.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex/codex_home.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/json.h"
#include "models/parsed_session.h"

namespace quorvane {

// Parses the whole file from its first line. Errors: "failed to open {path}" (OS cause
// inside), "stream did not contain valid UTF-8", the JSON reader's message for a payload
// that does not read, "session meta missing in {path}".
// The parse of one session file kept between parses of a file that grows, as Codex appends to
// it: the next parse reads only the bytes appended since the last complete line, and gives what
// a parse from the first line would. The file is read from its start again when it was
// replaced, shrank, was written to without growing, or its bytes read so far changed.
class SessionFileParser {
public:
    SessionFileParser();
    ~SessionFileParser();
    SessionFileParser(SessionFileParser&&) noexcept;
    SessionFileParser& operator=(SessionFileParser&&) noexcept;

    // The session stays valid until the next parse.
    Result<const ParsedSession*> parse(const std::filesystem::path& file, const std::filesystem::path& codex_home,
                                       const SessionIndex& index);
    // Whether the last parse went on from the one before instead of reading the file again.
    bool resumed() const { return resumed_; }

    // How the calls of the last parse differ from those of the parse before it: its first
    // `previous` calls are the earlier parse's calls in the same order, of which only those at
    // the indices `changed` may differ; the calls after them are new.
    struct CallGrowth {
        std::size_t previous = 0;
        std::vector<std::size_t> changed;
    };
    // Set when the last parse went on from the one before it (unless a torn last line had
    // changed a call of that one).
    const std::optional<CallGrowth>& growth() const { return growth_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::optional<ParsedSession> last_;
    bool lent_ = false;  // last_ holds the state's calls
    bool resumed_ = false;
    std::optional<CallGrowth> growth_;
};

// What a thread reads session files with, kept from one file to the next: the read buffer and the
// line decoder's buffers, grown to the longest line read so far (a buffer grown past a few MiB by an
// unusually long line is let go after that file). One per thread; never shared between threads.
class SessionReadBuffers {
public:
    SessionReadBuffers();
    ~SessionReadBuffers();
    SessionReadBuffers(SessionReadBuffers&&) noexcept;
    SessionReadBuffers& operator=(SessionReadBuffers&&) noexcept;

    struct Parts;
    Parts& parts() { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};

// Anything but a regular file (a link to one included) fails with "failed to open {path}"
// without blocking. A line longer than 64 MiB is passed over as unreadable.
Result<ParsedSession> parse_session_file(const std::filesystem::path& file,
                                         const std::filesystem::path& codex_home);
// The same with a session index the caller read once for a whole capture pass. With `digest`, the
// SHA-256 of the bytes read is taken as they are read, with the size and modification time the
// file had when it was opened; it is left unset unless exactly those bytes were read.
// With `buffers`, the file is read with them instead of buffers of its own.
Result<ParsedSession> parse_session_file(const std::filesystem::path& file,
                                         const std::filesystem::path& codex_home, const SessionIndex& index,
                                         std::optional<FileSha256>* digest = nullptr,
                                         SessionReadBuffers* buffers = nullptr);

// The text unchanged when it has at most `limit` characters, else its first `limit`
// characters followed by "...[truncated]".
std::string truncate_text(std::string_view text, std::size_t limit);

// A JSON string as its own text; anything else as compact JSON with members in byte order.
std::string to_json_string(const Json& value);

// Milliseconds from start to end (truncated toward zero, negative when end is earlier);
// absent unless both are RFC 3339 date-times with an offset.
std::optional<std::int64_t> calculate_duration_ms(std::string_view start, std::string_view end);

}  // namespace quorvane
