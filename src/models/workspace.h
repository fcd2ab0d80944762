// Workspace records returned to the page: the list of local workspaces and the active one.
#pragma once

#include <string>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// Carries the fields of ActiveWorkspaceSummary plus a flag, which marks the active entry within a
// list.
struct LocalWorkspaceSummary {
    std::string id;
    std::string name;
    std::string kind;
    std::string membership_role;
    // False unless set, so the code that builds the list has to mark the active entry itself.
    bool is_active = false;

    static constexpr std::string_view record_name = "LocalWorkspaceSummary";
    static constexpr auto record_fields() {
        using T = LocalWorkspaceSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("name", &T::name), field("kind", &T::kind),
                               field("membershipRole", &T::membership_role), field("isActive", &T::is_active));
    }
};

// Has no active flag, since a record of this type stands for the active workspace itself.
struct ActiveWorkspaceSummary {
    std::string id;
    std::string name;
    std::string kind;
    std::string membership_role;

    static constexpr std::string_view record_name = "ActiveWorkspaceSummary";
    // Uses the same four keys as the list record; a key renamed here has to be renamed there as
    // well.
    static constexpr auto record_fields() {
        using T = ActiveWorkspaceSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("name", &T::name), field("kind", &T::kind),
                               field("membershipRole", &T::membership_role));
    }
};

// Inline, because a header included by several source files would otherwise define the function
// more than once.
inline void to_json(OrderedJson& j, const LocalWorkspaceSummary& v) { records::write_record(j, v); }

inline void to_json(OrderedJson& j, const ActiveWorkspaceSummary& v) { records::write_record(j, v); }

}  // namespace quorvane
