// The window's start-up with 10,000 session files that are all stored already: from launching the
// application to the first answered page command, and the resident memory of the whole process
// tree (the application and its WebKit processes) once it has started. WebKitWebDriver launches
// the real executable; a command sent over the page bridge right after launch waits, like the
// page's own first calls, until the state is handed over, so its answer marks the first one.
//   window_startup_bench [QUORVANE_BINARY] [FILES]   (defaults: quorvane beside this program, 10000)
// Needs a display; without DISPLAY it runs itself again under xvfb-run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "app_state/app_state.h"
#include "app_state/startup.h"
#include "capture_bench_support.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

std::vector<int> children_of(int pid) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<int> tree_of(int pid) {
    std::vector<int> all{pid};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int child : children_of(all[i])) all.push_back(child);
    return all;
}

// kB of a field of /proc/PID/status or /proc/PID/smaps_rollup.
long field_kb(int pid, const char* file, const char* field) {
    std::ifstream in(fmt::format("/proc/{}/{}", pid, file));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

std::string exe_of(int pid) {
    std::error_code ec;
    return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename().string();
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    close(fd);
    return ntohs(addr.sin_port);
}

nlohmann::json post(httplib::Client& client, const std::string& path, const nlohmann::json& body) {
    auto res = client.Post(path, body.dump(), "application/json");
    if (!res) throw std::runtime_error(fmt::format("POST {}: no answer", path));
    auto json = nlohmann::json::parse(res->body, nullptr, false);
    if (res->status != 200) throw std::runtime_error(fmt::format("POST {}: {} {}", path, res->status, res->body));
    return json["value"];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"};
        for (int i = 0; i < argc; ++i) args.push_back(i == 0 ? fs::absolute(argv[0]).string() : argv[i]);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp("xvfb-run", raw.data());
        std::fprintf(stderr, "no DISPLAY and no xvfb-run\n");
        return 1;
    }
    const fs::path binary = argc > 1 ? fs::absolute(argv[1]) : fs::absolute(argv[0]).parent_path() / "quorvane";
    const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    if (!fs::exists(binary)) return std::fprintf(stderr, "no application at %s\n", binary.c_str()), 1;

    const auto root = bench::make_temp_dir("window-startup");
    const auto home = root / "home";
    const auto codex_home = home / ".codex";
    std::fprintf(stderr, "writing %zu session files...\n", files);
    bench::write_startup_corpus(codex_home, files);
    setenv("HOME", home.c_str(), 1);
    unsetenv("CODEX_HOME");
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(v);
    {
        std::fprintf(stderr, "storing them (first start)...\n");
        auto state = AppState::initialize(std::make_shared<HeadlessAppHandle>());
        if (!state) return std::fprintf(stderr, "first start failed: %s\n", state.error().message().c_str()), 1;
    }

    const int port = free_port();
    const pid_t driver = fork();
    if (driver == 0) {
        const std::string flag = fmt::format("--port={}", port);
        execlp("WebKitWebDriver", "WebKitWebDriver", flag.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    for (int i = 0; i < 200 && !client.Get("/status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", nlohmann::json::array({"--automation"})}}}}}}}};
    const nlohmann::json first_call = {
        {"script",
         "const done = arguments[arguments.length - 1];"
         "Promise.resolve(window.webkit.messageHandlers.quorvane.postMessage("
         "{kind: 'cmd', name: 'get_bootstrap_state', args: {}})).then((raw) => done(JSON.parse(raw).ok));"},
        {"args", nlohmann::json::array()}};

    std::vector<double> times, rss_mb, pss_mb;
    std::size_t processes = 0;
    int status = 0;
    try {
        for (int run = 0; run < 5; ++run) {
            const double t0 = bench::wall_seconds();
            auto session = post(client, "/session", capabilities);
            const std::string id = session["sessionId"];
            const double launched = bench::wall_seconds() - t0;
            auto ok = post(client, fmt::format("/session/{}/execute/async", id), first_call);
            const double t1 = bench::wall_seconds();
            if (ok != true) throw std::runtime_error("the first command did not answer ok");
            times.push_back(t1 - t0);
            std::fprintf(stderr, "start %d: session open after %.3f s, first answer after %.3f s\n", run + 1, launched,
                         t1 - t0);

            // Memory once the page has settled.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            long rss = 0, pss = 0;
            std::vector<int> tree;
            for (int child : children_of(driver))
                if (exe_of(child) == binary.filename().string()) tree = tree_of(child);
            for (int pid : tree) {
                rss += field_kb(pid, "status", "VmRSS:");
                pss += field_kb(pid, "smaps_rollup", "Pss:");
            }
            processes = tree.size();
            rss_mb.push_back(rss / 1024.0);
            pss_mb.push_back(pss / 1024.0);
            client.Delete(fmt::format("/session/{}", id));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "window start-up: %s\n", ex.what());
        status = 1;
    }
    kill(driver, SIGTERM);
    waitpid(driver, nullptr, 0);
    fs::remove_all(root);
    if (status) return status;

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("window start to first answered command, %zu unchanged stored session files: median %.3f s "
                "(min %.3f s, max %.3f s, 5 starts)\n",
                files, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    std::printf("memory after start-up, %zu processes (application and WebKit): RSS sum %.0f MB, PSS sum %.0f MB\n",
                processes, median(rss_mb), median(pss_mb));
    return median(times) < 1.5 ? 0 : 1;
}
