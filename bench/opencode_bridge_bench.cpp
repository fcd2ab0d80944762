// The OpenCode bridge's answer to usage pushes over loopback: 1,000 pushes one after another on
// one kept-alive connection, each stored (the upsert and the push time) before it is answered,
// first with nothing else attached, then with 16 clients each sending one header byte a second.
//   opencode_bridge_bench [PUSHES]   (default 1000)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>

#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "opencode/bridge.h"
#include "../tests/net/raw_socket.h"
#include "table_row.h"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Times POSTs to the bridge's usage endpoint in two passes over the same bridge and database: a
// quiet one, then one while a second thread drips bytes into slow connections. The port comes from
// binding a socket to port 0, reading back the number the kernel chose and closing the socket so
// that the bridge can bind it. The store must be initialized before the bridge starts, and the
// dripping thread must be joined before the bridge stops. Both passes send the same bodies through
// the same function, so their figures can be compared directly.
std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = quorvane::testing::loopback_address(0);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

struct Figures {
    double p50, p95, worst;
    int stored;
};

// Sends the pushes strictly one after another, so each time is one full round trip with no
// queueing behind another push of this client. The percentiles are read by index from the sorted
// times: with 1,000 pushes p50 is ms[500], p95 is ms[950] and the worst is ms[999].
Figures run(std::uint16_t port, int pushes) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as a browser does; else Nagle holds the body back for the delayed ack
    std::vector<double> ms;
    int stored = 0;
    for (int i = 0; i < pushes; ++i) {
        // The account key cycles through k0 to k49, so push 50 names k0 again; 1,000 pushes hit
        // each key 20 times.
        const std::string body = "{\"source\":\"bench\",\"capturedAt\":\"2026-12-16T10:00:00Z\",\"accountKey\":\"k" +
                                 std::to_string(i % 50) +
                                 "\",\"rollingUsage\":{\"status\":\"ok\",\"resetInSec\":3600,\"usagePercent\":12.5},"
                                 "\"weeklyUsage\":{\"status\":\"ok\",\"resetInSec\":86400,\"usagePercent\":40}}";
        const auto start = Clock::now();
        const auto r = client.Post("/opencode/usage", body, "application/json");
        // A failed push is timed as well, so a stored count below the number of pushes means that
        // the percentiles include failures.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r && r->status == 200) ++stored;
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), stored};
}

}  // namespace

int main(int argc, char** argv) {
    const int pushes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const auto dir = std::filesystem::temp_directory_path() / ("opencode-bridge-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Database db(dir / "quorvane.sqlite");
    if (auto init = db::lifecycle::initialize(db); !init) {
        std::fprintf(stderr, "store: %s\n", init.error().message().c_str());
        return 1;
    }
    opencode::BridgeController bridge(free_port());
    if (auto started = bridge.start(db, dir / ".opencode"); !started) {
        std::fprintf(stderr, "bridge: %s\n", started.error().message().c_str());
        return 1;
    }
    // The quiet pass has to come before the slow sockets are opened, as it is the baseline for the
    // ratio printed at the end.
    const Figures quiet = run(bridge.port(), pushes);

    std::vector<std::unique_ptr<quorvane::testing::RawConnection>> slow;
    for (int i = 0; i < 16; ++i) slow.push_back(std::make_unique<quorvane::testing::RawConnection>(bridge.port()));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "POST /opencode/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // All the connections get the same byte in each pass of this loop. The 48 bytes of the
        // head hold no blank line, and wrapping round to "POST" adds none, so the headers never
        // end and each request stays unfinished however long the pass lasts.
        for (std::size_t at = 0; !done; ++at) {
            for (auto& s : slow) s->send(std::string(1, head[at % head.size()]));
            // The second is slept in ten steps so that the thread sees the flag within about 100
            // ms.
            for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const Figures loaded = run(bridge.port(), pushes);
    // The flag must be set before the join, or the join would never return. The thread uses the
    // connections and the flag by reference, so it has to end before either is destroyed.
    done = true;
    trickle.join();
    bridge.stop();
    std::filesystem::remove_all(dir);

    std::printf("%d pushes, alone:          %d stored; p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", pushes, quiet.stored,
                quiet.p50, quiet.p95, quiet.worst);
    std::printf("%d pushes, 16 slow clients: %d stored; p50 %.2f ms, p95 %.2f ms, max %.2f ms (p95 %.0f%% of alone)\n",
                pushes, loaded.stored, loaded.p50, loaded.p95, loaded.worst, 100.0 * loaded.p95 / quiet.p95);
    bench::table_row(fmt::format("OpenCode bridge, {} pushes beside 16 slow clients", pushes),
                     fmt::format("p95 {:.1f} ms", loaded.p95), fmt::format("alone p95 {:.1f} ms", quiet.p95),
                     loaded.p95 / quiet.p95);
    return 0;
}
