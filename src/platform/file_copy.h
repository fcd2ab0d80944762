// Copying the bytes of one open file into another. The kernel moves them (copy_file_range) where
// the two files allow it, so a file of hundreds of megabytes never passes through memory; where it
// does not (another file system, a file system without the call), a plain read and write loop goes
// on from the offsets the kernel's copy reached.
#pragma once

#include "core/error.h"

namespace quorvane::platform {

// Copies from the descriptors' current offsets to the end of `in`. A failure is the system call's
// own error ("copy_file_range: ...", "read: ...", "write: ..."); the caller says what was copied.
Status copy_file_bytes(int in, int out);

}  // namespace quorvane::platform
