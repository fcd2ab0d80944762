// The machine's process table, read afresh on every call. The Linux reader walks /proc; tests
// substitute a fixed table (tests/support/fake_process_table.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    // The executable's name as the kernel records it; invalid UTF-8 replaced by U+FFFD.
    std::string name;
    // Empty when they cannot be read (another user's process, a kernel thread, a zombie).
    std::vector<std::string> arguments;
    std::uint64_t resident_bytes = 0;
    // The process group it runs in; 0 when unknown.
    std::uint32_t process_group = 0;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process alive at the time of the call; one that ends while it is read is left out.
    // Never fails: what cannot be read is reported empty.
    virtual std::vector<ProcessEntry> list_processes() const = 0;
};

// The table of this machine.
const ProcessTable& system_process_table();

// The directory the process runs in, as the kernel names it now; none when it cannot be read
// (another user's process, one that has ended) or is not valid UTF-8.
std::optional<std::string> process_working_directory(std::uint32_t pid);

}  // namespace quorvane::platform
