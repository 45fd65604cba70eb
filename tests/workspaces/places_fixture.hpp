#pragma once
// Shared pieces of the workspace tests: an environment rooted in a temporary folder and a small
// stand-in for the permission policy's rule checks.

#include <filesystem>
#include <map>
#include <string>

#include "store/places.hpp"
#include "support/temp_dir.hpp"
#include "workspaces/workspace_edit.hpp"

namespace larkspur::test {

// HOME=<root>/home, XDG_CONFIG_HOME=<root>/config; with `program_home`, LARKSPUR_HOME=<root>/lh.
// Without it there is no program home folder at all (no HOME, no profile folder), while the
// configuration folder still resolves through XDG_CONFIG_HOME.
inline store::Places places_in(const std::filesystem::path& root, bool program_home = true,
                               std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = std::move(extra);
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  if (program_home) {
    env["HOME"] = (root / "home").string();
    env["LARKSPUR_HOME"] = (root / "lh").string();
  }
  std::filesystem::create_directories(root / "home");
  store::Places p;
  p.env = [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  p.profile = std::nullopt;
  return p;
}

// Accepts "kind: pattern" for the kinds cmd.run and fs.write, with the policy's texts.
inline workspaces::RuleSyntax fake_rules() {
  auto split = [](std::string_view text) -> std::optional<std::pair<std::string, std::string>> {
    auto trim = [](std::string_view s) {
      auto b = s.find_first_not_of(" \t");
      if (b == std::string_view::npos) return std::string();
      return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
    };
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{trim(text.substr(0, colon)), trim(text.substr(colon + 1))};
  };
  workspaces::RuleSyntax s;
  s.parse_rule = [split](std::string_view rule) -> std::expected<std::string, std::string> {
    auto kp = split(rule);
    if (!kp) return std::unexpected("a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
    if (kp->first != "cmd.run" && kp->first != "fs.write")
      return std::unexpected("a rule's kind is one of cmd.run, fs.write");
    if (kp->second.empty())
      return std::unexpected("a rule needs a pattern (at most 500 characters)");
    return kp->first + ": " + kp->second;
  };
  s.check_rule_text = [split](const nlohmann::json& rule,
                              std::string_view) -> std::expected<std::string, std::string> {
    if (!rule.is_string()) return std::unexpected("bad_rule");
    auto kp = split(rule.get<std::string>());
    if (!kp || (kp->first != "cmd.run" && kp->first != "fs.write") || kp->second.empty())
      return std::unexpected("bad_rule");
    return kp->first + ": " + kp->second;
  };
  return s;
}

}  // namespace larkspur::test

#include <vector>

#include "ipc/command_table.hpp"
#include "os/desktop.hpp"

namespace larkspur::test {

// Records what would have been handed to the desktop; `fail_with` makes every call fail.
struct FakeDesktop {
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
  std::optional<std::string> fail_with;

  os::Desktop desktop() {
    return os::Desktop{[this](const std::string& uri) -> std::expected<void, std::string> {
                         if (fail_with) return std::unexpected(*fail_with);
                         opened.push_back(uri);
                         return {};
                       },
                       [this](const std::filesystem::path& p) -> std::expected<void, std::string> {
                         if (fail_with) return std::unexpected(*fail_with);
                         revealed.push_back(p);
                         return {};
                       }};
  }
};

// Runs a command of `table` directly; `resolver` turns its channel arguments into channels.
inline ipc::CommandResult call(const ipc::CommandTable& table, const std::string& name,
                               nlohmann::json args = nlohmann::json::object(),
                               ipc::ChannelResolver resolver = {}) {
  const ipc::Command* c = table.find(name);
  if (!c) return std::unexpected(nlohmann::json("no such command " + name));
  return c->handler(ipc::Args(name, std::move(args), std::move(resolver)));
}

}  // namespace larkspur::test
