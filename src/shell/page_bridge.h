// The wire form between the page's bridge module (web/src/shell/bridge.ts) and the window shell:
// each call is the JSON text of a message {kind, name, args}, kind "cmd" for an application command
// or "shell" for a shell operation, and each answer the text of one envelope {"ok":true,"value":...}
// or {"ok":false,"error":...}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/arg_binder.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "update/updater.h"

namespace quorvane::shell {

struct BridgeMessage {
    enum class Kind { Command, Shell };
    Kind kind = Kind::Command;
    std::string name;
    // Whatever the page passed; a missing or null `args` is an empty object.
    commands::InvocationArgs args;
};

// Reads one message; a malformed one fails with a text the page receives as its error. `call_id`
// receives the call's number `id` (a whole number from 0 to 2^53) whenever the text carries one,
// even when the rest of the message is malformed, so the failure can be answered to it.
Result<BridgeMessage> parse_bridge_message(std::string_view json_text, std::optional<std::int64_t>& call_id);
Result<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The envelope of one answer, as JSON text.
std::string bridge_envelope(const commands::Answer& answer);

// The updater facility's wire form (models/update_records.h): what `updater.check` answers for an
// offer (its handle `rid` for the install to name back) or for a build with no update source, and
// one "updater-download-progress" event.
OrderedJson updater_offer_json(std::int64_t rid, const update::Offer& offer);
OrderedJson updater_no_source_json();
OrderedJson updater_progress_json(const update::DownloadProgress& progress);

}  // namespace quorvane::shell
