// Verify and install one update of about 150 MB from a loopback HTTPS release server: the time
// from the start of the download to `current` naming the new version, and the resident memory
// the updater needed for it (the peak is reset just before, so the server's side and the set-up
// do not count).
//   update_install_bench [MB]   (the tarball's size, default 150)
#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/hash.h"
#include "core/json.h"
#include "support/https_server.h"
#include "support/release_fixture.h"
#include "update/updater.h"
#include "table_row.h"

using namespace quorvane;
using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

// Builds a release tarball, serves it over loopback HTTPS and times an updater fetching and
// installing it. One server and one tarball serve both passes of the loop in main, the first with
// a prehashed signature and the second with a legacy one. Each pass rewrites the shared feed text,
// lays out version 0.2.3 in a new directory, asks the updater for its offer and hands that offer
// to the install. Memory figures come from the process's own entries under /proc, so that part
// needs Linux.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable buffer of a local string.
        path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const char* name) const { return path / name; }
};

// Finds the line that starts with the field's name and reads the number after it: "VmRSS:   51200
// kB" gives 51200, as stol skips the blanks and stops at the unit. The result is -1 when no line
// matches.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// The layout one release holds, written straight to a gzip tarball on disk: the entry point, one
// file of script text and incompressible shipped files, so the tarball itself has about the size
// asked for.
void write_release(const fs::path& tarball, std::size_t megabytes) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    // The lowest level keeps packing quick; random parts would hardly shrink at a higher one.
    archive_write_set_filter_option(a, "gzip", "compression-level", "1");
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, tarball.c_str());
    const auto add = [&](const std::string& name, const std::string& data, int mode) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, mode);
        // The header is written ahead of the data and carries the size, so it must be set first.
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    };
    add("bin/quorvane", "#!/bin/sh\necho 9.0.0\n", 0755);
    std::string text;
    while (text.size() < 4 * 1024 * 1024) text += "export function step(n) { return n + 1 } // shipped script text\n";
    add("share/quorvane/scripts/bridge.mjs", text, 0644);
    // Rounds up to whole parts of 4 MiB: for 150 MB, 154,194,303 / 4,194,304 gives 36 parts, or
    // 150,994,944 bytes.
    for (std::size_t i = 0; i < (megabytes * 1000 * 1000 + (4 << 20) - 1) / (4 << 20); ++i)
        add(fmt::format("share/quorvane/part-{:03}", i), random_bytes(4 * 1024 * 1024).value(), 0644);
    // Closing writes out the end of the archive, so main may take the file's size after this.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 150;
    // Declared before the server, so it is destroyed after it and the served files outlast it.
    ScratchDir dir;
    fs::create_directories(dir / "tls");
    write_self_signed(dir / "tls");
    const auto key = MinisignKey::generate(dir / "key");
    const fs::path tarball = dir / "release.tar.gz";
    write_release(tarball, megabytes);
    const auto size = fs::file_size(tarball);

    httplib::SSLServer server((dir / "tls/cert.pem").c_str(), (dir / "tls/key.pem").c_str());
    server.Get("/release.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        // The provider runs after this handler has returned, so the lambda shares ownership of the
        // stream.
        auto in = std::make_shared<std::ifstream>(tarball, std::ios::binary);
        res.set_content_provider(size, "application/gzip", [in](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            // Each call sends at most 64 KiB from the offset it is given, and httplib asks again
            // from the new offset until `size` bytes are out.
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buffer, sizeof buffer);
            sink.write(buffer, static_cast<std::size_t>(in->gcount()));
            return true;
        });
    });
    std::string feed;
    server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(feed, "application/json"); });
    const Running running(server);
    const std::string base = fmt::format("https://127.0.0.1:{}", running.port);

    std::printf("release: %.1f MB gzip tarball\n", double(size) / 1e6);
    for (const bool legacy : {false, true}) {
        // The handler holds `feed` by reference, so this must be set before check() fetches it.
        feed = OrderedJson{{"version", "9.0.0"},
                           {"url", base + "/release.tar.gz"},
                           {"signature", key.sign(tarball, legacy)}}
                   .dump();
        // A new prefix per pass makes the second install start from 0.2.3 again, not from the
        // result of the first.
        ScratchDir prefix;
        const update::InstallLayout layout{prefix.path};
        if (!install_version_tree(layout, "0.2.3").ok()) return 1;
        update::UpdaterSettings settings;
        settings.endpoints = {base + "/latest.json"};
        settings.pubkey = key.public_base64;
        settings.current_version = "0.2.3";
        settings.ca_file = dir / "tls/cert.pem";
        const update::Updater updater(settings);
        const auto offer = updater.check();
        // An answer without an offer ends the run too, since there would be nothing to install.
        if (!offer.ok() || !*offer) return 1;

        const long rss_before = status_kib("VmRSS:");
        // The temporary stream closes at the end of this statement, so the write has reached the
        // kernel before the clock starts.
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current RSS
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t events = 0;
        const auto result = updater.download_and_install(**offer, layout, [&](const update::DownloadProgress&) { ++events; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok()) {
            std::fprintf(stderr, "install failed: %s\n", result.error().full().c_str());
            return 1;
        }
        std::printf("%s signature: download, verify and install %.2f s (%.0f MB/s), %llu progress events; "
                    "RSS %ld KiB before, peak %ld KiB during\n",
                    legacy ? "legacy" : "prehashed", seconds, double(size) / 1e6 / seconds,
                    static_cast<unsigned long long>(events), rss_before, status_kib("VmHWM:"));
        // The peak less the starting RSS, turned from KiB to MiB: 61,440 KiB more shows as 60.
        bench::table_row(fmt::format("Verify and install a {:.0f} MB update, {} signature", double(size) / 1e6,
                                     legacy ? "legacy" : "prehashed"),
                         fmt::format("{:.2f} s, peak RSS {:.0f} MB above the start", seconds,
                                     (status_kib("VmHWM:") - rss_before) / 1024.0));
    }
    return 0;
}
