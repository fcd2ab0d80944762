#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvane::dev {

struct Verb {
    const char* name;
    std::function<int(const std::vector<std::string>&)> run;
};

// Verbs register themselves at static-initialisation time (see QV_DEV_VERB).
std::vector<Verb>& verbs();

struct VerbRegistrar {
    VerbRegistrar(const char* name, std::function<int(const std::vector<std::string>&)> run) {
        verbs().push_back({name, std::move(run)});
    }
};

// Pops "--flag VALUE" from args; returns the value or empty.
std::string take_option(std::vector<std::string>& args, const std::string& flag);

}  // namespace quorvane::dev

#define QV_DEV_VERB(name, fn) static ::quorvane::dev::VerbRegistrar qv_dev_verb_##fn(name, fn)
