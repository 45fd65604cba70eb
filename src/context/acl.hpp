#pragma once
// Command permissions: which window, showing which pages, may call each command. The shell checks
// every call against the resolved table before any handler runs.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur::context {

struct Permission {
  std::string identifier;  // "allow-workspace-switch"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// One grant of the resolved table: a window-label glob and whether only the program's own pages
// may call.
struct Grant {
  std::string window_pattern;
  bool own_pages_only = true;
};

// Why a call was refused, or allowed.
enum class AclVerdict { allowed, not_allowed, unknown };

class Acl {
 public:
  // The program's table: every own command and the shell facilities the front end uses, granted
  // to the window "main" for the program's own pages.
  static const Acl& standard();

  // allowed: the table has the command, a grant matches the window, and the page qualifies.
  // unknown: the table has no such command and it is not one of the shell's ("plugin:...").
  // not_allowed: anything else, including every call from a page that is not the program's own.
  AclVerdict check(std::string_view command, std::string_view window_label, bool own_page) const;

  // Adds a grant (the start-up of a test build grants its own commands this way).
  void grant(std::string command, Grant grant);

  std::vector<std::string> keys() const;
  // The program's own manifest: "allow-…" and "deny-…" for each own command.
  const std::vector<Permission>& app_manifest() const { return app_manifest_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> resolved_;
  std::vector<std::string> denied_;
  std::vector<Permission> app_manifest_;
};

// The program's own commands, by name.
const std::vector<std::string>& own_commands();

// The shell commands the front end is granted.
const std::vector<std::string>& granted_shell_commands();

// A permission identifier for a command: "allow-" or "deny-" and the name with '_' as '-'.
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Glob match of a window label ('*' and '?').
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace larkspur::context
