/*
 * Decides whether a call runs, needs the user's yes, or is turned away, and judges the user's
 * answer when the call comes back. decide_call_permission works out the mode, subject and
 * fingerprint, then lets kind_policy weigh mode and rules. If that does not allow the call, the
 * first pass records the fingerprint as shown and returns Ask; a second pass carrying a consent
 * must find that mark before the consent counts. The link between the two passes is the session
 * memory in the context. An empty suggestion from kind_policy means that no lasting rule may be
 * accepted for the call.
 */
#include "policy/verdict.hpp"

#include "policy/secret_files.hpp"
#include "policy/subjects.hpp"
#include "policy/unicode_text.hpp"

namespace larkspur::policy {
namespace {

constexpr std::string_view kCheckUnavailable = "project checks aren't available here";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool holds_shell_metachar(std::string_view s) {
  for (char32_t c : decode_chars(s))
    if (is_shell_metachar(c)) return true;
  return false;
}

// Offers the first word, plus the second when it looks like a subcommand, followed by "*". "git
// status -s" gives "git status*", while "ls -la" gives "ls*" because the second word starts with a
// dash. A line with a shell metacharacter is kept whole instead of being widened to a prefix.
std::string command_suggestion_pattern(std::string_view subject) {
  if (holds_shell_metachar(subject)) return std::string(subject);
  auto words = split_unicode_space(subject);
  // An empty command would otherwise be offered "*", a rule for every command there is.
  if (words.empty()) return {};
  std::string kept = words[0];
  if (words.size() >= 2) {
    const std::string& second = words[1];
    bool plain = !second.empty() && second[0] != '-';
    for (char c : second)
      plain = plain && (is_ascii_alnum(c) || c == '-' || c == ':' || c == '_');
    if (plain) kept += " " + second;
  }
  return kept + "*";
}

Verdict allowed(std::string reason, SandboxSetting passed,
                std::optional<std::string> check_command = std::nullopt) {
  // Must be worked out before reason is moved from on the next line.
  SandboxSetting sandbox = reason == "free" ? SandboxSetting::free : passed;
  return Allowed{std::move(reason), sandbox, std::move(check_command)};
}

}  // namespace

std::string_view mode_text(Mode mode) {
  switch (mode) {
    case Mode::ask:
      return "ask";
    case Mode::accept_edits:
      return "accept_edits";
    case Mode::workspace:
      return "workspace";
    case Mode::free:
      return "free";
  }
  // Reached only by a value outside the enumerators, which reads as the strictest mode.
  return "ask";
}

Mode call_mode(const FreeSessions& free_sessions, std::string_view session_id,
               std::string_view mode, std::string_view max_mode) {
  bool cap_allows_free = max_mode != "ask" && max_mode != "accept_edits" && max_mode != "workspace";
  if (cap_allows_free && free_sessions.contains(session_id)) return Mode::free;
  // The mode text "free" is not matched here and ends up as ask: Free comes only from the
  // session's entry in free_sessions.
  if (mode == "accept_edits") return Mode::accept_edits;
  if (mode == "workspace") return Mode::workspace;
  return Mode::ask;
}

std::vector<Rule> parse_rules(const std::vector<std::string>& texts) {
  std::vector<Rule> out;
  for (const auto& t : texts)
    if (auto r = parse_rule(t)) out.push_back(std::move(*r));
  return out;
}

std::string suggest_rule(std::string_view kind, std::string_view subject) {
  if (!is_rule_kind(kind)) return {};
  std::string pattern;
  if (kind == "cmd.check" || kind == "runtime.install") {
    pattern = subject;
  } else if (kind == "skill.run") {
    // Keeps the script and opens up its arguments: "user:pdf/a.py x" becomes "user:pdf/a.py *".
    // Without a space, find returns npos and the whole subject is kept.
    pattern = std::string(subject.substr(0, subject.find(' '))) + " *";
  } else if (kind == "git.commit" || kind == "browser.install") {
    pattern = "*";
  } else if (kind == "cmd.run" || kind == "cmd.start") {
    pattern = command_suggestion_pattern(subject);
  } else {
    std::string_view rest = subject;
    while (rest.starts_with("./"))
      rest.remove_prefix(2);
    auto slash = rest.rfind('/');
    pattern = slash == std::string_view::npos ? std::string(subject)
                                              : std::string(rest.substr(0, slash)) + "/**";
  }
  std::string text = std::string(kind) + ": " + pattern;
  // The offer is parsed and tried on its own subject, so a card never proposes a rule that would
  // fail to cover the call it is shown for.
  auto rule = parse_rule(text);
  if (!rule || !rule_matches(*rule, kind, subject)) return {};
  return text;
}

KindPolicy kind_policy(Mode mode, const std::vector<Rule>& rules, std::string_view kind,
                       std::string_view subject) {
  // Tested before the kind, so Free also covers the kinds that otherwise ask each time.
  if (mode == Mode::free) return {true, "free", {}};
  auto any_rule = [&] {
    for (const auto& r : rules)
      if (rule_matches(r, kind, subject)) return true;
    return false;
  };
  switch (kind_class(kind)) {
    case KindClass::path:
      // The edit modes matter only for path kinds; commands below still need a rule or a yes in
      // both of them.
      if (mode == Mode::accept_edits || mode == Mode::workspace) return {true, "mode", {}};
      if (any_rule()) return {true, "rule", {}};
      return {false, {}, suggest_rule(kind, subject)};
    case KindClass::command:
      // A command that names a secret file is asked about every time, whatever the rules say.
      if (command_touches_secret_paths(subject)) return {false, {}, {}};
      if (any_rule()) return {true, "rule", {}};
      return {false, {}, suggest_rule(kind, subject)};
    case KindClass::policy:
      // A push publishes the work: the user says yes to each one, and no rule can do it for them.
      if (kind == "git.push") return {false, {}, {}};
      return {true, "policy", {}};
    case KindClass::other:
      return {false, {}, {}};
  }
  return {false, {}, {}};
}

Verdict decide_call_permission(const ClientCallRequest& call, const WorkspacePolicy& policy,
                               const VerdictContext& context) {
  // context.memory is dereferenced without a test, so a caller that replaces the default must
  // supply a valid pointer.
  SessionMemory& memory = *context.memory;
  const Mode mode = call_mode(memory.free_sessions, call.session_id, policy.mode, policy.max_mode);

  std::optional<std::string> check_line;
  if (call.kind == "cmd.check") {
    const CheckProbe& probe = context.check_probe;
    if (!probe.folder_available || !probe.command_line)
      return Refused{std::string(kCheckUnavailable)};
    auto folder = probe.folder_available(context.folder);
    if (!folder) return Answered{folder.error()};
    // Fetched once and reused for the subject, the fingerprint and the verdict's check_command, so
    // the line that is judged is the line handed on to run. If it changes between card and answer,
    // the fingerprint changes and the old card's mark no longer fits.
    check_line = probe.command_line(*folder, call.args, context.check);
    // Nothing would run: there is nothing to ask about.
    if (!check_line)
      return Allowed{"policy", mode == Mode::free ? SandboxSetting::free : context.sandbox, {}};
  }

  const std::vector<Rule> rules = parse_rules(policy.rules);
  const std::string subject = call_subject(call.kind, call.args, check_line);
  const std::uint64_t fingerprint =
      call_fingerprint(call.workspace_id, call.session_id, call.kind, call.args,
                       check_line ? std::optional<std::string_view>(*check_line) : std::nullopt);

  KindPolicy judged = kind_policy(mode, rules, call.kind, subject);
  if (judged.allowed) return allowed(std::move(judged.reason), context.sandbox, check_line);
  // No card for a call that would be refused after the user's yes.
  if (context.refusal_before_asking)
    if (auto refused = context.refusal_before_asking(call.kind, call.args))
      return Answered{std::move(*refused)};

  // First pass: the mark must be recorded before Ask is returned, or the answer would be refused
  // with kNoCardShown.
  if (!call.consent) {
    memory.cards.record_shown(fingerprint);
    return Ask{call.kind, subject, std::move(judged.suggestion), false};
  }
  const std::string consent(trim_unicode(*call.consent));
  // The mark is taken before the consent is judged, so an unreadable rule or one that does not
  // match uses it up as well. Only a failed save puts it back.
  const auto shown = memory.cards.take_mark(fingerprint);
  if (!shown) return Refused{std::string(kNoCardShown)};
  if (consent == "once") return allowed("user", context.sandbox, check_line);
  // Comes after "once", so a call that no rule may cover can still be approved a single time.
  if (judged.suggestion.empty()) return Refused{std::string(kAskedEachTime)};
  auto rule = parse_rule(consent);
  if (!rule) return Refused{rule.error()};
  // The user may send a rule other than the suggested one, but it has to cover this very call
  // before it is saved.
  if (!rule_matches(*rule, call.kind, subject))
    return Refused{"the rule `" + rule->canonical_text() + "` doesn't allow this call"};
  // With no way to save, the yes still counts for this call, and the reason is "user" because no
  // rule was kept.
  if (!context.save_rule) return allowed("user", context.sandbox, check_line);
  auto saved = context.save_rule(consent);
  if (!saved) {
    // Not the user's answer but our failure to keep it: the card may be answered again.
    memory.cards.put_back(fingerprint, *shown);
    return Refused{saved.error()};
  }
  // A false here means that nothing was saved because the workspace is not registered, so the call
  // runs on the user's word alone.
  return allowed(*saved ? "rule" : "user", context.sandbox, check_line);
}

}  // namespace larkspur::policy
