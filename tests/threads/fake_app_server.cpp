// A scripted stand-in for `codex app-server`, built with the tests. It runs the steps of the JSON
// array in $FAKE_APP_SERVER_SCRIPT and appends every line it reads to $FAKE_APP_SERVER_LOG.
// Steps (one member each, plus options):
//   {"handshake": true}          read "initialize", answer {}, read "initialized"
//   {"read": N}                  read N lines (default 1); the last id read is what "reply" answers
//   {"reply": V} / {"reply_error": V}   {"id": last id, "result"/"error": V}
//   {"send": V}                  V as one compact line; a JSON string is written raw
//   {"stderr": "text"}          the line on standard error; with "count": N, "text 1" .. "text N"
//   {"stderr_env": "NAME"}       "leaked <value of NAME>" on standard error
//   {"deltas": N}                N item/agentMessage/delta notifications, each stamped with the
//                                monotonic clock in `sentAtNs` (the benchmark measures lag with it)
//   {"big": N}                   an item/completed of an agentMessage whose text is N bytes
//   {"notifications": N}         N thread/status/changed notifications
//   {"write_auth": V}            V as the whole $CODEX_HOME/auth.json, as Codex does after a refresh
//   {"write_pid": "path"}        its own pid into the file
//   {"sleeper": "path"}          forks a child of its own that sleeps a minute; its pid into the file
//   {"wait_file": "path"}        waits until the file exists (the test says when the script goes
//                                on), or until its input is closed
//   {"sleep_ms": N}, {"exit": code}, {"wait_eof": true}
// At the end of the script it exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::ofstream g_log;
json g_last_id;

bool read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    g_log << line << '\n';
    g_log.flush();
    try {
        json message = json::parse(line);
        if (message.is_object() && message.contains("id")) g_last_id = message["id"];
    } catch (...) {
    }
    return true;
}

void send(const json& value) {
    if (value.is_string())
        std::cout << value.get<std::string>() << '\n';
    else
        std::cout << value.dump() << '\n';
    std::cout.flush();
}

}  // namespace

int main() {
    const char* script_path = std::getenv("FAKE_APP_SERVER_SCRIPT");
    const char* log_path = std::getenv("FAKE_APP_SERVER_LOG");
    if (!script_path) return 2;
    if (log_path) g_log.open(log_path, std::ios::app);
    std::ifstream in(script_path);
    std::stringstream text;
    text << in.rdbuf();
    const json script = json::parse(text.str());
    for (const auto& step : script) {
        if (step.contains("handshake")) {
            if (!read_line()) return 1;
            send(json{{"id", g_last_id}, {"result", json::object()}});
            if (!read_line()) return 1;
        } else if (step.contains("read")) {
            for (int i = 0; i < step["read"].get<int>(); ++i)
                if (!read_line()) return 1;
        } else if (step.contains("reply")) {
            send(json{{"id", g_last_id}, {"result", step["reply"]}});
        } else if (step.contains("reply_error")) {
            send(json{{"id", g_last_id}, {"error", step["reply_error"]}});
        } else if (step.contains("send")) {
            send(step["send"]);
        } else if (step.contains("stderr")) {
            const std::string text = step["stderr"].get<std::string>();
            if (!step.contains("count")) std::cerr << text << '\n';
            for (int i = 1; step.contains("count") && i <= step["count"].get<int>(); ++i)
                std::cerr << text << ' ' << i << '\n';
            std::cerr.flush();
        } else if (step.contains("stderr_env")) {
            const std::string name = step["stderr_env"].get<std::string>();
            const char* value = std::getenv(name.c_str());
            std::cerr << "leaked " << (value ? value : "") << '\n';
            std::cerr.flush();
        } else if (step.contains("deltas")) {
            for (int i = 0; i < step["deltas"].get<int>(); ++i) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
                send(json{{"method", "item/agentMessage/delta"},
                          {"params", {{"delta", "word "}, {"itemId", "msg_1"}, {"sentAtNs", ns}}}});
            }
        } else if (step.contains("big")) {
            send(json{{"method", "item/completed"},
                      {"params",
                       {{"item", {{"type", "agentMessage"}, {"id", "big"},
                                  {"text", std::string(step["big"].get<std::size_t>(), 'x')}}}}}});
        } else if (step.contains("notifications")) {
            for (int i = 0; i < step["notifications"].get<int>(); ++i)
                send(json{{"method", "thread/status/changed"}, {"params", {{"status", {{"type", "active"}}}, {"n", i}}}});
        } else if (step.contains("write_auth")) {
            const char* home = std::getenv("CODEX_HOME");
            if (!home) return 3;
            std::ofstream(std::string(home) + "/auth.json", std::ios::trunc) << step["write_auth"].dump();
        } else if (step.contains("write_pid")) {
            std::ofstream(step["write_pid"].get<std::string>()) << ::getpid();
        } else if (step.contains("sleeper")) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (int fd = 0; fd < 3; ++fd) ::close(fd);
                ::sleep(60);
                ::_exit(0);
            }
            std::ofstream(step["sleeper"].get<std::string>()) << pid;
        } else if (step.contains("wait_file")) {
            const std::string path = step["wait_file"].get<std::string>();
            pollfd input{STDIN_FILENO, 0, 0};
            while (::access(path.c_str(), F_OK) != 0) {
                // Input waiting to be read wakes the poll at once: it stays for a later step.
                const int ready = ::poll(&input, 1, 10);
                if (ready > 0 && (input.revents & POLLHUP)) break;
                if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else if (step.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
        } else if (step.contains("exit")) {
            return step["exit"].get<int>();
        } else if (step.contains("wait_eof")) {
            while (read_line()) {
            }
        }
    }
    return 0;
}
