// The client of the editor extension (Rozor Ovivov) that tracks the Codex terminals of a VS Code-family
// editor: it finds the newest connection file the extension wrote, asks the extension which
// terminals it tracks, and asks it to resume a Codex session in one of them. The extension's token
// goes only to 127.0.0.1 and never into an error text or a log line. No state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "models/account_records.h"

namespace quorvane::projects {

inline constexpr std::chrono::milliseconds kEditorBridgeTimeout = std::chrono::seconds(30);

struct BridgeConnectionInfo {
    std::string token;  // trimmed; a secret
    std::uint16_t port = 0;
    std::filesystem::path connection_file_path;
};

// The connection files looked for, in order: under ${XDG_CONFIG_HOME:-~/.config}, each editor's
// User/globalStorage/<extension id>/connection.json. Fails with "HOME is not set" when the
// configuration directory needs a home and there is none.
Result<std::vector<std::filesystem::path>> bridge_connection_candidates();

// The newest usable connection file, or none. A file is used only when it is a regular file (not
// a link) of this user that no one else may write, holds JSON with a port other than 0 and a
// non-blank token; others are skipped. Fails with "failed to read {path}" when a file that passed
// those checks cannot be read.
Result<std::optional<BridgeConnectionInfo>> discover_bridge_connection();

// GET /v1/status. None when the extension answers a status outside 2xx or `ok` false; fails with
// "failed to contact Rozor Ovivov at {url}" or "failed to parse Rozor Ovivov status from {url}".
Result<std::optional<VscodeBridgeSnapshot>> fetch_bridge_status(
    const BridgeConnectionInfo& connection, std::chrono::milliseconds timeout = kEditorBridgeTimeout);

// discover_bridge_connection, then fetch_bridge_status of what it found.
Result<std::optional<VscodeBridgeSnapshot>> discover_bridge_status(
    std::chrono::milliseconds timeout = kEditorBridgeTimeout);

// POST /v1/codex/resume with the session, the reason, "tracked_or_active" and the workspace folder
// when one is given.
Status resume_codex_session(const BridgeConnectionInfo& connection, std::string_view session_id,
                            const std::optional<std::string>& workspace_folder, std::string_view reason,
                            std::chrono::milliseconds timeout = kEditorBridgeTimeout);

}  // namespace quorvane::projects
