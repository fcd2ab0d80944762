/*
 * Carries messages both ways between the page's JSON text and the shell's types. Parsing goes
 * through syntax, object shape, `id`, `kind`, `name` and `args` in that order and stops at the
 * first failure, while answers, offers and progress events are turned into JSON on the way out.
 * Nothing is kept between calls.
 */
#include "shell/page_bridge.h"

#include <fmt/format.h>

#include "models/update_records.h"

namespace quorvane::shell {

Result<BridgeMessage> parse_bridge_message(std::string_view json_text) {
    std::optional<std::int64_t> call_id;
    return parse_bridge_message(json_text, call_id);
}

Result<BridgeMessage> parse_bridge_message(std::string_view json_text, std::optional<std::int64_t>& call_id) {
    // Cleared before anything can fail, so a variable the caller reuses cannot carry an earlier
    // call's number into this one's error.
    call_id.reset();
    Json message;
    try {
        message = Json::parse(json_text);
    } catch (const std::exception&) {
        return Error("malformed message from the page: not JSON");
    }
    if (!message.is_object()) return Error("malformed message from the page: not an object");
    constexpr std::int64_t kLargestId = std::int64_t{1} << 53;
    // Read ahead of `kind` and `name`, so their errors return with the number already set. An
    // unusable id, such as -1, 1.5 or "7", is no error in itself and leaves `call_id` empty.
    if (auto id = message.find("id"); id != message.end()) {
        // The unsigned form is compared as unsigned: 2^63 read as a signed number would turn
        // negative.
        if (id->is_number_unsigned() && id->get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargestId))
            call_id = static_cast<std::int64_t>(id->get<std::uint64_t>());
        else if (id->is_number_integer() && id->get<std::int64_t>() >= 0 && id->get<std::int64_t>() <= kLargestId)
            call_id = id->get<std::int64_t>();
    }
    auto kind = message.find("kind");
    auto name = message.find("name");
    if (kind == message.end() || !kind->is_string())
        return Error("malformed message from the page: `kind` must be \"cmd\" or \"shell\"");
    BridgeMessage out;
    if (*kind == "cmd") out.kind = BridgeMessage::Kind::Command;
    else if (*kind == "shell") out.kind = BridgeMessage::Kind::Shell;
    else return Error("malformed message from the page: `kind` must be \"cmd\" or \"shell\"");
    if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return Error("malformed message from the page: `name` must be a non-empty string");
    out.name = name->get<std::string>();
    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) out.args = commands::InvocationArgs::from_json(*args);
    return out;
}

std::string bridge_envelope(const commands::Answer& answer) {
    // The answer is JSON text already; it is spliced in, not parsed again.
    const std::string_view value = answer.json.empty() ? std::string_view("null") : std::string_view(answer.json);
    // Doubled braces are fmt's escape for a single one. A successful answer with empty text comes
    // out as {"ok":true,"value":null}.
    return fmt::format("{{\"ok\":{},\"{}\":{}}}", answer.ok ? "true" : "false", answer.ok ? "value" : "error", value);
}

OrderedJson updater_offer_json(std::int64_t rid, const update::Offer& offer) {
    OrderedJson out;
    records::write_record(out, UpdaterOffer{rid, offer.version.text(), offer.current.text(), offer.notes,
                                            offer.pub_date, offer.raw});
    return out;
}

OrderedJson updater_no_source_json() {
    OrderedJson out;
    records::write_record(out, UpdaterNoSource{});
    return out;
}

OrderedJson updater_progress_json(const update::DownloadProgress& p) {
    using Event = update::DownloadProgress::Event;
    OrderedJson out;
    // Only the field that belongs to the event is copied from `p`; Finished takes none.
    switch (p.event) {
        case Event::Started:
            records::write_record(out, UpdaterDownloadStarted{.content_length = p.content_length});
            break;
        case Event::Progress:
            records::write_record(out, UpdaterDownloadProgress{.chunk_length = p.chunk_length});
            break;
        case Event::Finished:
            records::write_record(out, UpdaterDownloadFinished{});
            break;
    }
    return out;
}

}  // namespace quorvane::shell
