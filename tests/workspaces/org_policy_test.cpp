/*
 * Checks how an organisation's policy is read from JSON, and how the latest policy and command
 * names are kept for the whole process. The reading cases are independent of each other, while the
 * storing test works on global state that nothing here resets.
 */
#include "workspaces/org_policy.hpp"

#include <gtest/gtest.h>

namespace larkspur {
namespace {

using store::Json;
using workspaces::Policy;

TEST(OrgPolicy, ReadsObjectsAndArrays) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<Policy> want;  // nullopt: refused
  };
  // Object members are matched by name and unknown ones such as `y` are ignored. Array elements go
  // by position, in the order `skill_sources`, `project_rules`, `max_mode`: a short array leaves
  // the rest unset, and a fourth element is refused even when null.
  const std::vector<Case> cases = {
      {"null members", R"({"skill_sources": null, "project_rules": "off"})",
       Policy{std::nullopt, "off", std::nullopt}},
      {"all", R"({"max_mode": "ask", "skill_sources": ["org"], "project_rules": "x", "y": 1})",
       Policy{std::vector<std::string>{"org"}, "x", "ask"}},
      {"array short", R"([["user"], null])", Policy{std::vector<std::string>{"user"}, {}, {}}},
      {"empty", "{}", Policy{}},
      {"sources a string", R"({"skill_sources": "org"})", std::nullopt},
      {"mode a number", R"({"max_mode": 1})", std::nullopt},
      {"array too long", R"([null, null, null, null])", std::nullopt},
      {"a string", R"("off")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = workspaces::read_policy(store::Json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_FALSE(r);
    }
  }
  // Builds a JSON string value directly, without parsing; the error has to name the type that was
  // expected.
  EXPECT_NE(workspaces::read_policy(store::Json("off")).error().find("struct Policy"),
            std::string::npos);
}

// One process-wide state: the order of these steps is the test.
TEST(OrgPolicy, StoresTheLatestForTheProcess) {
  // The empty defaults can be seen only before the first store.
  EXPECT_EQ(workspaces::current_org_config(), Policy{});
  EXPECT_TRUE(workspaces::command_names().empty());
  ASSERT_TRUE(workspaces::store_org_policy(Policy{{}, "off", {}}));
  EXPECT_EQ(workspaces::current_org_config().project_rules, "off");
  ASSERT_TRUE(workspaces::store_command_names({"a", "b"}));
  // Storing an empty list succeeds but doesn't clear the names: `a` and `b` stay.
  ASSERT_TRUE(workspaces::store_command_names({}));
  EXPECT_EQ(workspaces::command_names(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace larkspur
