// One open file descriptor, closed when it goes out of scope, so no early return leaks it.
#pragma once

#include <unistd.h>

namespace quorvane {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    // Closes now and reports the close's own failure (a delayed write error shows up here).
    int close_now() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace quorvane
