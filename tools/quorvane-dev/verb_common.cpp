/*
 * Holds the verb table that main searches and the option parser the verbs share.
 */
#include "verbs.h"

namespace quorvane::dev {

std::vector<Verb>& verbs() {
    static std::vector<Verb> table;
    return table;
}

std::string take_option(std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A flag in last place has no value to take, so it stays in args and the caller's own
        // count check meets it.
        if (args[i] == flag && i + 1 < args.size()) {
            std::string v = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return v;
        }
        if (args[i].rfind(flag + "=", 0) == 0) {
            std::string v = args[i].substr(flag.size() + 1);
            args.erase(args.begin() + static_cast<long>(i));
            return v;
        }
    }
    return {};
}

}  // namespace quorvane::dev
