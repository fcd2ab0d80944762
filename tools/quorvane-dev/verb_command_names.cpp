// quorvane-dev command-names: the page's TypeScript list of command and event names, generated
// from the native table; its output is committed as web/src/client/command-names.generated.ts.
#include <cstdio>

#include "commands/command_names.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

int run_command_names(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: quorvane-dev command-names\n");
        return 2;
    }
    const std::string text = commands::command_names_typescript();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace
QV_DEV_VERB("command-names", run_command_names);
}  // namespace quorvane::dev
