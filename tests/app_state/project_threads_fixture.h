// The project-thread tests on the scripted fake app-server, with saved accounts and a wait for a
// run to settle.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "app_state/project_threads.h"
#include "support/fake_app_server_threads.h"
#include "support/wait.h"

namespace quorvane {

// Adds to the fake app-server base a ready creation request, a way to save accounts, and a wait
// that turns the worker's events into a list. Tests call until_settled after a send and read the
// stored detail afterwards.
struct ProjectThreads : testing::FakeAppServerThreads {
    ProjectThreadCreation creation() const { return ProjectThreadCreation{project_id}; }

    // Saves `login` as an account and returns its id.
    std::string save_account(const Json& login) {
        auto saved = accounts::save_account_from_auth_json(state.app_data_dir, "Work", login, std::nullopt);
        EXPECT_TRUE(saved) << saved.error().message();
        // The newest account is taken to be the last in the store. A failed load gives an empty
        // id.
        auto loaded = accounts::load_store(state.app_data_dir);
        return loaded && !loaded->accounts.empty() ? loaded->accounts.back().id : std::string();
    }

    // Waits for the worker's final envelope.
    std::vector<OrderedJson> until_settled(const std::string& thread_id) {
        std::vector<OrderedJson> mine;
        const bool settled = testing::eventually([&] {
            // Each poll rebuilds the list from the start, so nothing is collected twice.
            mine.clear();
            bool done = false;
            for (const auto& e : handle->events()) {
                if (e.payload["threadId"] != thread_id) continue;
                mine.push_back(e.payload);
                const std::string type = e.payload["eventType"];
                // A resolved approval or an envelope without a status does not end a run.
                done = done || (type.starts_with("thread.") && type != "thread.approval.resolved" &&
                                !e.payload["status"].is_null());
            }
            bool released = false;
            {
                // Events of earlier turns remain in the handle, so for a later send `done` can
                // already be true. Waiting until the run is dropped also lets the test send again
                // without a refusal.
                std::lock_guard lock(state.project_thread_runs->mutex);
                released = !state.project_thread_runs->value.count(thread_id);
            }
            return done && released;
        }, testing::kWaitLimit, std::chrono::milliseconds(20));
        if (settled) return mine;
        ADD_FAILURE() << "the turn of " << thread_id << " did not settle";
        return {};
    }
};

}  // namespace quorvane
