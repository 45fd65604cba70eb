#pragma once
// Reads back the scripts that carry channel messages to the page.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace larkspur::shell {

// What the page would receive: the [[channel, message], ...] of every script, in order; an entry
// [channel, text, 1] is a message the page parses from its text.
inline std::vector<std::pair<std::int64_t, nlohmann::json>> delivered(
    const std::vector<std::string>& scripts) {
  std::vector<std::pair<std::int64_t, nlohmann::json>> out;
  const std::string head = "window.__larkspurShell.channel(";
  for (const auto& s : scripts) {
    EXPECT_TRUE(s.starts_with(head)) << s;
    EXPECT_TRUE(s.ends_with(")")) << s;
    nlohmann::json batch = nlohmann::json::parse(s.substr(head.size(), s.size() - head.size() - 1));
    for (const auto& entry : batch) {
      if (entry.size() == 3 && entry[2] == 1)
        out.emplace_back(entry[0].get<std::int64_t>(),
                         nlohmann::json::parse(entry[1].get<std::string>()));
      else
        out.emplace_back(entry[0].get<std::int64_t>(), entry[1]);
    }
  }
  return out;
}

}  // namespace larkspur::shell
