/*
 * Installs the Codex CLI through a shell script, finds the native executable in that install and
 * runs it against a mock model server under node. OfflineCodex::start needs this order: the
 * binary, then the mock, then a fresh home whose config.toml names the port the mock reported.
 * exec then starts the binary with an environment pointing at that home and turns its output lines
 * into JSON events. codex_login_status uses the same binary with a throwaway home of its own.
 */
#include "support/codex_cli.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include "build_paths.h"
#include "support/scoped_env.h"

namespace quorvane::testing {
namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::LineReader;
using platform::SpawnOptions;

namespace {

// Scripts are found from here, so the working directory of a test does not matter.
// QUORVANE_TESTS_DIR must not end in a slash, as parent_path would then strip only the slash.
const fs::path kSourceDir = fs::path(QUORVANE_TESTS_DIR).parent_path();

// Only the end is trimmed, so a printed path loses its line feed but keeps any leading blanks.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

fs::path build_dir() {
    std::error_code ec;
    // The link names the running executable whatever the working directory is; when it cannot be
    // read, the working directory is the fallback.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

Result<fs::path> cached_codex_cli() {
    // One install per test process at most; the script itself serialises parallel processes.
    static std::mutex mutex;
    // The outer optional tells "not tried yet" from "tried". A failed install is kept as well, so
    // later callers get the same error at once instead of starting the script again. The lock is
    // held during the install, which makes a second thread wait for that answer.
    static std::optional<Result<fs::path>> cached;
    std::lock_guard lock(mutex);
    if (cached) return *cached;
    SpawnOptions install;
    // The script's whole standard output, less trailing blanks, becomes the launcher path, so it
    // must print nothing else there. Its standard error goes into the failure message.
    install.argv = {"/bin/bash", (kSourceDir / "scripts" / "codex-cli.sh").string(), build_dir().string()};
    auto run = platform::run_captured(install);
    if (!run)
        cached = Result<fs::path>(run.error().context("the Codex CLI install script could not be run"));
    else if (!run->status.success())
        cached = Result<fs::path>(Error::format("the Codex CLI could not be installed ({}): {}",
                                                run->status.describe(), trim(run->err)));
    else
        cached = Result<fs::path>(fs::path(trim(run->out)));
    return *cached;
}

Result<fs::path> cached_codex_native_binary() {
    auto launcher = TRY(cached_codex_cli());
    // .../codex-cli/node_modules/.bin/codex -> .../codex-cli/node_modules/@openai/codex-linux-x64/...
    const auto modules = launcher.parent_path().parent_path();
    // The package is fixed to x86-64 Linux, so an install that holds only another platform's
    // package ends in the error below.
    const auto native =
        modules / "@openai" / "codex-linux-x64" / "vendor" / "x86_64-unknown-linux-musl" / "bin" / "codex";
    std::error_code ec;
    if (!fs::exists(native, ec)) return Error::format("no native Codex binary at {}", native.string());
    return native;
}

Result<std::unique_ptr<MockModel>> MockModel::start() {
    SpawnOptions mock;
    mock.argv = {"node", (kSourceDir / "tests" / "support" / "mock-model.mjs").string(), "0"};
    mock.pipe_stdin = true;  // the mock stops when this end closes
    mock.pipe_stderr = false;
    auto child = ChildProcess::spawn(mock);
    if (!child) return child.error().context("node could not start the mock model");
    LineReader reader(child->stdout_fd(), 4096);
    std::string line;
    // rfind with position 0 is a prefix test. For "listening 43121" the prefix is 10 characters
    // long, so the number is read from offset 10.
    if (reader.next(line, std::chrono::seconds(20)) != LineReader::Outcome::Line || line.rfind("listening ", 0) != 0)
        return Error("the mock model did not report its port");
    const int port = std::atoi(line.c_str() + 10);
    // The constructor is private, which rules out make_unique here.
    return std::unique_ptr<MockModel>(new MockModel(std::move(*child), port));
}

std::string MockModel::base_url() const { return fmt::format("http://127.0.0.1:{}/v1", port_); }

std::vector<Json> MockModel::requests() {
    LineReader reader(process_.stdout_fd(), 1 << 20);
    std::string line;
    // Reading stops once 50 ms pass without a line. What was read is added to requests_, so a call
    // returns the earlier requests too; a request still in progress can be absent. Lines that are
    // not JSON are dropped.
    while (reader.next(line, std::chrono::milliseconds(50)) == LineReader::Outcome::Line) {
        auto parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) requests_.push_back(std::move(parsed));
    }
    return requests_;
}

Result<std::unique_ptr<OfflineCodex>> OfflineCodex::start() {
    // Made first so that an early return below runs the destructor; home_ is still empty until
    // mkdtemp succeeds, and then nothing is removed.
    std::unique_ptr<OfflineCodex> codex(new OfflineCodex());
    codex->binary_ = TRY(cached_codex_native_binary());
    codex->model_ = TRY(MockModel::start());

    const auto root = build_dir() / "test-codex-homes";
    std::error_code ec;
    fs::create_directories(root, ec);
    // mkdtemp replaces the six X characters in place, so the string holds the new folder's path
    // afterwards.
    std::string pattern = (root / "home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return os_error("mkdtemp", errno);
    codex->home_ = pattern;
    fs::create_directories(codex->user_home(), ec);
    std::ofstream config(codex->home_ / "config.toml");
    config << "model_provider = \"mock\"\n"
              "model = \"gpt-5\"\n"
              "approval_policy = \"never\"\n"
              "sandbox_mode = \"danger-full-access\"\n"
              "check_for_update_on_startup = false\n"
              "[analytics]\nenabled = false\n"
              "[model_providers.mock]\n"
              "name = \"mock\"\n"
           << "base_url = \"" << codex->model_->base_url() << "\"\n"
           << "wire_api = \"responses\"\n";
    if (!config) return Error("failed to write the offline Codex config");
    return codex;
}

OfflineCodex::~OfflineCodex() {
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing out of a destructor. The mock
    // is a member, so it is still alive while the folder goes.
    if (!home_.empty()) fs::remove_all(home_, ec);
}

fs::path OfflineCodex::managed_home_launcher() const {
    const fs::path launcher = home_ / "codex-wrapper.sh";
    // CODEX_HOME is expanded when the script runs, while this home's paths are fixed when it is
    // written. exec replaces the shell, so signals and the exit status belong to the CLI itself.
    std::ofstream(launcher) << "#!/bin/sh\n"
                            << "export HOME='" << user_home().string() << "'\n"
                            << "[ -f \"$CODEX_HOME/config.toml\" ] || cp '" << (home_ / "config.toml").string()
                            << "' \"$CODEX_HOME/config.toml\"\n"
                            << "exec '" << binary_.string() << "' \"$@\"\n";
    fs::permissions(launcher, fs::perms::owner_all);
    return launcher;
}

std::vector<std::pair<std::string, std::string>> OfflineCodex::env() const {
    return {{"CODEX_HOME", home_.string()}};
}

Result<OfflineCodex::ExecRun> OfflineCodex::exec(const std::string& prompt, const fs::path& cwd) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Dropped here because both are added below; otherwise the child would get two entries
        // with one name.
        if (entry.rfind("CODEX_HOME=", 0) == 0 || entry.rfind("HOME=", 0) == 0) continue;
        environment.push_back(entry);
    }
    for (const auto& [name, value] : env()) environment.push_back(name + "=" + value);
    environment.push_back("HOME=" + user_home().string());
    SpawnOptions exec;
    exec.argv = {binary_.string(), "exec", "--json", "--skip-git-repo-check", prompt};
    exec.cwd = cwd;
    exec.env = environment;
    auto run = TRY(platform::run_captured(exec));
    ExecRun out{run.status, {}, std::move(run.err)};
    std::size_t start = 0;
    // The last line may lack a line feed: for "{}\n{}" the second search finds nothing, end
    // becomes 5, and start becomes 6, which ends the loop. Lines that do not parse are skipped. A
    // failing exit is reported in status, not as an error.
    while (start < run.out.size()) {
        auto end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        auto parsed = Json::parse(run.out.substr(start, end - start), nullptr, false);
        if (!parsed.is_discarded()) out.events.push_back(std::move(parsed));
        start = end + 1;
    }
    return out;
}

CodexLoginStatus codex_login_status(const std::filesystem::path& auth_file) {
    CodexLoginStatus status;
    auto binary = cached_codex_native_binary();
    if (!binary) {
        status.unavailable = binary.error().full();
        return status;
    }
    const std::filesystem::path root = build_dir() / "test-codex-homes";
    std::filesystem::create_directories(root);
    std::string pattern = (root / "login-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        status.output = "no Codex home could be made under " + root.string();
        return status;
    }
    const std::filesystem::path home = pattern;
    // The CLI works on a copy, so the caller's login file stays as it was. This overload throws
    // when the file cannot be copied.
    std::filesystem::copy_file(auth_file, home / "auth.json");
    // The lambda ends the ScopedEnv's life with the run, before the home it names is removed.
    auto run = [&] {
        ScopedEnv env("CODEX_HOME", home.c_str());
        return platform::run_captured(platform::SpawnOptions::command({binary->string(), "login", "status"}),
                                      {std::chrono::seconds(60), 1 << 20});
    }();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!run) {
        status.output = run.error().full();
        return status;
    }
    status.success = run->status.success();
    status.output = run->out + run->err;
    if (!status.success) status.output = run->status.describe() + "\n" + status.output;
    return status;
}

}  // namespace quorvane::testing
