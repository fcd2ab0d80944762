// quorvane-dev classify ARGS_JSON [--cwd DIR]: the command-intent metadata of an
// exec_command arguments text and the signature of its command, as JSON.
#include <cstdio>

#include "codex/command_intent.h"
#include "core/json.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

// Options are taken out of a copy first, so the count check sees only what is left: exactly one
// JSON text, wherever --cwd stood.
int run_classify(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::string cwd = take_option(args, "--cwd");
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: quorvane-dev classify ARGS_JSON [--cwd DIR]\n");
        return 2;
    }
    OrderedJson out;
    auto meta = derive_command_intent(args[0]);
    // No derived intent is still a successful run: both keys are written as null and the exit code
    // stays 0.
    if (meta) {
        OrderedJson m;
        m["command_text"] = meta->command_text;
        m["program_word"] = meta->program_word;
        m["operation_intent"] = meta->operation_intent;
        m["intent_category"] = meta->intent_category;
        m["command_shape"] = meta->command_shape;
        out["metadata"] = std::move(m);
        // The signature is built from the derived command text, not the raw arguments; without
        // --cwd the directory passed is empty.
        out["command_signature"] = build_command_signature(cwd, meta->command_text);
    } else {
        out["metadata"] = nullptr;
        out["command_signature"] = nullptr;
    }
    std::string text = pretty_json(out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace

QV_DEV_VERB("classify", run_classify);

}  // namespace quorvane::dev
