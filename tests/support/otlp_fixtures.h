// The real OTLP export bodies the telemetry tests read (tests/observability/fixtures/otlp/).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include "build_paths.h"

namespace quorvane::testing {

inline std::string otlp_fixture(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_TESTS_DIR) + "/observability/fixtures/otlp/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace quorvane::testing
