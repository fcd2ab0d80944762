// The window's start-up with stored, unchanged session files (10,000 small ones, or a Codex home of
// your own such as a 4 GB one written by `quorvane-dev gen-corpus`): from launching the application
// to the first answered page command, beside the anchor of the same run: the bare WebKitGTK window
// of bench/bare_window.cpp (a blank document, and the same page build served from its files),
// launched by WebKitWebDriver the same way and timed to its first answered script. The contenders
// take turns within each round. Then the resident memory of the application's process tree (the
// application and its WebKit processes) once it has started. A command sent over the page bridge
// right after launch waits, like the page's own first calls, until the state is handed over, so its
// answer marks the first one.
// In the same launch, the first row the opening screen draws (the dashboard's first project row),
// beside the plain document below drawing its rows in the bare window, both from the launch.
// Then, in the same rounds, the page's boot to its first row: the window is sent to the sessions
// screen and the time from that navigation's start to the first session row in the document is read
// on the page's own clock, beside a plain document in the bare window that loads the same rows
// (the application's own list, as its page received it) and draws them as a table.
//   window_startup_bench [QUORVANE_BINARY] [FILES] [--home CODEX_HOME] [--rounds N]
//   (defaults: quorvane beside this program, 10000 files, 5 rounds)
// Needs a display; without DISPLAY it runs itself again under xvfb-run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <fmt/chrono.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "app_state/app_state.h"
#include "app_state/startup.h"
#include "build_paths.h"
#include "capture_bench_support.h"
#include "table_row.h"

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

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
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
    std::vector<std::string> positional;
    fs::path own_home;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--home" && i + 1 < argc) own_home = fs::absolute(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else positional.push_back(arg);
    }
    const fs::path here = fs::absolute(argv[0]).parent_path();
    const fs::path binary = positional.size() > 0 ? fs::absolute(positional[0]) : here / "quorvane";
    const std::size_t files = positional.size() > 1 ? std::strtoul(positional[1].c_str(), nullptr, 10) : 10000;
    const fs::path bare = binary.parent_path() / "bare_window";
    const fs::path page = fs::path(QUORVANE_SOURCE_DIR) / "web" / "dist";
    if (!fs::exists(binary)) return std::fprintf(stderr, "no application at %s\n", binary.c_str()), 1;
    if (!fs::exists(bare)) return std::fprintf(stderr, "no bare window at %s\n", bare.c_str()), 1;

    const auto root = bench::make_temp_dir("window-startup");
    const auto home = root / "home";
    fs::create_directories(home);
    if (own_home.empty()) {
        std::fprintf(stderr, "writing %zu session files...\n", files);
        bench::write_startup_corpus(home / ".codex", files);
        unsetenv("CODEX_HOME");
    } else {
        setenv("CODEX_HOME", own_home.c_str(), 1);
    }
    setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(v);
    {
        std::fprintf(stderr, "storing them (first start)...\n");
        const double t0 = bench::wall_seconds();
        auto state = AppState::initialize(std::make_shared<HeadlessAppHandle>());
        if (!state) return std::fprintf(stderr, "first start failed: %s\n", state.error().message().c_str()), 1;
        std::fprintf(stderr, "first start took %.1f s\n", bench::wall_seconds() - t0);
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

    auto capabilities = [](const fs::path& program, const nlohmann::json& args) {
        return nlohmann::json{
            {"capabilities",
             {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", args}}}}}}}};
    };
    // One call as the page makes it: its JSON text with a call number, the answer coming back
    // through the page's answer function.
    static constexpr const char* kAwaitAnswer =
        "const done = arguments[arguments.length - 1];"
        "const post = (name, then) => {"
        "  const shell = window.__QUORVANE_SHELL__; const own = shell.answer; const id = 3e15 + (window.__benchCalls = (window.__benchCalls || 0) + 1);"
        "  shell.answer = (i, raw) => { if (i !== id) { if (own) own(i, raw); return; } shell.answer = own; then(raw); };"
        "  window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ id, kind: 'cmd', name, args: {} }));"
        "};";
    // The first call's answer and the first row the opening screen draws (the dashboard's first
    // project row), both on the page's clock beside the moment the script returns, so that each is
    // placed on the launch's wall clock.
    const nlohmann::json first_call = {
        {"script",
         std::string(kAwaitAnswer) +
             "const at = {};"
             "const row = () => document.querySelector('[data-testid=\"dashboard-project-row\"], "
             "[data-testid=\"dashboard-project-empty\"], [data-testid=\"dashboard-error-banner\"], "
             "[data-testid^=\"users-table-row-\"]');"
             "setTimeout(() => { if (at.row === undefined) { at.row = -1; at.seen = document.body.innerText.slice(0, 400); settle(); } }, 20000);"
             "const settle = () => { if (at.answered !== undefined && at.row !== undefined) done({ok: at.ok, "
             "answered: at.answered, row: at.row, now: performance.now(), seen: at.seen || (row() && row().dataset.testid), "
             "timeline: (() => { const n = performance.getEntriesByType('navigation')[0]; const out = n ? "
             "[['response', n.responseEnd], ['interactive', n.domInteractive], ['content loaded', n.domContentLoadedEventEnd]] : []; "
             "for (const r of performance.getEntriesByType('resource')) out.push([r.name.replace(/^.*\\//, ''), r.startTime, r.responseEnd]); "
             "return out.map((e) => e.map((v) => typeof v === 'number' ? Math.round(v) : v).join(' ')).join('; '); })()}); };"
             "post('get_bootstrap_state', (raw) => { at.ok = JSON.parse(raw).ok; at.answered = performance.now(); settle(); });"
             "if (row()) { at.row = performance.now(); settle(); }"
             "else new MutationObserver((_m, o) => { if (row()) { o.disconnect(); at.row = performance.now(); settle(); } })"
             ".observe(document, {childList: true, subtree: true});"},
        {"args", nlohmann::json::array()}};
    const nlohmann::json first_script = {{"script", "arguments[arguments.length - 1](true);"},
                                         {"args", nlohmann::json::array()}};
    // The plain document's rows, on the same clocks.
    const nlohmann::json plain_first_row = {
        {"script",
         "const done = arguments[arguments.length - 1];"
         "const settle = () => done({ok: true, answered: window.__firstRowAt, row: window.__firstRowAt, now: performance.now()});"
         "if (window.__firstRowAt) settle();"
         "else { const wait = setInterval(() => { if (window.__firstRowAt) { clearInterval(wait); settle(); } }, 2); }"},
        {"args", nlohmann::json::array()}};
    const nlohmann::json list_call = {
        {"script",
         std::string(kAwaitAnswer) +
             "post('get_session_browser_snapshot', (raw) => done(JSON.parse(raw)));"},
        {"args", nlohmann::json::array()}};
    // Navigation start to the first row, on the page's clock: the plain document notes the moment it
    // appended its rows; the application's row is watched for (if it is already there, the moment of
    // the check is a bound from above, and said so).
    const nlohmann::json first_row = {
        {"script",
         "const done = arguments[arguments.length - 1];"
         "const row = () => document.querySelector('[data-testid^=\"users-table-row-\"]');"
         "if (window.__firstRowAt) done({ms: window.__firstRowAt, bound: false});"
         "else if (row()) done({ms: performance.now(), bound: true});"
         "else new MutationObserver((_m, o) => { if (row()) { o.disconnect(); done({ms: performance.now(), bound: false}); } })"
         ".observe(document, {childList: true, subtree: true});"},
        {"args", nlohmann::json::array()}};
    const fs::path plain = root / "plain";
    fs::create_directories(plain);
    std::ofstream(plain / "index.html")
        << "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>rows</title></head><body>"
           "<table><tbody id=\"rows\"></tbody></table><script>"
           "const data = document.createElement('script');"
           "data.src = '/rows.js';"
           "data.onload = () => {"
           "  const rows = document.createDocumentFragment();"
           "  for (const s of window.__rows.sessions) {"
           "    const tr = document.createElement('tr');"
           "    tr.dataset.testid = 'users-table-row-' + s.id;"
           "    for (const v of [s.title, s.projectName, s.updatedAt, s.totalTokens, s.toolCalls]) {"
           "      const td = document.createElement('td'); td.textContent = String(v ?? ''); tr.append(td);"
           "    }"
           "    rows.append(tr);"
           "  }"
           "  document.getElementById('rows').append(rows);"
           "  window.__firstRowAt = performance.now();"
           "};"
           "document.head.append(data);"
           "</script></body></html>";
    struct Contender {
        const char* name;
        nlohmann::json capabilities;
        const nlohmann::json& script;
        std::vector<double> times;
        std::string rows_url;  // where its first row is timed, if it is
        std::vector<double> boots;
        bool bound = false;
        std::vector<double> rows;  // launch to the first drawn row, when its script reports one
    };
    auto contender = [](const char* name, nlohmann::json caps, const nlohmann::json& script, std::string rows_url = {}) {
        return Contender{name, std::move(caps), script, {}, std::move(rows_url), {}, false, {}};
    };
    std::vector<Contender> contenders;
    contenders.push_back(contender("application", capabilities(binary, nlohmann::json::array({"--automation"})),
                                   first_call, "quorvane://localhost/sessions"));
    contenders.push_back(contender("bare window, blank document",
                                   capabilities(bare, nlohmann::json::array({"--automation"})), first_script));
    if (fs::exists(page / "index.html"))
        contenders.push_back(contender("bare window, the same page build",
                                       capabilities(bare, nlohmann::json::array({"--automation", "--page", page.string()})),
                                       first_script));
    contenders.push_back(contender("bare window, a plain document of the same rows",
                                   capabilities(bare, nlohmann::json::array({"--automation", "--page", plain.string()})),
                                   plain_first_row, "bare://localhost/"));

    std::vector<double> rss_mb, pss_mb, ratio_blank, ratio_page, ratio_rows, ratio_drawn, list_seconds;
    std::size_t processes = 0;
    int status = 0;
    const double load_before = load_average();
    try {
        for (int run = 0; run < rounds; ++run) {
            for (auto& contender : contenders) {
                const double t0 = bench::wall_seconds();
                // The launch on the clock of the application's log, whose lines say when its state
                // was handed over.
                const auto launched_at = std::chrono::system_clock::now();
                auto session = post(client, "/session", contender.capabilities);
                const std::string id = session["sessionId"];
                const double launched = bench::wall_seconds() - t0;
                auto ok = post(client, fmt::format("/session/{}/execute/async", id), contender.script);
                double t1 = bench::wall_seconds();
                if (ok.is_object()) {
                    if (ok.at("ok") != true)
                        throw std::runtime_error(fmt::format("{}: the first call did not answer ok", contender.name));
                    if (ok.contains("seen") && ok.at("seen").is_string() && ok.at("row").get<double>() < 0)
                        throw std::runtime_error(fmt::format("{}: no row drawn; the page shows: {}", contender.name,
                                                             ok.at("seen").get<std::string>()));
                    const double now = ok.at("now").get<double>();
                    contender.rows.push_back(t1 - t0 - (now - ok.at("row").get<double>()) / 1000.0);
                    // The page's own clock starts at its navigation: the rest is the process's and
                    // WebKit's start before the page.
                    std::fprintf(stderr, "round %d, %s: on the page's clock, first answer at %.3f s, first row at %.3f s%s%s\n",
                                 run + 1, contender.name, ok.at("answered").get<double>() / 1000.0,
                                 ok.at("row").get<double>() / 1000.0, ok.contains("timeline") ? "; ms: " : "",
                                 ok.contains("timeline") ? ok.at("timeline").get<std::string>().c_str() : "");
                    t1 -= (now - ok.at("answered").get<double>()) / 1000.0;
                } else if (ok != true) {
                    throw std::runtime_error(fmt::format("{}: the first call did not answer ok", contender.name));
                }
                contender.times.push_back(t1 - t0);
                std::fprintf(stderr, "round %d, %s: launched at %s, session open after %.3f s, first answer after %.3f s%s\n",
                             run + 1, contender.name,
                             fmt::format("{:%H:%M:%S}", std::chrono::floor<std::chrono::milliseconds>(launched_at)).c_str(),
                             launched, t1 - t0,
                             contender.rows.empty() ? ""
                                                    : fmt::format(", first drawn row after {:.3f} s", contender.rows.back()).c_str());
                if (&contender == &contenders.front()) {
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
                    // The list alone, asked for over the bridge once the page has settled: a part of
                    // the boot figure below.
                    const double asked = bench::wall_seconds();
                    auto list = post(client, fmt::format("/session/{}/execute/async", id), list_call);
                    list_seconds.push_back(bench::wall_seconds() - asked);
                    if (!fs::exists(plain / "rows.js"))
                        std::ofstream(plain / "rows.js") << "window.__rows = " << list.at("value").dump() << ";";
                }
                if (!contender.rows_url.empty()) {
                    post(client, fmt::format("/session/{}/url", id), {{"url", contender.rows_url}});
                    auto row = post(client, fmt::format("/session/{}/execute/async", id), first_row);
                    contender.boots.push_back(row.at("ms").get<double>() / 1000.0);
                    contender.bound = contender.bound || row.at("bound").get<bool>();
                    std::fprintf(stderr, "round %d, %s: first row %.3f s after the navigation's start\n", run + 1,
                                 contender.name, contender.boots.back());
                }
                client.Delete(fmt::format("/session/{}", id));
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            ratio_blank.push_back(contenders[0].times.back() / contenders[1].times.back());
            if (contenders.size() > 3) ratio_page.push_back(contenders[0].times.back() / contenders[2].times.back());
            ratio_rows.push_back(contenders.front().boots.back() / contenders.back().boots.back());
            ratio_drawn.push_back(contenders.front().rows.back() / contenders.back().rows.back());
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
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const std::string what = own_home.empty() ? fmt::format("{} unchanged stored session files", files)
                                              : fmt::format("the stored Codex home {}", own_home.string());
    std::printf("window start to first answered call, %s, %d rounds, load %.1f before and %.1f after:\n", what.c_str(),
                rounds, load_before, load_average());
    // The plain document's window opens on its rows, so its start is no anchor of the start figure.
    for (const auto& contender : contenders)
        if (&contender != &contenders.back())
            std::printf("  %s: median %.3f s (min %.3f s, max %.3f s)\n", contender.name, median(contender.times),
                        *std::min_element(contender.times.begin(), contender.times.end()),
                        *std::max_element(contender.times.begin(), contender.times.end()));
    std::printf("  application against the bare window: %.2fx the blank document", median(ratio_blank));
    if (!ratio_page.empty()) std::printf(", %.2fx the same page", median(ratio_page));
    std::printf(" (medians of the per-round ratios)\n");
    std::printf("window start to the first drawn row (the application's opening screen, the plain document's rows):\n");
    for (const auto& contender : contenders)
        if (!contender.rows.empty())
            std::printf("  %s: median %.3f s (min %.3f s, max %.3f s)\n", contender.name, median(contender.rows),
                        *std::min_element(contender.rows.begin(), contender.rows.end()),
                        *std::max_element(contender.rows.begin(), contender.rows.end()));
    std::printf("  application against the plain document: %.2fx (median of the per-round ratios)\n", median(ratio_drawn));
    std::printf("boot to the first session row, from the navigation's start (the page's clock):\n");
    for (const auto& contender : contenders)
        if (!contender.boots.empty())
            std::printf("  %s: median %.3f s (min %.3f s, max %.3f s)%s\n", contender.name, median(contender.boots),
                        *std::min_element(contender.boots.begin(), contender.boots.end()),
                        *std::max_element(contender.boots.begin(), contender.boots.end()),
                        contender.bound ? ", the row was there before it was watched for: a bound from above" : "");
    std::printf("  application against the plain document: %.2fx (median of the per-round ratios); the list's answer\n"
                "  over the bridge alone, on a settled page: median %.3f s\n",
                median(ratio_rows), median(list_seconds));
    std::printf("memory after start-up, %zu processes (application and WebKit): RSS sum %.0f MB, PSS sum %.0f MB\n",
                processes, median(rss_mb), median(pss_mb));
    // The anchors: the bare window with the same page build when there is one, and the plain document's row.
    const Contender& bare_anchor = contenders.size() > 3 ? contenders[2] : contenders[1];
    bench::table_row(fmt::format("Window start to the first answered call, {}", what),
                     fmt::format("{:.2f} s", median(contenders.front().times)),
                     fmt::format("{} {:.2f} s", bare_anchor.name, median(bare_anchor.times)),
                     median(contenders.size() > 3 ? ratio_page : ratio_blank));
    bench::table_row(fmt::format("Window start to the first drawn row, {}", what),
                     fmt::format("{:.2f} s", median(contenders.front().rows)),
                     fmt::format("plain document in the bare window {:.2f} s", median(contenders.back().rows)),
                     median(ratio_drawn));
    bench::table_row("Window boot to the first session row",
                     fmt::format("{:.2f} s", median(contenders.front().boots)),
                     fmt::format("plain document {:.2f} s", median(contenders.back().boots)), median(ratio_rows));
    bench::table_row("Memory after start-up, application and WebKit",
                     fmt::format("RSS {:.0f} MB, PSS {:.0f} MB", median(rss_mb), median(pss_mb)));
    return 0;
}
