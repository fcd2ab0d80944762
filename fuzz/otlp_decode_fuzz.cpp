// libFuzzer target of the OTLP export decoder: every input is decoded as both signals. Bodies
// come from outside (anything that can reach the loopback collector), so a crash, a leak or
// undefined behaviour here is a fault whatever the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "observability/otlp_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const char* signal : {"logs", "metrics"}) {
        auto events = quorvane::observability::decode_otlp_export(signal, "2026-01-01T00:00:00+00:00", body);
        if (events.ok())
            for (const auto& e : *events) (void)quorvane::canonical_json(e.attributes.merged());
    }
    return 0;
}
