/*
 * Builds the Error for a failed OS call from its name and errno.
 */
#include "core/error.h"

#include <cstring>

namespace quorvane {

Error os_error(const char* call, int errnum) {
    char buf[256];
    // This strerror_r returns the text, which need not be in buf, so only the returned pointer is
    // read.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return Error(fmt::format("{}: {} (os error {})", call, text, errnum));
}

}  // namespace quorvane
