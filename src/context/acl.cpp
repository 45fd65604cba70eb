/*
 * Decides whether a window and the page it shows may call a command. The standard table is built
 * once, on first use, from two name lists, and gives each name a grant for the window "main" and
 * own pages. A check looks the command up by its exact name and then tries its grants in turn
 * until one fits. A new command therefore needs an entry in a list, or a call of grant(), before a
 * check can allow it.
 */
#include "context/acl.hpp"

#include <algorithm>
#include <fnmatch.h>

namespace larkspur::context {

const std::vector<std::string>& own_commands() {
  static const std::vector<std::string> names{
      "attach_turn",          "background_list",
      "background_stop",      "changes_diff",
      "changes_list",         "changes_undo",
      "check_update",         "client_call",
      "close_kob_connect",    "hub_request",
      "install_update",       "kob_connect_stage",
      "kob_connections",      "launch_mark",
      "load_settings",        "local_config_answer",
      "local_config_resolve", "local_skill_text",
      "login_poll",           "open_file",
      "open_kob",             "open_kob_connect",
      "open_kob_login",       "open_url",
      "page_url",             "permissions_allow",
      "permissions_disallow", "permissions_get",
      "permissions_set_free", "permissions_set_mode",
      "projects_dir_get",     "projects_dir_set",
      "refresh_token",        "save_file",
      "save_settings",        "send_turn",
      "sign_out",             "skill_propose",
      "take_connect_link",    "upload_file",
      "workspace_configure",  "workspace_export_zip",
      "workspace_files",      "workspace_import_zip",
      "workspace_info",       "workspace_instructions",
      "workspace_nested_instructions", "workspace_open_link",
      "workspace_page_url",   "workspace_reveal",
      "workspace_save",       "workspace_switch",
      "workspace_upload",     "workspaces_forget",
      "workspaces_open",      "workspaces_recent",
      "workspaces_set_check", "workspaces_tree",
      "zip_import_default",
  };
  return names;
}

const std::vector<std::string>& granted_shell_commands() {
  static const std::vector<std::string> names{
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:notification|is_permission_granted",
      "plugin:notification|notify",
      "plugin:notification|request_permission",
      "plugin:window|request_user_attention",
  };
  return names;
}

// Only the command's underscores are changed, not the prefix: "allow" and "open_file" give
// "allow-open-file".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += '-';
  for (char c : command)
    id += c == '_' ? '-' : c;
  return id;
}

// fnmatch needs null-terminated strings, hence the copies. The pattern must cover the whole label,
// so "main" does not match "main-2" but "main*" does.
bool label_matches(std::string_view pattern, std::string_view label) {
  return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

const Acl& Acl::standard() {
  static const Acl acl = [] {
    Acl a;
    for (const auto& name : own_commands()) {
      // The manifest is a listing only: check() reads the resolved table, so the grant two lines
      // down is what opens the command.
      a.app_manifest_.push_back({permission_identifier("allow", name), {name}, {}});
      a.app_manifest_.push_back({permission_identifier("deny", name), {}, {name}});
      a.grant(name, Grant{"main", true});
    }
    for (const auto& name : granted_shell_commands())
      a.grant(name, Grant{"main", true});
    return a;
  }();
  return acl;
}

// Grants for one command add up, and one that fits is enough, so a further grant can widen access
// but not narrow it.
void Acl::grant(std::string command, Grant grant) {
  resolved_[std::move(command)].push_back(std::move(grant));
}

AclVerdict Acl::check(std::string_view command, std::string_view window_label,
                      bool own_page) const {
  auto it = resolved_.find(command);
  if (it == resolved_.end()) {
    // The shell's own namespace is never open by default: a facility nobody granted is refused,
    // not reported missing.
    if (command.starts_with("plugin:") || !own_page) return AclVerdict::not_allowed;
    return AclVerdict::unknown;
  }
  if (std::ranges::find(denied_, command) != denied_.end()) return AclVerdict::not_allowed;
  // Window and page must both fit the same grant; half a match in one and half in another do not
  // combine.
  for (const auto& g : it->second) {
    if (!label_matches(g.window_pattern, window_label)) continue;
    if (g.own_pages_only && !own_page) continue;
    return AclVerdict::allowed;
  }
  return AclVerdict::not_allowed;
}

// The names come out sorted, as the map keeps them.
std::vector<std::string> Acl::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : resolved_)
    out.push_back(k);
  return out;
}

}  // namespace larkspur::context
