// The shell's updater facility: `updater.check` and `updater.downloadAndInstall`, run on the
// blocking pool so the window keeps painting while a feed is read or an archive downloads. A check
// hands the page a handle (`rid`) for the offer it found; the install names it back. Progress goes
// to the page as "updater-download-progress" events, in order, before the call's answer.
#include <map>
#include <mutex>

#include "commands/blocking_pool.h"
#include "core/log.h"
#include "models/event_names.h"
#include "platform/resources.h"
#include "shell/page_bridge.h"
#include "shell/linux/shell.h"
#include "update/updater.h"

namespace quorvane::shell {
namespace fs = std::filesystem;

struct UpdaterSession {
    explicit UpdaterSession(update::UpdaterSettings settings) : updater(std::move(settings)) {}
    const update::Updater updater;
    std::mutex mutex;
    std::map<std::int64_t, update::Offer> offers;
    std::int64_t next_rid = 1;
    bool installing = false;
};

namespace {

std::optional<std::int64_t> rid_of(const commands::InvocationArgs& args) {
    if (args.is_bytes() || !args.value().is_object()) return std::nullopt;
    const auto it = args.value().find("rid");
    if (it == args.value().end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

void Shell::call_updater(const std::string& name, const commands::InvocationArgs& args, std::shared_ptr<PageReply> reply) {
    // Without endpoints or a public key no check can run: the answer says so, apart from the null
    // of a check that found nothing, so the page does not report it as "up to date".
    if (!context_.updater.configured()) {
        if (name == "updater.check") return reply->answer(commands::success_answer(updater_no_source_json()));
        return reply->answer(commands::text_rejection("No update is available."));
    }
    if (!updater_) {
        update::UpdaterSettings settings;
        settings.endpoints = context_.updater.endpoints;
        settings.pubkey = context_.updater.pubkey;
        settings.current_version = context_.identity.version;
        updater_ = std::make_shared<UpdaterSession>(std::move(settings));
    }
    std::shared_ptr<UpdaterSession> session = updater_;

    if (name == "updater.check") {
        commands::BlockingPool::global().submit([session, reply] {
            auto offer = session->updater.check();
            if (!offer.ok()) {
                log::error("update", offer.error().full());
                return reply->answer(commands::text_rejection(offer.error().message()));
            }
            if (!*offer) return reply->answer(commands::success_answer(nullptr));
            std::int64_t rid = 0;
            {
                std::lock_guard lock(session->mutex);
                rid = session->next_rid++;
                session->offers.emplace(rid, **offer);
            }
            reply->answer(commands::success_answer(updater_offer_json(rid, **offer)));
        });
        return;
    }

    // updater.downloadAndInstall
    std::optional<update::Offer> offer;
    {
        std::lock_guard lock(session->mutex);
        if (const auto rid = rid_of(args))
            if (auto it = session->offers.find(*rid); it != session->offers.end()) offer = it->second;
        if (!offer) return reply->answer(commands::text_rejection("No update is available."));
        if (session->installing) return reply->answer(commands::text_rejection("An update is already being installed."));
        session->installing = true;
    }
    commands::BlockingPool::global().submit([this, session, reply, offer = std::move(*offer)] {
        const auto exe = executable_path();
        auto installed = exe ? update::layout_of_executable(*exe)
                             : Result<update::InstallLayout>(Error("The running executable could not be found."));
        Result<fs::path> result = installed.ok() ? session->updater.download_and_install(
                                                       offer, *installed,
                                                       [this](const update::DownloadProgress& p) {
                                                           emit(events::kUpdaterDownloadProgress,
                                                                compact_json(updater_progress_json(p)));
                                                       })
                                                 : Result<fs::path>(std::move(installed).error());
        {
            std::lock_guard lock(session->mutex);
            session->installing = false;
        }
        if (!result.ok()) {
            log::error("update", result.error().full());
            return reply->answer(commands::text_rejection(result.error().message()));
        }
        run_on_main([this, path = *result] { relaunch_into_ = path; });
        reply->answer(commands::success_answer(nullptr));
    });
}

}  // namespace quorvane::shell
