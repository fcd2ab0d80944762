// quorvane-dev records: the page's TypeScript interfaces of the records it receives and of those it
// sends whole, generated from their field tables; its output is committed as
// web/src/client/records.generated.ts.
#include <cstdio>

#include "commands/page_inputs.h"
#include "models/page_records.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

int run_records(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: quorvane-dev records\n");
        return 2;
    }
    const std::string text = page_records_typescript() + commands::page_inputs_typescript();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace
QV_DEV_VERB("records", run_records);
}  // namespace quorvane::dev
