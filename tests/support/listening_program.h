// A fake peer started as a program, the way a window check runs the application against it: it
// prints "listening on {base URL}" once it accepts requests, and is stopped with the handle.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/child_process.h"

namespace quorvane::testing {

struct ListeningProgram {
    platform::ChildProcess child;
    std::string base_url;
};

inline Result<ListeningProgram> start_listening_program(std::vector<std::string> argv) {
    auto child = TRY(platform::ChildProcess::spawn(platform::SpawnOptions::command(std::move(argv))));
    platform::LineReader lines(child.stdout_fd(), 4096);
    std::string line;
    constexpr std::string_view kPrefix = "listening on ";
    if (lines.next(line, std::chrono::seconds(10)) != platform::LineReader::Outcome::Line || !line.starts_with(kPrefix))
        return Error("the program did not say where it listens: " + line);
    return ListeningProgram{std::move(child), line.substr(kPrefix.size())};
}

}  // namespace quorvane::testing
