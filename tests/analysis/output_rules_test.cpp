/*
 * Checks the three rules on command output: OUT-001 on one call that dominates the largest
 * outputs, OUT-002 on a noisy command that keeps being repeated, and OUT-003 on several large
 * full-scope validation runs. The inputs come from two different lists, `noisy_list` for OUT-001
 * and `calls` for the other two, and a case built with the wrong helper would find nothing. Most
 * tables place values on both sides of a limit, so moving a threshold breaks a named case.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

AnalysisInput noisy_list(std::vector<AnalysisToolCall> calls) {
    return make_input([&](AnalysisInput& in) { in.noisy_tool_calls = std::move(calls); });
}

TEST(OutputRules, Out001ShareOfLargestOutputs) {
    const auto cargo = [](std::int64_t b) { return tool_call(R"({"cmd":"cargo test"})", b); };
    // Neither the command nor the excerpt marks this call as noisy, so it adds bytes to the total
    // without ever qualifying itself.
    const auto quiet = [](std::int64_t b) { return tool_call(R"({"cmd":"whoami"})", b, "ok"); };
    // A call needs a noisy command, at least 8192 bytes and a large enough share. Five calls of
    // 16384 plus 4000 make 85920 bytes, so each holds about 19% and none qualifies, whatever its
    // size. In the last case the total is 25384: 16384 is 64.54% and prints as 64, so the fraction
    // is dropped rather than rounded up. The 9000 bytes print as 35, and the call is medium
    // because it is under 16384.
    check_rule("OUT-001", {
        {"nothing captured", noisy_list({}), {}},
        {"9000 of 10000", noisy_list({cargo(9000), quiet(1000)}),
         {{"medium", "medium",
           "cargo test returned 9000 bytes and accounted for 90% of the largest captured outputs in this "
           "analysis pass."}}},
        {"lone 8192 holds 100%", noisy_list({cargo(8192)}),
         {{"medium", "medium",
           "cargo test returned 8192 bytes and accounted for 100% of the largest captured outputs in this "
           "analysis pass."}}},
        {"8191 bytes", noisy_list({cargo(8191)}), {}},
        {"not noisy", noisy_list({quiet(20000)}), {}},
        {"16384 is high, 19% share is not enough",
         noisy_list({cargo(16384), cargo(16384), cargo(16384), cargo(16384), cargo(16384), quiet(4000)}),
         {}},
        {"two qualifying calls, in list order",
         noisy_list({cargo(16384), tool_call(R"({"cmd":"npm test"})", 9000)}),
         {{"high", "medium",
           "cargo test returned 16384 bytes and accounted for 64% of the largest captured outputs in this "
           "analysis pass."},
          {"medium", "medium",
           "npm test returned 9000 bytes and accounted for 35% of the largest captured outputs in this "
           "analysis pass."}}},
    });
}

AnalysisInput calls(std::vector<AnalysisToolCall> list) {
    return make_input([&](AnalysisInput& in) { in.tool_calls = std::move(list); });
}

TEST(OutputRules, Out002RepeatedNoisyCommand) {
    const auto run = tool_call(R"({"cmd":"cargo test"})", 5000);
    auto four = repeat(run, 4);
    auto narrowed = repeat(run, 3);
    // `repeat` returns independent copies, so this changes the second call and leaves `run` and
    // the other two as they were.
    narrowed[1].arguments_json = R"({"cmd":"cargo test","workdir":"/repo"})";
    // Keys ignore digits: these differ only in a number.
    std::vector<AnalysisToolCall> numbered{tool_call(R"({"cmd":"cargo test --jobs 1"})", 5000),
                                           tool_call(R"({"cmd":"cargo test --jobs 2"})", 5000),
                                           tool_call(R"({"cmd":"cargo test --jobs 3"})", 5000)};
    // Both the number of runs and their total size count: three runs of 5000 bytes fire, three of
    // 4000 stop at 12000 bytes and do not. A fourth run raises the severity to high.
    check_rule("OUT-002", {
        {"three runs", calls(repeat(run, 3)),
         {{"medium", "high", "cargo test repeated 3 times and produced 15000 bytes without a clear scope change."}}},
        {"fourth run is high", calls(four),
         {{"high", "high", "cargo test repeated 4 times and produced 20000 bytes without a clear scope change."}}},
        {"a slash cancels it", calls(narrowed), {}},
        {"two runs", calls(repeat(run, 2)), {}},
        {"too few bytes", calls(repeat(tool_call(R"({"cmd":"cargo test"})", 4000), 3)), {}},
        {"digits ignored", calls(numbered),
         {{"medium", "high", "cargo test repeated 3 times and produced 15000 bytes without a clear scope change."}}},
    });
}

TEST(OutputRules, Out002TieGoesToTheKeyThatSortsLast) {
    // Both groups have three runs and enough bytes to fire alone, yet one finding is expected: the
    // rule reports a single group per session.
    auto list = repeat(tool_call(R"({"cmd":"cargo test a"})", 5000), 3);
    auto other = repeat(tool_call(R"({"cmd":"npm test b"})", 6000), 3);
    list.insert(list.end(), other.begin(), other.end());
    check_rule("OUT-002", {
        {"npm sorts after cargo", calls(list),
         {{"medium", "high", "npm test repeated 3 times and produced 18000 bytes without a clear scope change."}}},
    });
}

TEST(OutputRules, Out003FullScopeValidation) {
    const auto full = [](std::int64_t b) { return tool_call(R"({"cmd":"cargo test"})", b); };
    // A run counts from 5120 bytes, and at least two must count. Severity is high from 20480 bytes
    // in total or from three runs, which is why three runs with 15360 bytes are high while two
    // with 12000 are medium. A filter or a test path takes a run out of the count, and the one
    // left over is not enough.
    check_rule("OUT-003", {
        {"two runs under 20480", calls({full(6000), full(6000)}),
         {{"medium", "high", "2 validation runs each produced at least 5120 bytes, for 12000 bytes total."}}},
        {"two runs at 20480", calls({full(10240), full(10240)}),
         {{"high", "high", "2 validation runs each produced at least 5120 bytes, for 20480 bytes total."}}},
        {"three runs", calls({full(5120), full(5120), full(5120)}),
         {{"high", "high", "3 validation runs each produced at least 5120 bytes, for 15360 bytes total."}}},
        {"one below the threshold", calls({full(6000), full(5119)}), {}},
        {"one run filtered", calls({full(6000), tool_call(R"({"cmd":"cargo test --filter parser"})", 6000)}), {}},
        {"test path targets", calls({full(6000), tool_call(R"({"cmd":"pytest a/tests/x.py"})", 6000)}), {}},
    });
}

}  // namespace
}  // namespace quorvane::testing
