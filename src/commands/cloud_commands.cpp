// Cloud account commands: sign-up, password and Google sign-in, e-mail verification, the session
// restore the page runs at start, and sign-out. The Google start and cancel run on the main
// thread; a Google completion waits for the browser on the blocking pool.
#include "app_state/app_state.h"
#include "app_state/cloud_account.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"

namespace quorvane::commands {
namespace {

// Each entry works in two steps: the binder reads and checks the arguments, then returns a Work
// that calls the operation with the application state. An argument failure therefore comes back
// before the operation is started.
const CommandDef kCloudCommands[] = {
    {"restore_desktop_cloud_auth_session", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> {
             // TRY returns early with the operation's error, so `answer` sees only a successful
             // result.
             return answer(TRY(restore_desktop_cloud_auth_session(state)));
         });
     }},
    {"signup_desktop_cloud_account", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // Arguments are read one after another and the first failure returns, so a call lacking
         // both e-mail and password reports just the e-mail.
         auto email = TRY(args.text(arg::kEmail));
         auto password = TRY(args.text(arg::kPassword));
         // The one optional argument here: absent or null reaches the operation as an empty
         // optional, while a number, say, is still an error.
         auto workspace = TRY(args.optional_text(arg::kWorkspaceName));
         // A required boolean: leaving it out is an error and is not taken as false. The value,
         // true or false, is passed on, so this binder does not itself demand acceptance.
         auto accept = TRY(args.boolean(arg::kAcceptLegalDocuments));
         // The copying capture matters: the locals of the binder end when it returns, and the Work
         // runs later, so capturing by reference would leave it with dangling strings.
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(signup_desktop_cloud_account(state, email, password, workspace, accept)));
         });
     }},
    {"login_desktop_cloud_account", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto email = TRY(args.text(arg::kEmail));
         auto password = TRY(args.text(arg::kPassword));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(login_desktop_cloud_account(state, email, password)));
         });
     }},
    {"logout_desktop_cloud_account", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> { return answer(TRY(logout_desktop_cloud_account(state))); });
     }},
    {"request_desktop_cloud_email_verification", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto email = TRY(args.text(arg::kEmail));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(request_desktop_cloud_email_verification(state, email)));
         });
     }},
    {"confirm_desktop_cloud_email_verification", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto email = TRY(args.text(arg::kEmail));
         // Read as text, so a code sent as a JSON number is refused; as a string it also keeps any
         // leading zeros.
         auto code = TRY(args.text(arg::kCode));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(confirm_desktop_cloud_email_verification(state, email, code)));
         });
     }},
    {"start_desktop_cloud_google_login", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> { return answer(TRY(start_desktop_cloud_google_login(state))); });
     }},
    {"complete_desktop_cloud_google_login", Mode::Async, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> {
             // Takes nothing from the page; the operation has only the application state to find
             // the sign-in it completes.
             return answer(TRY(complete_desktop_cloud_google_login(state)));
         });
     }},
    {"cancel_desktop_cloud_google_login", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder&) -> Result<Work> {
         return Work([](AppState& state) -> Result<OrderedJson> {
             // The cancel has no value to hand back: a failure returns from here as the command's
             // error, and success goes on to the empty answer.
             TRY_STATUS(cancel_desktop_cloud_google_login(state));
             return no_answer();
         });
     }},
    {"start_desktop_cloud_google_signup", Mode::Sync, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // Bound before the sign-up starts, so a call without the flag fails with no browser flow
         // begun.
         auto accept = TRY(args.boolean(arg::kAcceptLegalDocuments));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(start_desktop_cloud_google_signup(state, accept)));
         });
     }},
    {"complete_desktop_cloud_google_signup", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // The completion takes the flag from its own arguments, so the page has to send it again
         // here even though the start command received it.
         auto accept = TRY(args.boolean(arg::kAcceptLegalDocuments));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(complete_desktop_cloud_google_signup(state, accept)));
         });
     }},
};

}  // namespace

// The view refers to the static table and copies nothing, so callers may keep it.
std::span<const CommandDef> cloud_commands() { return kCloudCommands; }

}  // namespace quorvane::commands
