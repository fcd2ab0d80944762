// The local user's display name, from the environment: it names the local person and the
// personal workspace the store creates.
#pragma once

#include <string>

namespace quorvane {

// From QUORVANE_PERSON_NAME, USER or USERNAME; "Local developer" when none gives a name.
std::string local_person_display_name();

}  // namespace quorvane
