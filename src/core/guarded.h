// A value behind its own mutex, for state that several threads (or every clone of the
// application state) share through a pointer: take `mutex`, then touch `value`.
#pragma once

#include <mutex>

namespace quorvane {

template <typename T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};
};

}  // namespace quorvane
