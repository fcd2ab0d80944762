// A cpp-httplib server answering on a free loopback port for one scope, and a self-signed
// certificate for 127.0.0.1 that a client trusts only through its CA option.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include <httplib.h>

namespace quorvane::testing {

// Writes cert.pem and key.pem into `dir`.
void write_self_signed(const std::filesystem::path& dir);

// A stop that came before the server's loop began would be lost and the join would wait forever,
// so the loop is running before the constructor returns.
template <typename Server>
struct Running {
    Server& server;
    int port;
    std::thread thread;
    explicit Running(Server& s) : server(s), port(s.bind_to_any_port("127.0.0.1")), thread([&s] { s.listen_after_bind(); }) {
        while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Running() {
        server.stop();
        thread.join();
    }
};

}  // namespace quorvane::testing
