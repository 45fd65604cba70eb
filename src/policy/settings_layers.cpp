/*
 * Merges the user, project and local settings files with the workspace's record, its entry and the
 * policy into one ResolvedSettings. load_config_layers drives the work: read_layer_file reads and
 * parses a file, check_layer sorts its keys into a Layer, and the seal and the acceptance of
 * project rules are settled before the values are merged. A bad value does not stop the load; it
 * is left out and listed in `refused` with a reason code. resolved_settings_to_json then writes
 * the result as an ordered document.
 */
#include "policy/settings_layers.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fd.hpp"
#include "policy/rules.hpp"
#include "policy/unicode_text.hpp"
#include "store/digest.hpp"
#include "store/text_file.hpp"

namespace larkspur::policy {
namespace {

// Kinds whose patterns check_rule_text rewrites to use "/" in place of a backslash.
constexpr std::array<std::string_view, 6> kPathKinds = {"fs.write", "fs.edit",    "fs.delete",
                                                        "fs.save",  "fs.extract", "secrets"};

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Orders the modes from strictest to loosest so that caps can be compared as numbers. "free" and
// any other text both rank 3, which is why the legacy branch of load_config_layers tests for a
// rank below 3.
int mode_rank(std::string_view mode) {
  if (mode == "ask") return 0;
  if (mode == "accept_edits") return 1;
  if (mode == "workspace") return 2;
  return 3;
}

// Component by component, never as a text prefix: /a/bc is not inside /a/b.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing "/" of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  // Equal paths get here too, so a folder counts as inside itself.
  return true;
}

// Appends to the caller's list through a reference, so a Reporter must not outlive that list. An
// empty key means that the file as a whole was refused.
struct Reporter {
  std::vector<RefusedSetting>& refused;
  std::string_view label;
  void operator()(std::string key, std::string_view reason) const {
    refused.push_back({std::string(label), std::move(key), std::string(reason)});
  }
};

// What one layer file gave, after its keys were checked.
struct Layer {
  Json object;
  // The file exactly as read, because the seal is checked against these bytes and not against the
  // parsed object.
  std::string bytes;
  bool has_permissions = false;
  std::optional<bool> check;
  std::optional<std::string> assistant;
  std::optional<std::string> model_tier;
  std::vector<std::string> disabled;
  std::optional<std::string> mode;
  std::optional<std::string> max_mode;
  std::vector<std::string> allow;
};

// `missing` is kept apart because callers treat an absent file as normal and report only the other
// three.
enum class ReadFailure { missing, broken_link, link_escape, unreadable };

// Reads a settings or instruction file without following a planted link at the last step and
// without waiting on a FIFO or a device: the file must be a regular file, and for a workspace
// file the one actually opened must lie inside the workspace folder.
std::expected<std::string, ReadFailure> read_layer_bytes(const fs::path& path,
                                                         const std::optional<fs::path>& within) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is not taken for a
  // missing file; canonical() below then fails and gives broken_link.
  auto own = fs::symlink_status(path, ec);
  if (ec || own.type() == fs::file_type::not_found) return std::unexpected(ReadFailure::missing);
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::unexpected(ReadFailure::broken_link);
  if (within && !is_inside(real, *within)) return std::unexpected(ReadFailure::link_escape);

  // `real` holds no links, so O_NOFOLLOW refuses only a last component that became a link since
  // canonical() ran. O_NONBLOCK lets the open of a FIFO without a writer return at once, and the
  // fstat below then turns it away.
  os::UniqueFd fd(os::retry_eintr(
      [&] { return ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (!fd) return std::unexpected(ReadFailure::unreadable);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(ReadFailure::unreadable);
  if (within) {
    // A folder on the way may have been swapped for a link after canonical() looked.
    fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
    if (ec || !is_inside(opened, *within)) return std::unexpected(ReadFailure::link_escape);
  }
  std::string out(store::kReadCap, '\0');
  std::size_t got = 0;
  // read() may return fewer bytes than asked for, so the loop runs until end of file or the cap. A
  // longer file yields its first kReadCap bytes.
  while (got < store::kReadCap) {
    ssize_t n =
        os::retry_eintr([&] { return ::read(fd.get(), out.data() + got, store::kReadCap - got); });
    if (n < 0) return std::unexpected(ReadFailure::unreadable);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// `missing` would fall into the default, but both callers filter it out before asking for a code.
std::string_view failure_code(ReadFailure f) {
  switch (f) {
    case ReadFailure::broken_link:
      return "broken_link";
    case ReadFailure::link_escape:
      return "link_escape";
    default:
      return "unreadable";
  }
}

// Gives a Layer with only `object` and `bytes` filled; check_layer does the rest. Each failure
// except a missing file leaves one report, and nothing from the file is used.
std::optional<Layer> read_layer_file(const fs::path& path, const Reporter& report,
                                     const std::optional<fs::path>& within) {
  auto bytes = read_layer_bytes(path, within);
  if (!bytes) {
    if (bytes.error() != ReadFailure::missing) report("", failure_code(bytes.error()));
    return std::nullopt;
  }
  auto text = store::decode_text_file(*bytes);
  if (!text) {
    report("", text.error().code_text());
    return std::nullopt;
  }
  auto json = store::parse_record_json(*text);
  if (!json) {
    report("", "invalid_json");
    return std::nullopt;
  }
  if (!json->is_object()) {
    report("", "not_an_object");
    return std::nullopt;
  }
  if (auto v = json->find("version"); v != json->end()) {
    // Both 1 and 1.0 are accepted. Any other value, the string "1" included, refuses the whole
    // file, while a file without a version is read as usual.
    bool one = (v->is_number_integer() && v->get<std::int64_t>() == 1) ||
               (v->is_number_float() && v->get<double>() == 1.0);
    if (!one) {
      report("version", "unsupported_version");
      return std::nullopt;
    }
  }
  Layer layer;
  layer.object = std::move(*json);
  layer.bytes = std::move(*bytes);
  return layer;
}

// At most one scope prefix is removed, and the rest must be lower-case letters, digits and single
// inner hyphens, starting with a letter. "project:my-skill" passes; "my--skill", "skill-" and
// "user:org:x" do not, the last because a colon remains.
bool is_skill_name(std::string_view s) {
  for (std::string_view prefix : {"project:", "user:", "org:"})
    if (s.starts_with(prefix)) {
      s.remove_prefix(prefix.size());
      break;
    }
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z') || s.ends_with('-') ||
      s.find("--") != std::string_view::npos)
    return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// indexed("permissions.allow", 2) gives "permissions.allow[2]", which points the report at one
// entry.
std::string indexed(std::string_view key, std::size_t i) {
  return std::string(key) + "[" + std::to_string(i) + "]";
}

void check_allow(const Json& value, std::string_view scope, const Reporter& report, Layer& layer) {
  constexpr std::string_view key = "permissions.allow";
  if (!value.is_array()) return report(std::string(key), "bad_value");
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The limit counts positions in the array, not accepted rules, so bad and duplicate entries
    // use up places too. Each entry past it gets its own report.
    if (i >= kMaxAllowRules) {
      report(indexed(key, i), "too_many");
      continue;
    }
    auto rule = check_rule_text(value[i], scope);
    if (!rule) {
      // Duplicates are dropped without a report. The comparison uses the normalised text, so
      // "cmd.run:ls" and "cmd.run: ls" are one rule.
      report(indexed(key, i), rule.error());
    } else if (std::find(layer.allow.begin(), layer.allow.end(), *rule) == layer.allow.end()) {
      layer.allow.push_back(std::move(*rule));
    }
  }
}

// Handles the two keys that hold objects, skills and permissions. Each inner key is judged by
// itself, so one bad entry does not cost its neighbours.
void check_inner(std::string_view key, const Json& value, std::string_view scope,
                 const Reporter& report, Layer& layer) {
  if (!value.is_object()) return report(std::string(key), "bad_value");
  for (const auto& [inner, v] : value.items()) {
    std::string name = std::string(key) + "." + inner;
    // Tested before the scope, so a misspelt key is reported as unknown and not as forbidden in
    // this file.
    if (!one_of(name, {"skills.disabled", "permissions.mode", "permissions.allow",
                       "permissions.max_mode"})) {
      report(name, "unknown_key");
      continue;
    }
    if (!key_allowed_in_layer(scope, key, inner)) {
      report(name, "not_allowed_here");
      continue;
    }
    if (name == "permissions.mode") {
      if (v.is_string() &&
          one_of(v.get_ref<const std::string&>(), {"ask", "accept_edits", "workspace"})) {
        layer.mode = v.get<std::string>();
      } else if (v == "free") {
        // A file in the folder cannot make a workspace free.
        report(name, "free_not_kept");
        // Setting "ask" instead of leaving the mode empty means this layer still decides: a sealed
        // local file that says "free" resolves to "ask" and does not fall through to the user's
        // mode.
        layer.mode = "ask";
      } else {
        report(name, "bad_value");
      }
    } else if (name == "permissions.max_mode") {
      // Unlike for the mode, "free" is valid here, since as a ceiling it limits nothing.
      if (v.is_string() &&
          one_of(v.get_ref<const std::string&>(), {"ask", "accept_edits", "workspace", "free"}))
        layer.max_mode = v.get<std::string>();
      else
        report(name, "bad_value");
    } else if (name == "permissions.allow") {
      check_allow(v, scope, report, layer);
    } else {  // skills.disabled
      if (!v.is_array()) {
        report(name, "bad_value");
        continue;
      }
      // Repeated names are kept here; load_config_layers removes them once the layers are joined.
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i].is_string() && is_skill_name(v[i].get_ref<const std::string&>()))
          layer.disabled.push_back(v[i].get<std::string>());
        else
          report(indexed(name, i), "bad_value");
      }
    }
  }
}

void check_layer(Layer& layer, std::string_view scope, const Reporter& report) {
  for (const auto& [key, value] : layer.object.items()) {  // Json keeps keys sorted
    if (key == "$schema" || key == "version") continue;
    // Earlier versions kept the Hub address in the user's file; it is no setting of this layer.
    if (scope == "user" && key == "hub_url") continue;
    if (!one_of(key, {"check", "skills", "assistant", "model_tier", "permissions"})) {
      report(key, "unknown_key");
      continue;
    }
    // Set before the scope and the value are checked, so even a malformed permissions key makes
    // the local file subject to the seal and switches off the legacy entry.
    if (key == "permissions") layer.has_permissions = true;
    if (!key_allowed_in_layer(scope, key, "")) {
      report(key, "not_allowed_here");
      continue;
    }
    if (key == "assistant") {
      // The length limit applies to the trimmed name, and the trimmed name is what gets stored. A
      // value that is not a string becomes an empty view and ends in bad_value.
      std::string_view name = value.is_string() ? trim_unicode(value.get_ref<const std::string&>())
                                                : std::string_view();
      std::size_t n = char_count(name);
      if (value.is_string() && n >= 1 && n <= 64)
        layer.assistant = std::string(name);
      else
        report(key, "bad_value");
    } else if (key == "model_tier") {
      if (value.is_string() &&
          one_of(value.get_ref<const std::string&>(), {"auto", "light", "strong", "default"}))
        layer.model_tier = value.get<std::string>();
      else
        report(key, "bad_value");
    } else if (key == "check") {
      if (value.is_boolean())
        layer.check = value.get<bool>();
      else
        report(key, "bad_value");
    } else {
      check_inner(key, value, scope, report, layer);
    }
  }
}

// Reads the user's AGENTS.md. A missing or blank file gives no instructions and no report; one
// that cannot be read or decoded is reported under its own label.
std::optional<UserInstructions> read_instructions(const fs::path& home,
                                                  std::vector<RefusedSetting>& refused) {
  Reporter report{refused, kInstructionsLabel};
  // With no enclosing folder given, a link here may lead anywhere, unlike for the workspace files.
  auto bytes = read_layer_bytes(home / "AGENTS.md", std::nullopt);
  if (!bytes) {
    if (bytes.error() != ReadFailure::missing) report("", failure_code(bytes.error()));
    return std::nullopt;
  }
  auto text = store::decode_text_file(*bytes);
  if (!text) {
    report("", text.error().code_text());
    return std::nullopt;
  }
  if (trim_unicode(*text).empty()) return std::nullopt;
  std::size_t total = char_count(*text);
  UserInstructions out;
  out.text = take_chars(*text, kInstructionChars);
  // `chars` is the length kept, not the length of the file. With one character more than
  // kInstructionChars, `chars` equals the limit and `cut` is true.
  out.chars = std::min(total, kInstructionChars);
  out.cut = total > kInstructionChars;
  out.starts = take_chars(*text, 40);
  return out;
}

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// An empty `inner` asks about the outer key alone. check_layer asks that first and check_inner
// then asks per inner key: "permissions.mode" in a project file passes the first question and
// fails the second, while "assistant" there already fails the first.
bool key_allowed_in_layer(std::string_view scope, std::string_view key, std::string_view inner) {
  if (key == "skills") return inner.empty() || inner == "disabled";
  if (key == "model_tier") return inner.empty();
  if (key == "permissions") {
    if (inner.empty() || inner == "allow") return true;
    if (inner == "mode") return scope == "user" || scope == "local";
    if (inner == "max_mode") return scope == "project";
    return false;
  }
  if (key == "assistant") return inner.empty() && scope == "user";
  if (key == "check") return inner.empty() && scope == "local";
  return false;
}

// Returns the rule as "kind: pattern" with both sides trimmed, or a short reason code. Project
// files get a narrower set of rules than the other scopes.
std::expected<std::string, std::string> check_rule_text(const Json& value, std::string_view scope) {
  auto bad = [] { return std::unexpected(std::string("bad_rule")); };
  if (!value.is_string()) return bad();
  const std::string& text = value.get_ref<const std::string&>();
  // Only the first colon splits, so the pattern may contain more: "skill.run: project:build" gives
  // the pattern "project:build".
  auto colon = text.find(':');
  if (colon == std::string::npos) return bad();
  std::string kind(trim_unicode(std::string_view(text).substr(0, colon)));
  std::string pattern(trim_unicode(std::string_view(text).substr(colon + 1)));
  std::size_t n = char_count(pattern);
  if (!is_rule_kind(kind) || n < 1 || n > kMaxPatternChars ||
      pattern.find('\0') != std::string::npos)
    return bad();
  // "src\gen" becomes "src/gen" for a path kind; in the other kinds, such as cmd.run, a backslash
  // stays as written.
  if (std::find(kPathKinds.begin(), kPathKinds.end(), kind) != kPathKinds.end())
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
  // A project file cannot allow installs or secrets, and skill rules must name project skills:
  // "skill.run: user:x" is refused here but accepted from the user or local scope.
  if (scope == "project" && (one_of(kind, {"browser.install", "runtime.install", "secrets"}) ||
                             (kind == "skill.run" && !pattern.starts_with("project:"))))
    return std::unexpected(std::string("not_allowed_here"));
  return kind + ": " + pattern;
}

// Bundles this area's rule checks as callbacks for the workspaces code. The first fails with
// parse_rule's message, the second with a reason code.
workspaces::RuleSyntax rule_syntax() {
  workspaces::RuleSyntax syntax;
  syntax.parse_rule = [](std::string_view text) -> std::expected<std::string, std::string> {
    auto rule = parse_rule(text);
    if (!rule) return std::unexpected(rule.error());
    return rule->canonical_text();
  };
  syntax.check_rule_text = [](const Json& value, std::string_view scope) {
    return check_rule_text(value, scope);
  };
  return syntax;
}

// The order of steps matters: the seal and the acceptance check empty or withhold rules first,
// then the mode is chosen and capped, and only then are the allow lists joined.
ResolvedSettings load_config_layers(const LayerInputs& in) {
  ResolvedSettings out;
  std::vector<RefusedSetting>& refused = out.refused;

  std::optional<Layer> user, project, local;
  if (in.home) {
    Reporter report{refused, kUserLayerLabel};
    user = read_layer_file(*in.home / "settings.json", report, std::nullopt);
    if (user) check_layer(*user, "user", report);
  }
  std::optional<fs::path> folder;
  if (in.folder) {
    std::error_code ec;
    // The folder must be canonical because read_layer_bytes compares it with the canonical path of
    // each file; a folder reached through a link would otherwise seem not to contain its own
    // files. If it cannot be resolved, the project and local files are skipped.
    fs::path real = fs::canonical(*in.folder, ec);
    if (!ec) folder = real;
  }
  if (folder) {
    Reporter project_report{refused, kProjectLayerLabel};
    project = read_layer_file(*folder / ".larkspur" / "settings.json", project_report, folder);
    if (project) check_layer(*project, "project", project_report);
    Reporter local_report{refused, kLocalLayerLabel};
    local = read_layer_file(*folder / ".larkspur" / "settings.local.json", local_report, folder);
    if (local) check_layer(*local, "local", local_report);
  }

  // The seal: the local file's permissions count only while its bytes are the ones the program
  // last wrote or the user last kept.
  const bool local_has_permissions = local && local->has_permissions;
  if (local_has_permissions) {
    bool sealed = workspaces::seals_local_settings(in.record, local->bytes);
    if (!sealed) {
      // Only the permissions are dropped; the file's check, model_tier and disabled skills still
      // count.
      local->mode.reset();
      local->allow.clear();
      refused.push_back({std::string(kLocalLayerLabel), "permissions", "unsealed"});
      out.notices.push_back({"local_settings_changed", std::nullopt, std::nullopt});
    }
  }

  std::vector<std::string> project_rules;
  if (project && !project->allow.empty()) {
    // Filled even when the rules are not in force; only accepted ones reach out.allow below.
    out.project_allow = project->allow;
    if (in.policy.project_rules == "off") {
      refused.push_back({std::string(kProjectLayerLabel), "permissions.allow", "policy_off"});
    } else if (in.record && in.record->project_rules &&
               *in.record->project_rules == workspaces::rules_digest(project->allow)) {
      project_rules = project->allow;
    } else {
      refused.push_back(
          {std::string(kProjectLayerLabel), "permissions.allow", "pending_acceptance"});
      out.notices.push_back({"project_rules_pending", project->allow, std::nullopt});
    }
  }

  // The workspace entry stands in only while the local file has no permissions key. An unsealed
  // file still counts as having one, so breaking the seal does not bring the older entry's mode
  // and rules back.
  const bool legacy = in.entry && !local_has_permissions;

  // First match wins: local, then the legacy entry, then user. With none of them, the defaults of
  // ResolvedSettings stay.
  if (local && local->mode) {
    out.mode = *local->mode, out.mode_source = "local";
  } else if (legacy) {
    // A legacy "free" ranks 3 and so becomes "ask".
    out.mode = mode_rank(in.entry->mode) < 3 ? in.entry->mode : "ask";
    out.mode_source = "legacy";
  } else if (user && user->mode) {
    out.mode = *user->mode, out.mode_source = "user";
  }

  std::string policy_cap = in.policy.max_mode && one_of(*in.policy.max_mode, {"ask", "accept_edits",
                                                                              "workspace", "free"})
                               ? *in.policy.max_mode
                               : "free";
  std::string project_cap = project && project->max_mode ? *project->max_mode : "free";
  // Strictly lower, so on a tie the policy is named as the cap. With mode "workspace" (2), project
  // cap "accept_edits" (1) and policy cap "free" (3), the mode drops to "accept_edits" and
  // mode_capped_by is "project".
  bool project_lower = mode_rank(project_cap) < mode_rank(policy_cap);
  out.max_mode = project_lower ? project_cap : policy_cap;
  if (mode_rank(out.mode) > mode_rank(out.max_mode)) {
    out.mode = out.max_mode;
    out.mode_capped_by = project_lower ? "project" : "policy";
  }

  // The lists are joined in the order local, legacy, accepted project, user, and a rule found in
  // several keeps its first place.
  if (local)
    for (const auto& r : local->allow)
      add_unique(out.allow, r);
  // Entry rules go through the same check as file rules, but one that fails is skipped without a
  // report.
  if (legacy)
    for (const auto& r : in.entry->rules)
      if (auto canon = check_rule_text(Json(r), "local")) add_unique(out.allow, *canon);
  for (const auto& r : project_rules)
    add_unique(out.allow, r);
  if (user)
    for (const auto& r : user->allow)
      add_unique(out.allow, r);

  if (local && local->model_tier) {
    out.model_tier = *local->model_tier, out.model_tier_source = "local";
  } else if (project && project->model_tier) {
    out.model_tier = *project->model_tier, out.model_tier_source = "project";
  } else if (user && user->model_tier) {
    out.model_tier = *user->model_tier, out.model_tier_source = "user";
  }

  // key_allowed_in_layer accepts this key only in the user's file, so no other layer needs asking.
  if (user) out.assistant = user->assistant;

  if (local && local->check)
    out.check = *local->check;
  else if (legacy)
    out.check = in.entry->check;

  // Disabled skills add up across layers, so no layer can turn back on what another one disabled.
  for (const Layer* l :
       {local ? &*local : nullptr, project ? &*project : nullptr, user ? &*user : nullptr})
    if (l)
      out.disabled_skills.insert(out.disabled_skills.end(), l->disabled.begin(), l->disabled.end());
  // std::unique removes only neighbouring duplicates, so the list must be sorted first.
  std::sort(out.disabled_skills.begin(), out.disabled_skills.end());
  out.disabled_skills.erase(std::unique(out.disabled_skills.begin(), out.disabled_skills.end()),
                            out.disabled_skills.end());

  if (in.home) out.user_instructions = read_instructions(*in.home, refused);

  // Comes last because every reader above, read_instructions included, may still append to this
  // list.
  std::sort(refused.begin(), refused.end());
  return out;
}

// Keys appear in the order they are assigned here. Absent optional values are written as null, so
// the top-level keys are the same for every result; project_allow is not written.
store::OrderedJson resolved_settings_to_json(const ResolvedSettings& s) {
  using store::OrderedJson;
  auto or_null = [](const std::optional<std::string>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
  };
  OrderedJson doc;
  doc["mode"] = s.mode;
  doc["mode_source"] = s.mode_source;
  doc["max_mode"] = s.max_mode;
  doc["mode_capped_by"] = or_null(s.mode_capped_by);
  doc["allow"] = s.allow;
  doc["model_tier"] = s.model_tier;
  doc["model_tier_source"] = s.model_tier_source;
  doc["assistant"] = or_null(s.assistant);
  doc["check"] = s.check;
  doc["disabled_skills"] = s.disabled_skills;
  if (s.user_instructions) {
    OrderedJson ui;
    ui["text"] = s.user_instructions->text;
    ui["chars"] = s.user_instructions->chars;
    ui["cut"] = s.user_instructions->cut;
    ui["starts"] = s.user_instructions->starts;
    doc["user_instructions"] = std::move(ui);
  } else {
    doc["user_instructions"] = nullptr;
  }
  OrderedJson refused = OrderedJson::array();
  for (const auto& r : s.refused)
    refused.push_back(OrderedJson{{"file", r.file}, {"key", r.key}, {"reason", r.reason}});
  doc["refused"] = std::move(refused);
  OrderedJson notices = OrderedJson::array();
  for (const auto& n : s.notices) {
    OrderedJson one;
    one["kind"] = n.kind;
    // Unlike the top-level values, absent rules and handles are left out of a notice altogether.
    if (n.rules) one["rules"] = *n.rules;
    if (n.handles) one["handles"] = *n.handles;
    notices.push_back(std::move(one));
  }
  doc["notices"] = std::move(notices);
  return doc;
}

}  // namespace larkspur::policy
