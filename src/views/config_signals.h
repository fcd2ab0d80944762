// The local Codex configuration's hint at an accelerated ("spark") mode, for the waste rules.
// Reads config.toml line by line (not as TOML); never writes it and never fails.
#pragma once

#include <filesystem>

#include "models/analysis_input.h"

namespace quorvane {

// config.toml of the given Codex home; a missing home or unreadable file gives empty signals.
AnalysisCodexConfigSignals load_codex_config_signals(const std::filesystem::path& codex_home);

}  // namespace quorvane
