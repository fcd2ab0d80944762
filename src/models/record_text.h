// A record written through its field table straight into compact JSON text, for answers too large
// to build as a tree first: the same bytes records::write_record and the compact writers give.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "core/json.h"
#include "core/json_text.h"
#include "models/record_fields.h"

namespace quorvane::records {

template <Record T>
void write_record_text(JsonTextWriter& w, const T& value);

template <typename M>
void write_member_text(JsonTextWriter& w, const M& value) {
    if constexpr (Record<M>) {
        write_record_text(w, value);
    } else if constexpr (is_optional<M>::value) {
        if (!value) w.null();
        else write_member_text(w, *value);
    } else if constexpr (is_vector<M>::value) {
        w.begin_array();
        for (const auto& item : value) write_member_text(w, item);
        w.end_array();
    } else if constexpr (std::is_same_v<M, bool>) {
        w.value(value);
    } else if constexpr (std::is_integral_v<M>) {
        w.value(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<M, std::string>) {
        w.value(std::string_view(value));
    } else {
        w.raw(compact_json(OrderedJson(value)));
    }
}

template <Record T>
void write_record_text(JsonTextWriter& w, const T& value) {
    w.begin_object();
    for_each_field(T::record_fields(), [&](std::size_t, const auto& f) {
        const auto& member = value.*(f.member);
        using M = typename std::decay_t<decltype(f)>::type;
        if constexpr (is_optional<M>::value) {
            if (f.left_out_when_absent && !member) return;
        }
        w.key(f.name);
        if (f.encode) w.raw(compact_json(f.encode(member)));
        else write_member_text(w, member);
    });
    w.end_object();
}

}  // namespace quorvane::records
