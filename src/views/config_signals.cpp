#include "views/config_signals.h"

#include "core/file_read.h"
#include "core/text.h"
#include "db/settings_repository.h"

namespace quorvane {

namespace {

// A configuration file larger than this is not a configuration anyone wrote by hand.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

std::string_view strip_quotes(std::string_view key) {
    while (!key.empty() && key.front() == '"') key.remove_prefix(1);
    while (!key.empty() && key.back() == '"') key.remove_suffix(1);
    return key;
}

}  // namespace

AnalysisCodexConfigSignals load_codex_config_signals(const std::filesystem::path& codex_home) {
    AnalysisCodexConfigSignals signals;
    // No Codex home: a relative "config.toml" would be whatever the working directory holds.
    if (codex_home.empty()) return signals;
    const auto path = codex_home / "config.toml";
    auto read = read_regular_file(path, kMaxConfigBytes);
    if (!read || !is_valid_utf8(*read)) return signals;
    const std::string& text = *read;
    signals.config_path = path.string();

    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line(text.data() + start,
                              (end == std::string::npos ? text.size() : end) - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (to_lower(line).find("spark") == std::string::npos) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view value_text = trim(line.substr(eq + 1));
        if (value_text.empty()) continue;
        // The same reading as a stored setting: an optional single sign, ASCII digits, within 64 bits.
        const auto value = parse_setting_integer(value_text);
        if (!value) continue;
        signals.spark_key = std::string(strip_quotes(trim(line.substr(0, eq))));
        signals.spark_value = *value;
        break;
    }
    return signals;
}

}  // namespace quorvane
