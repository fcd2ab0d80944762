// Workspace records returned to the page: the list of local workspaces and the active one.
#pragma once

#include <string>

#include "core/json.h"

namespace quorvane {

struct LocalWorkspaceSummary {
    std::string id;
    std::string name;
    std::string kind;
    std::string membership_role;
    bool is_active = false;
};

struct ActiveWorkspaceSummary {
    std::string id;
    std::string name;
    std::string kind;
    std::string membership_role;
};

inline void to_json(OrderedJson& j, const LocalWorkspaceSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["kind"] = v.kind;
    j["membershipRole"] = v.membership_role;
    j["isActive"] = v.is_active;
}

inline void to_json(OrderedJson& j, const ActiveWorkspaceSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["kind"] = v.kind;
    j["membershipRole"] = v.membership_role;
}

}  // namespace quorvane
