/*
 * Turns a policy verdict into either leave to run the tool or a JSON answer to return at once, and
 * writes the reason for the approval into finished results. The functions keep no state.
 */
#include "policy/gate.hpp"

#include <string>

namespace larkspur::policy {

Json build_ask_answer(const Ask& ask) {
  // Kind "cmd.run" with subject "ls" gives "cmd.run ls: waiting for the user's yes"; an empty
  // subject adds no stray space.
  std::string message = ask.kind;
  if (!ask.subject.empty()) message += " " + ask.subject;
  message += ": waiting for the user's yes";
  return Json{{"ok", false},
              {"error",
               {{"kind", "ask"},
                {"message", message},
                {"rule", ask.rule},
                {"sandboxed", ask.sandboxed},
                {"subject", ask.subject}}}};
}

Json run_gate_merging_value(const Ask& ask, const Json& extra) {
  Json answer = build_ask_answer(ask);
  // Writes go only below "error", so extra keys can't turn the outer "ok" to true.
  if (extra.is_object())
    for (const auto& [key, value] : extra.items())
      answer["error"][key] = value;
  return answer;
}

std::variant<Allowed, Json> resolve_gate_verdict(const Verdict& verdict) {
  if (const auto* a = std::get_if<Allowed>(&verdict)) return *a;
  if (const auto* a = std::get_if<Ask>(&verdict)) return build_ask_answer(*a);
  if (const auto* a = std::get_if<Answered>(&verdict)) return a->result;
  // A refusal reaching here is the caller's slip; it still must not run anything.
  const auto& refused = std::get<Refused>(verdict);
  return Json{{"ok", false}, {"error", {{"kind", "refused"}, {"message", refused.text}}}};
}

Json add_approval_field(Json result, std::string_view reason) {
  if (!result.is_object()) return result;
  auto value = result.find("value");
  // The type tests come first because contains and the key lookup only make sense on an object.
  if (value == result.end() || !value->is_object() || !value->contains("approval")) return result;
  (*value)["approval"] = std::string(reason);
  return result;
}

Json apply_consent(const ClientCallRequest&, Json result, const Allowed& verdict) {
  return add_approval_field(std::move(result), verdict.reason);
}

}  // namespace larkspur::policy
