#include "cloud_sync/cloud_records.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvane::cloud_sync {
namespace {

template <typename T>
std::string written(const T& record) {
    OrderedJson j = record;
    return compact_json(j);
}

const std::string kVocabulary = R"({"uploadStates":["a"],"projectionStatuses":[],"outboxStatuses":["q"]})";

// The page gets the reply in record order, every member written, unknown ones dropped; an array
// of the members in order reads as the object does. The names this device gives a listed session
// are never taken from the reply.
TEST(CloudSessionReplies, ReadIntoTheirRecordsAndWrittenInRecordOrder) {
    const std::string detail_reply =
        R"({"vocabulary":)" + kVocabulary +
        R"(,"toolCalls":[{"wrapperTool":"exec","turnId":"t1","toolCallId":"c1","status":"ok","durationMs":12,)"
        R"("outputBytes":3,"extra":true}],"turns":[["t1",0,"user",null,"2026-01-01T00:00:01Z",5,6,7]],)"
        R"("sessionId":"s","cloudManifestId":"m","sessionVersionSha256":"d","committedAt":"c",)"
        R"("projectionStatus":"projected","isCanonicalVersion":true,"unknown":{"x":1}})";
    auto detail = read_cloud_session_detail(detail_reply);
    ASSERT_TRUE(detail.ok()) << detail.error().message();
    EXPECT_EQ(written(*detail),
              R"({"cloudManifestId":"m","sessionId":"s","sessionVersionSha256":"d","startedAt":null,"updatedAt":null,)"
              R"("committedAt":"c","projectedAt":null,"projectionStatus":"projected","isCanonicalVersion":true,)"
              R"("turns":[{"turnId":"t1","turnIndex":0,"role":"user","startedAt":null,)"
              R"("completedAt":"2026-01-01T00:00:01Z","inputTokens":5,"outputTokens":6,"reasoningTokens":7}],)"
              R"("toolCalls":[{"turnId":"t1","toolCallId":"c1","wrapperTool":"exec","operationIntent":null,)"
              R"("intentCategory":null,"status":"ok","durationMs":12,"outputBytes":3,"startedAt":null,)"
              R"("completedAt":null}],"vocabulary":)" +
                  kVocabulary + "}");

    const std::string item_object =
        R"({"cloudManifestId":"m","sessionId":"s","sessionVersionSha256":"d","startedAt":"b","updatedAt":null,)"
        R"("committedAt":"c","projectedAt":"p","projectionStatus":"pending","isCanonicalVersion":false,)"
        R"("turnCount":2,"toolCallCount":9})";
    const std::string item_array = R"(["m","s","d","b",null,"c","p","pending",false,2,9])";
    const std::string claimed_names = R"(,"localTitle":"from the cloud","localProjectName":5})";
    auto from_object = read_cloud_session_list(R"({"sessions":[)" + item_object.substr(0, item_object.size() - 1) +
                                               claimed_names + R"(],"totalCount":1,"vocabulary":)" + kVocabulary + "}");
    auto from_array = read_cloud_session_list(R"([[)" + item_array + "],1," + kVocabulary + "]");
    ASSERT_TRUE(from_object.ok()) << from_object.error().message();
    ASSERT_TRUE(from_array.ok()) << from_array.error().message();
    EXPECT_EQ(written(*from_object), R"({"sessions":[)" + item_object.substr(0, item_object.size() - 1) +
                                         R"(,"localTitle":null,"localProjectName":null}],"totalCount":1,"vocabulary":)" +
                                         kVocabulary + "}");
    EXPECT_EQ(written(*from_array), written(*from_object));
}

TEST(CloudSessionReplies, ARefusedReplyNamesItsReason) {
    const std::string tail = R"(,"totalCount":1,"vocabulary":)" + kVocabulary + "}";
    const struct {
        std::string body;
        const char* reason;
    } cases[] = {
        {R"({"sessions":[5])" + tail, "invalid type: integer `5`, expected struct CloudSessionListItem"},
        {R"({"sessions":[["m","s"]])" + tail, "invalid length 2, expected struct CloudSessionListItem with 11 elements"},
        {R"({"sessions":[["m","s","d",null,null,"c",null,"p",true,1,2,3]])" + tail,
         "invalid length 12, expected fewer elements in array"},
        {R"({"sessions":[["m","s","d",null,null,"c",null,"p",true,1.5,2]])" + tail,
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"sessions":[["m","s","d",null,null,"c",null,"p",true,9223372036854775808,2]])" + tail,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"sessions":[["m","s","d",null,null,null,null,"p",true,1,2]])" + tail,
         "invalid type: null, expected a string"},
        {R"({"sessions":{})" + tail, "invalid type: a map, expected a sequence"},
        {R"({"sessions":[],"totalCount":1,"vocabulary":{"uploadStates":[],"projectionStatuses":[1],"outboxStatuses":[]}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"sessions":[],"vocabulary":)" + kVocabulary + "}", "missing field `totalCount`"},
        {R"("list")", R"(invalid type: string "list", expected struct CloudSessionListSnapshot)"},
    };
    for (const auto& c : cases) {
        auto read = read_cloud_session_list(c.body);
        ASSERT_FALSE(read.ok()) << c.body;
        EXPECT_EQ(read.error().message(), c.reason) << c.body;
    }

    auto no_turns = read_cloud_session_detail(
        R"({"cloudManifestId":"m","sessionId":"s","sessionVersionSha256":"d","committedAt":"c",)"
        R"("projectionStatus":"p","isCanonicalVersion":true,"toolCalls":[],"vocabulary":)" +
        kVocabulary + "}");
    ASSERT_FALSE(no_turns.ok());
    EXPECT_EQ(no_turns.error().message(), "missing field `turns`");
}

}  // namespace
}  // namespace quorvane::cloud_sync
