// Opening on a Linux desktop: editors' desktop entries through gtk-launch, the login shell from
// $SHELL or the password entry, and the file manager over its freedesktop D-Bus interface, with
// xdg-open of the parent folder where no file manager answers. The bus connection is a private
// one per call: the process-wide session bus of GIO would end this process when the bus goes.
#include "platform/opener.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"

namespace quorvane::platform {
namespace {

constexpr std::array<std::string_view, 5> kPosixShells = {"sh", "dash", "bash", "zsh", "ksh"};

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string password_entry_shell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
        return {};
    return found->pw_shell;
}

// Cancels the GIO calls of one reveal once its time is up, whichever step they are at.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), end_(std::chrono::steady_clock::now() + limit) {
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!done_changed_.wait_until(lock, end_, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    int remaining_ms() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 1));
    }

private:
    GCancellable* cancellable_;
    std::chrono::steady_clock::time_point end_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

// Whether a file manager took the request; why not goes to the log only, since the fallback
// still shows the folder.
bool show_over_session_bus(const std::string& path, std::chrono::milliseconds limit) {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return false;
    Deadline deadline(limit);
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    if (!address) {
        log::info("opener", fmt::format("no session bus: {}", error->message));
        return false;
    }
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.cancellable(), &error);
    if (!bus) {
        log::info("opener", fmt::format("session bus unreachable: {}", error->message));
        return false;
    }
    const gchar* uris[] = {uri, nullptr};
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, deadline.remaining_ms(),
        deadline.cancellable(), &error);
    if (!reply) log::info("opener", fmt::format("no file manager over the session bus: {}", error->message));
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    return reply != nullptr;
}

// The folder holding `path`; the root is its own.
std::string parent_folder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace

std::vector<std::string> desktop_entry_command(std::string_view desktop_id, const std::string& path) {
    return {"gtk-launch", std::string(desktop_id), path};
}

std::vector<std::string> login_shell_command(const std::string& command) {
    const char* env = std::getenv("SHELL");
    std::string shell = env && *env ? std::string(env) : password_entry_shell();
    const auto name = base_name(shell);
    if (std::find(kPosixShells.begin(), kPosixShells.end(), name) == kPosixShells.end()) shell = "/bin/sh";
    return {shell, "-lc", command};
}

Status reveal_in_file_manager(const std::string& path, std::chrono::milliseconds limit) {
    if (show_over_session_bus(path, limit)) return ok_status();
    auto run = run_launcher({"xdg-open", parent_folder(path)});
    if (!run) return std::move(run).error().context(fmt::format("failed to reveal {}", path));
    if (!run->status.success()) return Error::format("failed to reveal {}: {}", path, utf8_lossy(run->err));
    return ok_status();
}

}  // namespace quorvane::platform
