/*
 * Pins the exact compact JSON text for the three kinds of call outcome (success, refusal and
 * failure), so that a change in key order or nesting fails here even when the values stay the
 * same.
 */
#include "tools/call_outcome.hpp"

#include <gtest/gtest.h>

#include "store/record_codec.hpp"

namespace larkspur::tools {
namespace {

TEST(CallOutcome, JsonFormHasKeysInByteOrder) {
  EXPECT_EQ(store::json_compact_text(outcome_to_json(CallOutcome::ok(Json{{"n", 1}}))),
            R"({"ok":true,"value":{"n":1}})");
  EXPECT_EQ(store::json_compact_text(outcome_to_json(CallOutcome::refused("no"))),
            R"({"error":{"kind":"refused","message":"no"},"ok":false})");
  EXPECT_EQ(store::json_compact_text(outcome_to_json(CallOutcome::failed("disk"))),
            R"({"error":{"kind":"failed","message":"disk"},"ok":false})");
}

}  // namespace
}  // namespace larkspur::tools
