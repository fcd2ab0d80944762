// Argument binding for page commands: reads one member of the invocation's argument value by its
// exact name and kind, and turns every failure into the argument-failure text the page receives.
// Records passed whole (`input`, `settings`, `defaults`) decode through record_decoder.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/argument_names.h"
#include "commands/command.h"
#include "commands/record_decoder.h"
#include "core/error.h"
#include "core/json.h"

namespace quorvane::commands {

// The argument value of one invocation: a JSON value (normally an object of camelCase members) or a
// raw byte body. A member written twice in the page's JSON text keeps its last value.
class InvocationArgs {
public:
    InvocationArgs() : value_(Json::object()) {}

    static Result<InvocationArgs> parse(std::string_view json_text);
    static InvocationArgs from_json(Json value);
    static InvocationArgs bytes(std::vector<std::uint8_t> body);

    bool is_bytes() const { return is_bytes_; }
    const Json& value() const { return value_; }
    const std::vector<std::uint8_t>& body() const { return body_; }

private:
    bool is_bytes_ = false;
    Json value_;
    std::vector<std::uint8_t> body_;
};

// Reads members for one command. Every accessor answers the member's value or the full
// argument-failure text "invalid args `{member}` for command `{command}`: {reason}".
class ArgBinder {
public:
    ArgBinder(std::string_view command, const InvocationArgs& args) : command_(command), args_(args) {}

    std::string_view command() const { return command_; }

    Result<std::string> text(std::string_view key);
    Result<std::optional<std::string>> optional_text(std::string_view key);
    Result<bool> boolean(std::string_view key);
    Result<std::optional<bool>> optional_boolean(std::string_view key);
    Result<std::int64_t> integer(std::string_view key);
    Result<std::uint16_t> port(std::string_view key);
    Result<std::optional<std::uint64_t>> optional_count(std::string_view key);
    Result<std::optional<std::int64_t>> optional_integer(std::string_view key);

    template <typename T>
    Result<T> record(std::string_view key) {
        const Json* v = TRY(lookup(key));
        if (!v) return missing(key);
        T out{};
        if (auto reason = records::decode_record(*v, out)) return failure(key, std::move(*reason));
        return out;
    }

    template <typename T>
    Result<std::optional<T>> optional_record(std::string_view key) {
        const Json* v = TRY(lookup(key));
        if (!v || v->is_null()) return std::optional<T>{};
        T out{};
        if (auto reason = records::decode_record(*v, out)) return failure(key, std::move(*reason));
        return std::optional<T>(std::move(out));
    }

    // "invalid args `{key}` for command `{command}`: {reason}".
    Error failure(std::string_view key, std::string reason) const;

private:
    // The member's value, nullptr when it is missing (or the value is no object); an error for a byte
    // body or a member that was written twice.
    Result<const Json*> lookup(std::string_view key) const;
    Error missing(std::string_view key) const;

    std::string_view command_;
    const InvocationArgs& args_;
};

// Binders of the two commonest argument shapes, for the families' tables.
// A command without arguments: the operation's answer as it gives it.
template <typename F>
Binder no_args(F operation) {
    return [operation](ArgBinder&) -> Result<Work> {
        return Work([operation](AppState& state) -> Result<OrderedJson> { return operation(state); });
    };
}

// A command taking `accountId`: the answer of the record the operation gives.
template <typename F>
Binder with_account_id(F operation) {
    return [operation](ArgBinder& args) -> Result<Work> {
        auto account_id = TRY(args.text(arg::kAccountId));
        return Work([operation, account_id](AppState& state) -> Result<OrderedJson> {
            return answer(TRY(operation(state, account_id)));
        });
    };
}

}  // namespace quorvane::commands
