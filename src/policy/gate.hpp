#pragma once
// Turning a verdict into what the caller does: run the tool, or answer at once (the card's
// waiting answer, or a ready result); and marking a finished result with why it was allowed.

#include <variant>

#include <nlohmann/json.hpp>

#include "policy/verdict.hpp"

namespace larkspur::policy {

// {"ok": false, "error": {"kind": "ask", "message": "{kind} {subject}: waiting for the user's
// yes", "rule", "sandboxed", "subject"}}: what the agent receives and the card is drawn from.
Json build_ask_answer(const Ask& ask);

// The ask answer with every key of `extra` copied into its "error" (replacing same-named keys);
// the plain answer when `extra` is not an object.
Json run_gate_merging_value(const Ask& ask, const Json& extra);

// For a verdict that is not Refused (the caller answers that first): the Allowed verdict, for
// the tool to run, or the answer to return now.
std::variant<Allowed, Json> resolve_gate_verdict(const Verdict& verdict);

// When the result's "value" is an object holding "approval", that key becomes the reason;
// anything else comes back unchanged, and no key is ever added.
Json add_approval_field(Json result, std::string_view reason);

// The tool's result marked with the reason its call was allowed.
Json apply_consent(const ClientCallRequest& call, Json result, const Allowed& verdict);

}  // namespace larkspur::policy
