/*
 * Runs the updater against a local HTTPS server and temporary install prefixes. A `Release` signs
 * and publishes an archive, a feed naming its URL and signature is put on the server, `check`
 * turns the feed into an offer, and `download_and_install` fetches, verifies and installs what was
 * offered. Feeds are replaced between cases, and the server looks them up afresh on each request.
 * Its request counts show what was refused before the archive was asked for, while listings and
 * program runs show which version is in use.
 */
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include <sodium.h>

#include "core/hash.h"
#include "support/https_server.h"
#include "support/release_fixture.h"
#include "support/temp_store.h"
#include "update/updater.h"

using namespace quorvane;
using namespace quorvane::update;
using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

// How the release server hands out one archive.
enum class Delivery { WithLength, Chunked, CutShort };

// A release server over HTTPS on loopback: feeds and archives by path, with a count of the
// requests each path received.
class ReleaseServer {
public:
    // The certificate and key files must exist before the server object is built from them, and
    // the handler is registered before `Running` takes the server. One pattern catches every GET
    // path; `answer` does the choosing.
    explicit ReleaseServer(const fs::path& dir) : tls_dir_(dir) {
        fs::create_directories(dir);
        write_self_signed(dir);
        server_ = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
        server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        running_ = std::make_unique<Running<httplib::SSLServer>>(*server_);
    }

    std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", running_->port, path); }
    fs::path ca_file() const { return tls_dir_ / "cert.pem"; }

    // Takes effect from the next request on and replaces the earlier answer for the path. The lock
    // is needed because `answer` runs on the server's threads.
    void feed(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        feeds_[path] = {status, std::move(body)};
    }
    void archive(const std::string& path, std::string bytes, Delivery how = Delivery::WithLength) {
        std::lock_guard lock(mutex_);
        archives_[path] = {std::move(bytes), how};
    }
    // Gives 0 for a path never asked for; the lookup then adds an entry, so the method is not
    // const.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so a request that ends in 404 counts as well.
        ++hits_[req.path];
        if (auto f = feeds_.find(req.path); f != feeds_.end()) {
            res.status = f->second.first;
            if (res.status != 204) res.set_content(f->second.second, "application/json");
            return;
        }
        auto a = archives_.find(req.path);
        if (a == archives_.end()) {
            res.status = 404;
            return;
        }
        // The providers below run after this function has returned and released the lock. They
        // share ownership of a copy, so replacing the archive in the map cannot pull the bytes
        // from under a transfer.
        auto bytes = std::make_shared<std::string>(a->second.first);
        // Sends at most 32 KiB per call and never past `stop`; the library asks again with the new
        // offset. An archive of 600 KiB thus takes at least 19 calls, 18 full ones and one of 24
        // KiB. `offset` must not exceed `stop`, as the subtraction is unsigned.
        const auto piece = [bytes](std::size_t offset, std::size_t want, httplib::DataSink& sink, std::size_t stop) {
            const std::size_t n = std::min<std::size_t>({want, 32 * 1024, stop - offset});
            sink.write(bytes->data() + offset, n);
        };
        switch (a->second.second) {
            case Delivery::WithLength:
                res.set_content_provider(bytes->size(), "application/gzip",
                                         [=](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                             piece(offset, want, sink, bytes->size());
                                             return true;
                                         });
                break;
            case Delivery::CutShort:
                // Announces the whole length, then the connection ends halfway.
                res.set_content_provider(bytes->size(), "application/gzip",
                                         [=](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                             // For an archive of 1000 bytes the client is promised
                                             // 1000 and gets bytes 0 to 499; at offset 500 the
                                             // false return ends the transfer.
                                             if (offset >= bytes->size() / 2) return false;
                                             piece(offset, want, sink, bytes->size() / 2);
                                             return true;
                                         });
                break;
            case Delivery::Chunked:
                res.set_chunked_content_provider("application/gzip", [=](std::size_t offset, httplib::DataSink& sink) {
                    // Without an announced length the end has to be signalled by `done`; returning
                    // true without it would have the library ask again.
                    if (offset >= bytes->size()) {
                        sink.done();
                        return true;
                    }
                    piece(offset, bytes->size(), sink, bytes->size());
                    return true;
                });
                break;
        }
    }

    fs::path tls_dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::unique_ptr<Running<httplib::SSLServer>> running_;
    std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> feeds_;
    std::map<std::string, std::pair<std::string, Delivery>> archives_;
    std::map<std::string, int> hits_;
};

// `notes` and `pub_date` are fixed, and the first test expects exactly these values. The only
// platform is linux-x86_64, matching the target in `Release::settings`.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
    return OrderedJson{{"version", version},
                       {"notes", "Faster capture."},
                       {"pub_date", "2026-05-01T10:00:00Z"},
                       {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

// `dir` comes first because the server and the key are created inside it by their initialisers,
// which run in declaration order.
struct Release {
    TempDir dir;
    ReleaseServer server{dir / "tls"};
    MinisignKey key = MinisignKey::generate(dir / "key");

    // Both endpoints are on the same server and are tried in this order. A test that sets no feed
    // for the second gets a 404 from it if it is asked.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoints = {server.url("/a/latest.json"), server.url("/b/latest.json")};
        s.pubkey = key.public_base64;
        s.current_version = "0.2.3";
        s.target = "linux-x86_64";
        s.ca_file = server.ca_file();
        return s;
    }
    // Publishes an archive of `bytes` under /archives/<name> and answers its signature.
    std::string publish(const std::string& name, const std::string& bytes, bool legacy = false,
                        Delivery how = Delivery::WithLength) {
        // The archive also stays on disk, so a test can sign the same file again with another key.
        const fs::path file = dir / name;
        write_file(file, bytes);
        server.archive("/archives/" + name, bytes, how);
        return key.sign(file, legacy);
    }
};

}  // namespace

TEST(Updater, ReadsTheFeedOfTheFirstEndpointThatHasOne) {
    Release release;
    const std::string url = release.server.url("/archives/q.tar.gz");
    const std::string newer = feed_json("0.3.0", url, "c2ln");
    const Json without_platforms = {{"name", "0.3.0"}, {"url", url}, {"signature", "c2ln"}};
    Json no_url = Json::parse(newer), no_signature = Json::parse(newer), no_target = Json::parse(newer);
    const std::string a = release.server.url("/a/latest.json"), b = release.server.url("/b/latest.json");
    // Expected text when no endpoint gave a feed: the reasons joined by semicolons and closed with
    // a full stop. The text is longer than the prefix once a reason is in, so the first one gets
    // no separator.
    const auto failed = [](std::initializer_list<std::string> why) {
        std::string text(kCheckFailedPrefix);
        for (const auto& w : why) text += (text.size() > kCheckFailedPrefix.size() ? "; " : "") + w;
        return text + ".";
    };
    const auto sent_no_feed = [](const std::string& u) { return u + " sent no valid release feed"; };
    const auto answered = [](const std::string& u, const char* status) { return u + " answered " + status; };
    no_url["platforms"]["linux-x86_64"].erase("url");
    no_signature["platforms"]["linux-x86_64"].erase("signature");
    no_target["platforms"] = {{"darwin-aarch64", {{"url", url}, {"signature", "c2ln"}}}};

    // The second endpoint often offers 0.3.0 although the first has a valid feed: an expected
    // `none` or missing-field error then shows that the first valid feed decides, even when
    // nothing can be installed from it. The oversized feed begins with 1048586 spaces, which JSON
    // allows, so only its size can be the reason for refusing it.
    struct Case {
        const char* id;
        std::pair<int, std::string> a, b;  // the two endpoints' answers
        std::string expected;              // the offered version, "none", or the failure text
    } cases[] = {
        {"204 is no update", {204, ""}, {200, newer}, "none"},
        {"the running version", {200, feed_json("0.2.3", url, "c2ln")}, {200, newer}, "none"},
        {"an older one", {200, feed_json("0.2.0", url, "c2ln")}, {200, newer}, "none"},
        {"a pre-release of the running one", {200, feed_json("0.2.3-rc.1", url, "c2ln")}, {200, newer}, "none"},
        {"newer", {200, newer}, {500, ""}, "0.3.0"},
        {"top-level url and `name`", {200, without_platforms.dump()}, {500, ""}, "0.3.0"},
        {"second endpoint after a failing first", {503, "down"}, {200, newer}, "0.3.0"},
        {"second endpoint after garbage", {200, "<html>"}, {200, newer}, "0.3.0"},
        {"neither is JSON", {200, "not json"}, {404, ""}, failed({sent_no_feed(a), answered(b, "404 Not Found")})},
        {"no version that parses", {200, feed_json("banana", url, "c2ln")}, {404, ""},
         failed({sent_no_feed(a), answered(b, "404 Not Found")})},
        {"a feed over 1 MiB", {200, std::string(1024 * 1024 + 10, ' ') + newer}, {503, ""},
         failed({a + " sent a reply larger than a release feed can be", answered(b, "503 Service Unavailable")})},
        {"no entry for this machine", {200, no_target.dump()}, {200, newer}, platform_not_found("linux-x86_64")},
        {"no url", {200, no_url.dump()}, {200, newer}, std::string(kNoUrl)},
        {"no signature", {200, no_signature.dump()}, {200, newer}, std::string(kNoSignature)},
        {"an http download", {200, feed_json("0.3.0", "http://127.0.0.1/q.tar.gz", "c2ln")}, {200, newer},
         std::string(kInsecureUrl)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        release.server.feed("/a/latest.json", c.a.first, c.a.second);
        release.server.feed("/b/latest.json", c.b.first, c.b.second);
        auto offer = Updater(release.settings()).check();
        // Three outcomes share one expected string: an error gives its message, an empty offer
        // stands for `none`, and an offer gives its version.
        if (!offer.ok()) {
            EXPECT_EQ(offer.error().message(), c.expected);
        } else if (!*offer) {
            EXPECT_EQ("none", c.expected);
        } else {
            EXPECT_EQ((*offer)->version.text(), c.expected);
            EXPECT_EQ((*offer)->current.text(), "0.2.3");
            EXPECT_EQ((*offer)->url, url);
            EXPECT_EQ((*offer)->signature, "c2ln");
        }
    }

    // Nothing listening: the failure names the endpoint and how the connection failed.
    UpdaterSettings refused = release.settings();
    refused.endpoints = {"https://127.0.0.1:9/latest.json"};
    const auto nobody = Updater(refused).check();
    ASSERT_FALSE(nobody.ok());
    EXPECT_TRUE(nobody.error().message().starts_with(
        "Could not check for updates: https://127.0.0.1:9/latest.json could not be reached (error connecting: "))
        << nobody.error().message();

    auto full = Updater(release.settings());
    // The loop leaves a feed with an http download behind on this path, so it is replaced before
    // asking. `notes` and `pub_date` are looked at only here.
    release.server.feed("/a/latest.json", 200, newer);
    const auto offer = *full.check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->notes, "Faster capture.");
    EXPECT_EQ(offer->pub_date, "2026-05-01T10:00:00Z");
}

TEST(Updater, NeedsHttpsEndpointsBeforeAnythingIsAsked) {
    Release release;
    auto settings = release.settings();
    settings.endpoints = {};
    EXPECT_EQ(Updater(settings).check().error().message(), kNoEndpoints);
    // One plain http address spoils the whole list, even behind an https endpoint. The count of 0
    // shows that the list is checked before the first request and not as each endpoint's turn
    // comes.
    settings.endpoints = {release.server.url("/a/latest.json"), "http://127.0.0.1:9/latest.json"};
    EXPECT_EQ(Updater(settings).check().error().message(), kInsecureUrl);
    EXPECT_EQ(release.server.requests("/a/latest.json"), 0);
    // The target is split at the hyphen into `linux` and `x86_64`, whose underscore stays.
    EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "0.2.3", "linux-x86_64"),
              "https://h/linux/x86_64/0.2.3/tarball");
}

TEST(Updater, DownloadsVerifiesAndInstallsANewerVersionBesideTheRunningOne) {
    struct Case {
        const char* id;
        bool legacy;
        Delivery how;
    } cases[] = {
        {"prehashed signature, announced length", false, Delivery::WithLength},
        {"legacy signature, chunked reply", true, Delivery::Chunked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh server and prefix for each case, because 0.3.0 would be installed and in use
        // after the first.
        Release release;
        TempDir prefix;
        const InstallLayout layout{prefix.path()};
        ASSERT_TRUE(install_version_tree(layout, "0.2.3").ok());
        // Large enough for several progress steps.
        auto tree = version_tree("0.3.0");
        // Random bytes do not compress, so the archive stays at 600 KiB or more and arrives in
        // many pieces.
        tree.push_back({"share/quorvane/payload.bin", TarEntry::Kind::File, random_bytes(600 * 1024).value()});
        const std::string tarball = make_tarball(tree);
        const std::string signature = release.publish("q.tar.gz", tarball, c.legacy, c.how);
        release.server.feed("/a/latest.json", 200, feed_json("0.3.0", release.server.url("/archives/q.tar.gz"), signature));

        const Updater updater(release.settings());
        const auto offer = updater.check();
        ASSERT_TRUE(offer.ok() && *offer) << (offer.ok() ? "no update" : offer.error().message());
        std::vector<DownloadProgress> events;
        const auto exe = updater.download_and_install(**offer, layout, [&](const DownloadProgress& p) { events.push_back(p); });
        ASSERT_TRUE(exe.ok()) << exe.error().full();

        EXPECT_EQ(*exe, layout.versions_dir() / "0.3.0/bin/quorvane");
        EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.3.0\n");
        EXPECT_EQ(run_program(layout.versions_dir() / "0.2.3/bin/quorvane"), "0.2.3\n");
        EXPECT_EQ(fs::read_symlink(layout.versions_dir() / "current"), "0.3.0");
        EXPECT_EQ(listing(layout.versions_dir()), (std::vector<std::string>{"0.2.3", "0.3.0", "current"}));

        ASSERT_GE(events.size(), 3u);
        // A chunked reply announces no length, so `Started` must report none rather than 0.
        const std::optional<std::uint64_t> length =
            c.how == Delivery::WithLength ? std::optional<std::uint64_t>(tarball.size()) : std::nullopt;
        EXPECT_EQ(events.front().event, DownloadProgress::Event::Started);
        EXPECT_EQ(events.front().content_length, length);
        EXPECT_EQ(events.back().event, DownloadProgress::Event::Finished);
        std::uint64_t received = 0;
        // Skips `Started` and `Finished`. Each chunk length is the size of one piece, not a
        // running total, so their sum has to equal the archive's size.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].event, DownloadProgress::Event::Progress);
            received += events[i].chunk_length;
        }
        EXPECT_EQ(received, tarball.size());
        EXPECT_GT(events.size(), 4u);
    }
}

TEST(Updater, RefusesEveryBadDownloadAndKeepsTheRunningVersion) {
    Release release;
    const auto other_key = MinisignKey::generate(release.dir / "other");
    const std::string tarball = make_tarball(version_tree("0.3.0"));
    const std::string good = release.publish("good.tar.gz", tarball);
    write_file(release.dir / "else", "other bytes");
    // The right key over the wrong bytes; `by_other_key` below is the reverse. Each leaves one
    // thing wrong, so it is clear which check refuses.
    const std::string over_other_bytes = release.key.sign(release.dir / "else");
    const std::string by_other_key = other_key.sign(release.dir / "good.tar.gz");
    // The trusted comment line of the signature file, changed after signing.
    std::string file;
    {
        auto decoded = std::string(good.size(), '\0');
        std::size_t len = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), good.data(), good.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
        decoded.resize(len);
        // Both texts are 24 characters long and differ in one, so the layout of the signature file
        // stays intact. If the text were not found, `replace` would throw.
        file = decoded.replace(decoded.find("trusted comment: release"), 24, "trusted comment: re1ease");
    }
    const std::string altered_comment = base64_encode(file);
    release.server.archive("/archives/cut.tar.gz", tarball, Delivery::CutShort);
    // The zeros alone, 200 KiB, exceed the 128 KiB cap set below. With an announced length the
    // size is known from the headers; the chunked one can be caught only by counting what arrives.
    release.server.archive("/archives/big.tar.gz", tarball + std::string(200 * 1024, '\0'));
    release.server.archive("/archives/big-chunked.tar.gz", tarball + std::string(200 * 1024, '\0'), Delivery::Chunked);

    struct Case {
        const char* id;
        std::string archive;
        std::string signature;
        // Compared as a beginning, since some messages go on with details. It is empty for
        // `another key`, which the loop compares separately.
        std::string message;
        // How often the archive itself is asked for. 0 means the signature was refused from the
        // feed alone, before any download.
        int archive_requests = 1;
    } cases[] = {
        {"signed other bytes", "good.tar.gz", over_other_bytes, "The update's signature does not match the downloaded archive."},
        {"another key", "good.tar.gz", by_other_key, "", 0},
        {"altered trusted comment", "good.tar.gz", altered_comment,
         "The trusted comment of the update's signature has been altered."},
        {"not a signature", "good.tar.gz", "bm90IGEgc2lnbmF0dXJl", "The update's signature is not a valid minisign signature.",
         0},
        {"cut short", "cut.tar.gz", good, "The update download did not complete: "},
        {"over the cap, announced", "big.tar.gz", good, "The update is larger than the 128 KiB an update may be."},
        {"over the cap, chunked", "big-chunked.tar.gz", good, "The update is larger than the 128 KiB an update may be."},
        {"not found", "missing.tar.gz", good, "The update download failed: the server answered HTTP 404."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir prefix;
        const InstallLayout layout{prefix.path()};
        ASSERT_TRUE(install_version_tree(layout, "0.2.3").ok());
        const std::string path = "/archives/" + c.archive;
        release.server.feed("/a/latest.json", 200, feed_json("0.3.0", release.server.url(path), c.signature));
        auto settings = release.settings();
        settings.max_download_bytes = 128 * 1024;
        // Keeps the cap out of the other cases: the unpadded archive has to fit below 131072
        // bytes.
        ASSERT_LT(tarball.size(), settings.max_download_bytes);
        const Updater updater(settings);
        const auto offer = *updater.check();
        ASSERT_TRUE(offer);
        // The cases share one server and several use good.tar.gz, so only the increase from here
        // on belongs to this case.
        const int before = release.server.requests(path);
        const auto result = updater.download_and_install(*offer, layout, nullptr);
        ASSERT_FALSE(result.ok());
        if (std::string(c.id) == "another key")
            EXPECT_TRUE(result.error().message().starts_with("The update is signed with key ")) << result.error().message();
        else
            EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
        EXPECT_EQ(release.server.requests(path) - before, c.archive_requests);
        EXPECT_EQ(listing(layout.versions_dir()), (std::vector<std::string>{"0.2.3", "current"}));
        EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.2.3\n");
    }
}

TEST(Updater, RefusesAPrefixItCannotWriteBeforeDownloading) {
    Release release;
    TempDir prefix;
    // Lets the other user pass through the prefix, so that the refusal comes from the versions
    // directory.
    fs::permissions(prefix.path(), static_cast<fs::perms>(0755));
    const InstallLayout layout{prefix.path()};
    ASSERT_TRUE(install_version_tree(layout, "0.2.3").ok());
    const std::string signature = release.publish("q.tar.gz", make_tarball(version_tree("0.3.0")));
    release.server.feed("/a/latest.json", 200, feed_json("0.3.0", release.server.url("/archives/q.tar.gz"), signature));
    const Updater updater(release.settings());
    const auto offer = *updater.check();
    ASSERT_TRUE(offer);
    make_read_only(layout.versions_dir());

    const std::string message = as_another_user([&] {
        auto result = updater.download_and_install(*offer, layout, nullptr);
        return result.ok() ? std::string("installed") : result.error().message();
    });
    // Without write permission on the directory an ordinary user could not remove its entries
    // again.
    fs::permissions(layout.versions_dir(), static_cast<fs::perms>(0755));
    EXPECT_EQ(message, fmt::format("Updates cannot be installed into {}: the directory is not writable by this user.",
                                   layout.versions_dir().string()));
    // Nothing was fetched, so the writability check comes ahead of the download.
    EXPECT_EQ(release.server.requests("/archives/q.tar.gz"), 0);
    EXPECT_EQ(run_program(prefix / "bin/quorvane"), "0.2.3\n");
}
