// Codex's config.toml as the collector reads and writes it: where its [otel] exporters point,
// and the edit that points them at the collector. Codex owns the file, so the edit changes only
// the keys it sets (and tables that had to become standard tables); every other byte, comment and
// table stays where it was. toml++ validates the text before and after the edit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "core/error.h"
#include "observability/collector_endpoint.h"

namespace quorvane::observability {

// A TOML basic string literal holding value.
std::string toml_string(std::string_view value);

// otel.<table_name>.otlp-http.endpoint when every step is there with the right kind
// (table_name "exporter" for logs, "metrics_exporter" for metrics).
std::optional<std::string> exporter_endpoint(const toml::table& document, std::string_view table_name);
bool trace_exporter_disabled(const toml::table& document);

// "127.0.0.1:{port}" when the file exports logs and metrics to one loopback collector.
std::optional<std::string> configured_collector_address(const std::filesystem::path& config_path);

// The file's text with the collector's [otel] settings written in; the text must be valid TOML.
Result<std::string> with_collector_otel(std::string_view text, const TelemetryEndpoints& endpoints);

// Points the config.toml of `codex_home` at the collector: the file (a link's target, when it is
// one) is read, edited and replaced whole under this process's mutex for it.
Status enable_collector_otel(const std::filesystem::path& codex_home, std::string_view collector_endpoint);
// Whether that file exports logs and metrics to `collector_endpoint`, traces off.
bool collector_otel_enabled(const std::filesystem::path& codex_home, std::string_view collector_endpoint);

}  // namespace quorvane::observability
