#include "core/local_user.h"

#include <cstdlib>
#include <string_view>

#include "core/text.h"

namespace quorvane {

std::string local_person_display_name() {
    // The first variable that is set decides, even when it is blank.
    for (const char* name : {"QUORVANE_PERSON_NAME", "USER", "USERNAME"}) {
        const char* value = std::getenv(name);
        if (!value || !is_valid_utf8(value)) continue;
        std::string_view trimmed = trim(value);
        if (trimmed.empty()) break;
        return std::string(trimmed);
    }
    return "Local developer";
}

}  // namespace quorvane
