// The edit works on the file's text. A small scanner splits it into statements (blank or comment
// lines, [table] and [[array]] headers, key = value pairs with the byte range of the value, which
// may span lines: multi-line strings, arrays, inline tables); toml++ answers what kind an item is.
// Each change is one splice: a value replaced in place, a line appended to a table, a header
// created, or a non-table item removed with what it held. After the edit the text is parsed again
// and the written values are read back before anything touches the file.

#include "observability/codex_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/text.h"
#include "platform/replace_file.h"

namespace quorvane::observability {
namespace {

namespace fs = std::filesystem;
using Path = std::vector<std::string>;

constexpr const char* kEnvironment = "quorvane-local";

// ---- reading with toml++ -------------------------------------------------------------------

std::optional<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Binary mode keeps line breaks as stored, which Editor relies on to pick its own. An empty file
// is no error: only the file stream is checked, and the result is an empty string.
Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return os_error("open", errno);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return os_error("read", errno);
    return buffer.str();
}

// Walks down one key at a time and returns null when a key is absent or a step would lead through
// something that is not a table. The pointer belongs to root, so root must outlive it; an empty
// path gives root itself.
const toml::node* node_at(const toml::table& root, const Path& path) {
    const toml::node* node = &root;
    for (const auto& key : path) {
        const toml::table* table = node->as_table();
        if (!table) return nullptr;
        node = table->get(key);
        if (!node) return nullptr;
    }
    return node;
}

// Inline tables are excluded because their keys lie inside one value, where Editor cannot append a
// line.
bool is_standard_table(const toml::node* node) {
    return node && node->is_table() && !node->as_table()->is_inline();
}

// ---- the statement scanner -----------------------------------------------------------------

enum class Kind { Other, Table, ArrayTable, KeyValue };

// Offsets are bytes into the scanned text and hold only until that text changes. Statements leave
// no gaps: each begins where the one before ended. The value range is set for KeyValue only and
// leaves out a trailing comment.
struct Statement {
    Kind kind = Kind::Other;
    std::size_t begin = 0, end = 0;  // whole statement, through its line break
    Path path;                       // header path, or the full path of a key
    std::size_t value_begin = 0, value_end = 0;
};

// One pass with p_ as the shared cursor: each helper starts at p_ and on success leaves it behind
// what it consumed. An instance serves for one scan, and the text must outlive it because s_ is
// only a view. It finds boundaries; judging the full TOML syntax stays with toml::parse.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    // Puts the path of the latest header before each key, so "c.d = 1" under "[a.b]" gets the path
    // a.b.c.d. The first malformed statement ends the scan with an error, so callers do not edit
    // from a partial list.
    Result<std::vector<Statement>> statements() {
        std::vector<Statement> out;
        Path section;
        while (p_ < s_.size()) {
            Statement st;
            st.begin = p_;
            skip_blank();
            if (p_ >= s_.size() || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '#') {
                st.kind = Kind::Other;
            } else if (s_[p_] == '[') {
                const bool array = p_ + 1 < s_.size() && s_[p_ + 1] == '[';
                p_ += array ? 2 : 1;
                st.path = TRY(key_path());
                if (!eat(']') || (array && !eat(']'))) return fail();
                st.kind = array ? Kind::ArrayTable : Kind::Table;
                section = st.path;
            } else {
                Path key = TRY(key_path());
                if (!eat('=')) return fail();
                skip_blank();
                st.value_begin = p_;
                TRY_STATUS(value());
                st.value_end = p_;
                st.kind = Kind::KeyValue;
                st.path = section;
                st.path.insert(st.path.end(), key.begin(), key.end());
            }
            // Runs after each kind of statement. It rejects leftovers behind a value and moves p_
            // past the line break, which is also what carries the loop over blank lines.
            TRY_STATUS(line_end());
            st.end = p_;
            out.push_back(std::move(st));
        }
        return out;
    }

private:
    Error fail() const { return Error::format("unexpected TOML text at byte {}", p_); }

    void skip_blank() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    // Blanks, line breaks and comments, as allowed between array elements.
    void skip_space() {
        for (;;) {
            skip_blank();
            if (p_ < s_.size() && (s_[p_] == '\n' || s_[p_] == '\r')) {
                ++p_;
            } else if (p_ < s_.size() && s_[p_] == '#') {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
            } else {
                return;
            }
        }
    }
    // Blanks before c are consumed even when c is not there, so a following fail() names the byte
    // after them.
    bool eat(char c) {
        skip_blank();
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // A statement may also end with the text itself, without a line break. The comment loop stops
    // at the line feed only, so a carriage return before it goes with the comment.
    Status line_end() {
        skip_blank();
        if (p_ < s_.size() && s_[p_] == '#')
            while (p_ < s_.size() && s_[p_] != '\n') ++p_;
        if (p_ < s_.size() && s_[p_] == '\r') ++p_;
        if (p_ < s_.size()) {
            if (s_[p_] != '\n') return fail();
            ++p_;
        }
        return ok_status();
    }

    // Splits at dots outside quotes: a."b.c" gives the two keys a and b.c. Blanks after the last
    // key are consumed too, and a dot with no key behind it fails in simple_key.
    Result<Path> key_path() {
        Path path;
        for (;;) {
            skip_blank();
            path.push_back(TRY(simple_key()));
            skip_blank();
            if (p_ < s_.size() && s_[p_] == '.') {
                ++p_;
                continue;
            }
            return path;
        }
    }
    static bool bare(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }
    // A quoted key may be empty or hold dots; a bare key needs at least one character.
    // Single-quoted keys are taken literally, so only double-quoted ones are unescaped.
    Result<std::string> simple_key() {
        if (p_ >= s_.size()) return fail();
        if (s_[p_] == '"') return basic_string();
        if (s_[p_] == '\'') {
            const auto close = s_.find('\'', p_ + 1);
            if (close == std::string_view::npos) return fail();
            std::string key(s_.substr(p_ + 1, close - p_ - 1));
            p_ = close + 1;
            return key;
        }
        const std::size_t start = p_;
        while (p_ < s_.size() && bare(s_[p_])) ++p_;
        if (p_ == start) return fail();
        return std::string(s_.substr(start, p_ - start));
    }
    // The branch depends on how many bits the code point needs; each byte after the first carries
    // six of them. U+20AC takes three bytes: 0xE2, 0x82, 0xAC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // A single-line basic string, unescaped (keys are compared by their value).
    Result<std::string> basic_string() {
        std::string out;
        ++p_;
        while (p_ < s_.size() && s_[p_] != '"') {
            char c = s_[p_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size()) return fail();
            // The character behind the backslash is consumed here, so an escaped quote cannot end
            // the loop.
            c = s_[p_++];
            switch (c) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'e': out += '\x1b'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'u':
            case 'U': {
                const std::size_t digits = c == 'u' ? 4 : 8;
                if (p_ + digits > s_.size()) return fail();
                append_utf8(out, static_cast<std::uint32_t>(std::stoul(std::string(s_.substr(p_, digits)), nullptr, 16)));
                p_ += digits;
                break;
            }
            default: return fail();
            }
        }
        if (p_ >= s_.size()) return fail();
        ++p_;
        return out;
    }
    // Expects p_ on the opening delimiter. With escapes on, a backslash takes the next byte along,
    // so an escaped quote cannot begin the closing delimiter. A backslash as the last byte moves
    // p_ beyond the end, which the bounds check of the next round turns into an error.
    Status multiline(std::string_view quote, bool escapes) {
        p_ += 3;
        for (;;) {
            if (p_ >= s_.size()) return fail();
            if (escapes && s_[p_] == '\\') {
                p_ += 2;
                continue;
            }
            if (s_.substr(p_, 3) == quote) {
                p_ += 3;
                // Up to two quote characters right before the closing delimiter belong to the text.
                for (int extra = 0; extra < 2 && p_ < s_.size() && s_[p_] == quote[0]; ++extra) ++p_;
                return ok_status();
            }
            ++p_;
        }
    }
    static bool ends_token(char c) { return std::string_view(" \t\r\n,]}#").find(c) != std::string_view::npos; }
    // Moves p_ over one value; the caller takes the byte range from p_ before and after. Arrays
    // and inline tables recurse into their elements.
    Status value() {
        if (p_ >= s_.size()) return fail();
        const char c = s_[p_];
        // Triple quotes are tested before single ones, since basic_string would read the first two
        // as an empty string and leave the third behind.
        if (s_.substr(p_, 3) == "\"\"\"") return multiline("\"\"\"", true);
        if (s_.substr(p_, 3) == "'''") return multiline("'''", false);
        if (c == '"') return basic_string().ok() ? ok_status() : Status(fail());
        if (c == '\'') {
            const auto close = s_.find('\'', p_ + 1);
            if (close == std::string_view::npos) return fail();
            p_ = close + 1;
            return ok_status();
        }
        if (c == '[') {
            ++p_;
            for (;;) {
                skip_space();
                if (p_ < s_.size() && s_[p_] == ']') {
                    ++p_;
                    return ok_status();
                }
                // At the end of the text this call fails, which ends the loop for an array that is
                // not closed. The comma after an element is optional here; toml::parse is what
                // refuses a text without it.
                TRY_STATUS(value());
                skip_space();
                if (p_ < s_.size() && s_[p_] == ',') ++p_;
            }
        }
        // Keys inside are read and dropped, so the whole inline table stays one statement under
        // its outer key. Editor therefore cannot find a member inside it.
        if (c == '{') {
            ++p_;
            for (;;) {
                skip_space();
                if (p_ < s_.size() && s_[p_] == '}') {
                    ++p_;
                    return ok_status();
                }
                (void)TRY(key_path());
                if (!eat('=')) return fail();
                skip_blank();
                TRY_STATUS(value());
                skip_space();
                if (p_ < s_.size() && s_[p_] == ',') ++p_;
            }
        }
        // Numbers, booleans, dates and times. A date-time may separate its date and time by a space.
        const std::size_t start = p_;
        while (p_ < s_.size() && !ends_token(s_[p_])) ++p_;
        if (p_ == start) return fail();
        // Ten characters with a dash at index 4 are taken as a date. If a space and a digit
        // follow, the time belongs to the same value; otherwise line_end would meet the time and
        // fail.
        if (p_ - start == 10 && s_[start + 4] == '-' && p_ + 1 < s_.size() && s_[p_] == ' ' &&
            s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') {
            ++p_;
            while (p_ < s_.size() && !ends_token(s_[p_])) ++p_;
        }
        return ok_status();
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

// Compares whole keys, so otel.exporter is not inside otel.exp, and a path counts as inside
// itself. The size check comes first because std::equal reads as many keys from path as prefix
// has.
bool starts_with_path(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// ---- writing --------------------------------------------------------------------------------

std::string key_text(const std::string& key) {
    // An empty key has to be quoted, so it starts as not plain. The characters allowed here must
    // match Scanner::bare, or a key written bare would not scan back.
    bool plain = !key.empty();
    for (const char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            plain = false;
    if (plain) return key;
    return toml_string(key);
}

std::string path_text(const Path& path) {
    std::string out;
    for (const auto& key : path) {
        if (!out.empty()) out += '.';
        out += key_text(key);
    }
    return out;
}

// One edit session over the text; every splice re-reads what it needs.
class Editor {
public:
    // New lines follow the file's own line breaks.
    explicit Editor(std::string text)
        : text_(std::move(text)), nl_(text_.find("\r\n") != std::string::npos ? "\r\n" : "\n") {}

    const std::string& text() const { return text_; }

    // Makes the item at path a standard table: anything else there is removed with its contents,
    // and a missing table gets its own header.
    Status ensure_standard_table(const Path& path) {
        auto document = TRY(document_now());
        const toml::node* node = node_at(document, path);
        if (is_standard_table(node)) return ok_status();
        // The old item goes first: TOML forbids defining a name twice, so a header beside it would
        // make the text invalid.
        if (node) TRY_STATUS(remove_item(path));
        return create_header(path);
    }

    // literal goes in as written, so strings must come through toml_string. Three places are tried
    // in order: the key's present value, the table's own section, and dotted keys in an enclosing
    // section. Call ensure_standard_table first, since a key inside an inline table would not be
    // found.
    Status set(const Path& table, const std::string& key, const std::string& literal) {
        auto statements = TRY(Scanner(text_).statements());
        Path full = table;
        full.push_back(key);
        // Replacing only the value range keeps the key's spelling, its place and any comment
        // behind the value.
        for (const auto& st : statements)
            if (st.kind == Kind::KeyValue && st.path == full) {
                text_.replace(st.value_begin, st.value_end - st.value_begin, literal);
                return ok_status();
            }
        // Appended after the table's last key, wherever the table is written: under its own
        // header, or as dotted keys in an enclosing table.
        std::optional<std::size_t> header_index;
        for (std::size_t i = 0; i < statements.size(); ++i)
            if (statements[i].kind == Kind::Table && statements[i].path == table) header_index = i;
        if (header_index) {
            // Starts right after the header, for a section without keys, then moves behind each
            // key found. Comments after the last key thus stay below the new line.
            std::size_t at = statements[*header_index].end;
            for (std::size_t i = *header_index + 1; i < statements.size() && !is_header(statements[i]); ++i)
                if (statements[i].kind == Kind::KeyValue) at = statements[i].end;
            insert_line(at, key_text(key) + " = " + literal);
            return ok_status();
        }
        const Statement* last_dotted = nullptr;
        Path section;
        Path dotted_section;
        for (const auto& st : statements) {
            if (is_header(st)) section = st.path;
            // Only keys written above the table's own level qualify, for example "exporter.x = 1"
            // under [otel] for the table otel.exporter. The section is kept with the match because
            // the new line must be spelled relative to it.
            if (st.kind == Kind::KeyValue && st.path.size() > table.size() && starts_with_path(st.path, table) &&
                section.size() < table.size()) {
                last_dotted = &st;
                dotted_section = section;
            }
        }
        if (last_dotted) {
            // Drops the keys the section already supplies: for otel.exporter.y under [otel], one
            // key is skipped and the line begins with exporter.y.
            Path relative(full.begin() + static_cast<std::ptrdiff_t>(dotted_section.size()), full.end());
            insert_line(last_dotted->end, path_text(relative) + " = " + literal);
            return ok_status();
        }
        // The table exists only through its sub-tables' headers: give it one of its own.
        TRY_STATUS(create_header(table));
        // The next scan finds the new header, so the recursion goes one level deep.
        return set(table, key, literal);
    }

private:
    static bool is_header(const Statement& st) { return st.kind == Kind::Table || st.kind == Kind::ArrayTable; }

    Result<toml::table> document_now() const {
        try {
            return toml::parse(text_);
        } catch (const toml::parse_error& e) {
            return Error(std::string(e.description()));
        }
    }

    // at must be a statement's end. When the file's last line has no line break, the piece starts
    // with one, so the new line does not join the old.
    void insert_line(std::size_t at, const std::string& line) {
        std::string piece = line + nl_;
        if (at > 0 && text_[at - 1] != '\n') piece = nl_ + piece;
        text_.insert(at, piece);
    }

    // Removes every statement that defines the item or anything inside it: its key = value pair,
    // or all of its [header] and [[header]] sections with their keys.
    Status remove_item(const Path& path) {
        auto statements = TRY(Scanner(text_).statements());
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        bool in_removed_section = false;
        for (const auto& st : statements) {
            if (is_header(st)) in_removed_section = starts_with_path(st.path, path);
            // A header decides for everything up to the next header, comments included. Elsewhere
            // keys match by full path, which also covers dotted keys below the item.
            if (in_removed_section || (st.kind == Kind::KeyValue && starts_with_path(st.path, path)))
                ranges.emplace_back(st.begin, st.end);
        }
        // Erasing from the back keeps the earlier ranges valid.
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) text_.erase(it->first, it->second - it->first);
        return ok_status();
    }

    // A new [path] header: before the first section inside it, else after the last section of its
    // parent, else at the end of the file.
    Status create_header(const Path& path) {
        auto statements = TRY(Scanner(text_).statements());
        // path must hold at least one key. With exactly one, the parent is empty and only a
        // sub-table's header can keep the new one from going to the end of the file.
        const Path parent(path.begin(), path.end() - 1);
        std::optional<std::size_t> before, after;
        bool in_parent = false;
        for (const auto& st : statements) {
            if (is_header(st)) {
                if (!before && starts_with_path(st.path, path)) before = st.begin;
                in_parent = !parent.empty() && starts_with_path(st.path, parent);
            }
            // Sub-sections of the parent count as inside it, so for otel.metrics_exporter the
            // position moves behind [otel.exporter.otlp-http] as well.
            if (in_parent) after = st.end;
        }
        const std::string header = "[" + path_text(path) + "]" + nl_;
        if (before) {
            text_.insert(*before, header + nl_);
            return ok_status();
        }
        std::size_t at = after ? *after : text_.size();
        // Trailing blank lines of the parent's last section stay below the new table.
        if (after) {
            // Walks back over blank lines, each moving at up when it ends exactly there. A comment
            // is not empty after trim, so it stops the walk and stays above the new header.
            for (auto it = statements.rbegin(); it != statements.rend(); ++it)
                if (it->end == at && it->kind == Kind::Other && trim(std::string_view(text_).substr(it->begin, it->end - it->begin)).empty())
                    at = it->begin;
        }
        std::string piece;
        // Aims at one blank line above the header: two breaks when the last line is unfinished,
        // one when it is finished but not blank, none at the start of the file.
        if (at > 0 && text_[at - 1] != '\n')
            piece = nl_ + nl_;
        else if (at > 0 && !std::string_view(text_).substr(0, at).ends_with(nl_ + nl_))
            piece = nl_;
        piece += header;
        // Text directly behind the insertion gets a blank line too; a line break already there
        // serves as one.
        if (at < text_.size() && text_[at] != '\n' && text_[at] != '\r') piece += nl_;
        text_.insert(at, piece);
        return ok_status();
    }

    std::string text_;
    std::string nl_;
};

}  // namespace

std::string toml_string(std::string_view value) {
    std::string out = "\"";
    // Unsigned, since with a signed char the bytes of UTF-8 text would be negative and fall under
    // the c < 0x20 test.
    for (const unsigned char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Each lookup gives null for an absent key or another type, so an exporter set to the string
// "none" has no endpoint and is not an error.
std::optional<std::string> exporter_endpoint(const toml::table& document, std::string_view table_name) {
    const toml::table* otel = document["otel"].as_table();
    if (!otel) return std::nullopt;
    const toml::table* exporter = (*otel)[table_name].as_table();
    if (!exporter) return std::nullopt;
    const toml::table* http = (*exporter)["otlp-http"].as_table();
    if (!http) return std::nullopt;
    if (const auto* endpoint = (*http)["endpoint"].as_string()) return endpoint->get();
    return std::nullopt;
}

// An absent table or key counts as disabled. A value that is not a string, such as a table with
// exporter settings, counts as enabled.
bool trace_exporter_disabled(const toml::table& document) {
    const toml::node* otel = document.get("otel");
    if (!otel || !otel->is_table()) return true;
    const toml::node* trace = otel->as_table()->get("trace_exporter");
    if (!trace) return true;
    const auto* text = trace->as_string();
    return text && text->get() == "none";
}

// Answers only when both exporters share one base. With logs at B/v1/logs and metrics at
// C/v1/metrics there is no single address, so the result is empty, as it is for an unreadable or
// malformed file.
std::optional<std::string> configured_collector_address(const fs::path& config_path) {
    auto text = read_text(config_path);
    if (!text) return std::nullopt;
    auto document = parse_toml(*text);
    if (!document) return std::nullopt;
    const auto logs = exporter_endpoint(*document, "exporter");
    const auto metrics = exporter_endpoint(*document, "metrics_exporter");
    if (!logs || !metrics || !ends_with(*logs, "/v1/logs") || !ends_with(*metrics, "/v1/metrics")) return std::nullopt;
    // The suffix test above keeps the subtraction from wrapping. base points into logs, which
    // lives until the return.
    const std::string_view base = std::string_view(*logs).substr(0, logs->size() - std::string_view("/v1/logs").size());
    if (base != std::string_view(*metrics).substr(0, metrics->size() - std::string_view("/v1/metrics").size()))
        return std::nullopt;
    const auto endpoints = endpoints_from_collector_endpoint(base);
    if (!endpoints) return std::nullopt;
    return endpoints->bind_address;
}

// Works on text alone and writes nothing to disk. Applied to its own result with the same
// endpoints it changes nothing: the tables exist, and each set puts the same value back.
Result<std::string> with_collector_otel(std::string_view text, const TelemetryEndpoints& endpoints) {
    Editor editor{std::string(text)};
    TRY_STATUS(editor.ensure_standard_table({"otel"}));
    TRY_STATUS(editor.set({"otel"}, "environment", toml_string(kEnvironment)));
    TRY_STATUS(editor.set({"otel"}, "log_user_prompt", "false"));
    TRY_STATUS(editor.set({"otel"}, "trace_exporter", toml_string("none")));
    for (const auto& [table, endpoint] :
         {std::pair{"exporter", endpoints.logs_endpoint}, std::pair{"metrics_exporter", endpoints.metrics_endpoint}}) {
        // Parent before child: with exporter = "none" still in place, a header for
        // otel.exporter.otlp-http would clash with that string. This call removes the string
        // first.
        TRY_STATUS(editor.ensure_standard_table({"otel", table}));
        TRY_STATUS(editor.ensure_standard_table({"otel", table, "otlp-http"}));
        TRY_STATUS(editor.set({"otel", table, "otlp-http"}, "endpoint", toml_string(endpoint)));
        TRY_STATUS(editor.set({"otel", table, "otlp-http"}, "protocol", toml_string("binary")));
    }

    // The edit is only as good as what a reader makes of it.
    auto document = parse_toml(editor.text());
    if (!document) return Error("the edited configuration is not valid TOML");
    const toml::table* otel = (*document)["otel"].as_table();
    // These comparisons are on optionals, so a value that is absent or of another type differs
    // from the expected one and fails too.
    if (!otel || exporter_endpoint(*document, "exporter") != endpoints.logs_endpoint ||
        exporter_endpoint(*document, "metrics_exporter") != endpoints.metrics_endpoint ||
        (*otel)["environment"].value<std::string>() != kEnvironment ||
        (*otel)["log_user_prompt"].value<bool>() != false || !trace_exporter_disabled(*document))
        return Error("the edited configuration does not read back as written");
    return editor.text();
}

// The old text must parse, the endpoint must be valid and the edited text must read back before
// the file is replaced, so a failure in any of these leaves the configuration untouched.
Status enable_collector_otel(const fs::path& codex_home, std::string_view collector_endpoint) {
    fs::path path = codex_home / "config.toml";
    // A linked configuration (dotfiles kept elsewhere) is edited where it lives.
    std::error_code ec;
    // Resolving comes before the lock and the write, so both get the real file's path and the link
    // itself stays in place. A link that cannot be resolved keeps its own path.
    if (fs::is_symlink(path, ec))
        if (auto target = fs::canonical(path, ec); !ec) path = target;
    // The whole read-modify-write holds this process's mutex for the file, so no other edit of
    // it here lands in between. Codex takes no sidecar lock for its configuration, and one left
    // beside it would be a stray file in the user's Codex home.
    const auto in_process = platform::lock_file_in_process(path);

    // Stays empty when there is no file yet; the edit then builds the whole section from nothing.
    std::string text;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        auto read = read_text(path);
        if (!read) return std::move(read).error().context(fmt::format("failed to read {}", path.string()));
        text = std::move(*read);
        // Parsed here only for the message: a broken file is reported as failed to parse, where
        // the later edit would report a failed write.
        try {
            (void)toml::parse(text);
        } catch (const toml::parse_error& e) {
            return Error(std::string(e.description())).context(fmt::format("failed to parse {}", path.string()));
        }
    }

    const auto endpoints = endpoints_from_collector_endpoint(collector_endpoint);
    if (!endpoints) return Error::format("invalid telemetry collector endpoint: {}", collector_endpoint);

    auto edited = with_collector_otel(text, *endpoints);
    if (!edited) return std::move(edited).error().context(fmt::format("failed to write {}", path.string()));

    // ec decides, not the returned bool, which is false when the directory already exists.
    if (fs::create_directories(path.parent_path(), ec); ec)
        return Error(ec.message()).context(fmt::format("failed to create {}", path.parent_path().string()));
    // The file keeps its permission bits; a new one gets what a plain create gives.
    if (auto written = platform::replace_file(path, *edited, platform::FileMode::KeepExisting); !written)
        return std::move(written).error().context(fmt::format("failed to write {}", path.string()));
    return ok_status();
}

// Compares both endpoints exactly and checks the trace exporter, but not the other keys the writer
// sets. No reason is reported: an unreadable file, malformed TOML and an invalid endpoint all give
// false.
bool collector_otel_enabled(const fs::path& codex_home, std::string_view collector_endpoint) {
    auto text = read_text(codex_home / "config.toml");
    if (!text) return false;
    auto document = parse_toml(*text);
    if (!document) return false;
    const auto endpoints = endpoints_from_collector_endpoint(collector_endpoint);
    if (!endpoints) return false;
    return exporter_endpoint(*document, "exporter") == endpoints->logs_endpoint &&
           exporter_endpoint(*document, "metrics_exporter") == endpoints->metrics_endpoint &&
           trace_exporter_disabled(*document);
}

}  // namespace quorvane::observability
