/*
 * Feeds deep_link_arguments a mixed argument list and expects the entries that start with
 * larkspur: in any letter case, unchanged and in order; larkspurx:, a bare larkspur and a path are
 * dropped.
 */
#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace larkspur::shell {
namespace {

TEST(DeepLinkArguments, PicksTheLinksOfTheProgramsSchemeInAnyCase) {
  const std::vector<std::string> args{
      "--automation",
      "larkspur:connect?app=a",
      "LARKSPUR://connect?app=b",
      "larkspurx:connect",
      "https://example.com",
      "larkspur",
      "/home/u/larkspur:a",
      "larkspur:",
  };
  EXPECT_EQ(deep_link_arguments(args),
            (std::vector<std::string>{"larkspur:connect?app=a", "LARKSPUR://connect?app=b",
                                      "larkspur:"}));
}

}  // namespace
}  // namespace larkspur::shell
