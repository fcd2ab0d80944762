// A loopback stand-in for the editor extension (cpp-httplib): it answers GET /v1/status and POST
// /v1/codex/resume with whatever the test sets, and keeps every request it received. Beside it, the
// connection files the extension writes, under a temporary XDG_CONFIG_HOME.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "core/json.h"
#include "support/https_server.h"

namespace quorvane::testing {

class FakeEditorBridge {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string authorization;
        std::string content_type;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
    };

    FakeEditorBridge() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res, const Reply& (FakeEditorBridge::*pick)() const) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                                 req.get_header_value("Content-Type"), req.body});
                reply = (this->*pick)();
            }
            if (req.path == "/v1/codex/resume" && on_resume_) on_resume_();
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        };
        server_.Get("/v1/status", [=](const httplib::Request& q, httplib::Response& r) { handle(q, r, &FakeEditorBridge::status_reply); });
        server_.Post("/v1/codex/resume",
                     [=](const httplib::Request& q, httplib::Response& r) { handle(q, r, &FakeEditorBridge::resume_reply); });
        running_.emplace(server_);
    }
    FakeEditorBridge(const FakeEditorBridge&) = delete;
    FakeEditorBridge& operator=(const FakeEditorBridge&) = delete;

    int port() const { return running_->port; }
    void set_status(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = {status, std::move(body)};
    }
    void set_resume(int status, std::string body) {
        std::lock_guard lock(mutex_);
        resume_ = {status, std::move(body)};
    }
    // Runs inside each resume request, before it is answered (set it before the first request).
    void on_resume(std::function<void()> hook) { on_resume_ = std::move(hook); }
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> resumes() const {
        std::vector<Seen> out;
        for (auto& r : requests())
            if (r.path == "/v1/codex/resume") out.push_back(r);
        return out;
    }

    // A status reply with these terminals (JSON objects as the extension writes them).
    static std::string status_body(const std::vector<OrderedJson>& terminals, bool ok = true) {
        OrderedJson body = {{"ok", ok}, {"serverStarted", true}, {"connectionFilePath", "/tmp/connection.json"}};
        body["trackedTerminals"] = terminals;
        return body.dump();
    }
    static OrderedJson terminal(std::string id, std::optional<std::string> session, std::string state = "running",
                                std::optional<std::int64_t> command_at = std::nullopt,
                                std::optional<std::string> folder = std::nullopt, bool disposed = false) {
        OrderedJson t = {{"terminalId", id}, {"terminalName", "zsh " + id}};
        t["workspaceFolder"] = folder ? OrderedJson(*folder) : OrderedJson(nullptr);
        t["lastKnownCwd"] = nullptr;
        t["lastSeenCodexCommandAt"] = command_at ? OrderedJson(*command_at) : OrderedJson(nullptr);
        t["lastSeenCodexSessionId"] = session ? OrderedJson(*session) : OrderedJson(nullptr);
        t["shellIntegrationReady"] = true;
        t["state"] = state;
        t["isDisposed"] = disposed;
        return t;
    }

private:
    const Reply& status_reply() const { return status_; }
    const Reply& resume_reply() const { return resume_; }

    httplib::Server server_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    Reply status_{200, status_body({})};
    std::function<void()> on_resume_;
    Reply resume_{200, R"({"ok":true,"code":null,"action":"resumed","message":null})"};
    // Last, so it stops the server before anything its handlers use is gone.
    std::optional<Running<httplib::Server>> running_;
};

// The connection file of one editor and extension id under `config_home`, private to the user, its
// modification time set to `mtime_seconds` (with `mtime_millis` of a fraction) when given.
inline std::filesystem::path write_connection_file(const std::filesystem::path& config_home, const std::string& editor,
                                                   const std::string& content,
                                                   const std::string& extension = "quorvane.vscode-rozor-ovivov",
                                                   std::optional<long> mtime_seconds = std::nullopt, long mtime_millis = 0) {
    const auto dir = config_home / editor / "User" / "globalStorage" / extension;
    std::filesystem::create_directories(dir);
    const auto path = dir / "connection.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), 0600);
    if (mtime_seconds) {
        const timespec times[2] = {{*mtime_seconds, mtime_millis * 1'000'000}, {*mtime_seconds, mtime_millis * 1'000'000}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return path;
}

inline std::string connection_json(int port, const std::string& token) {
    return fmt::format(R"({{"port":{},"token":"{}","version":1}})", port, token);
}

}  // namespace quorvane::testing
