/*
 * Turns an outcome into its JSON answer, with the value on success and the kind and message
 * otherwise.
 */
#include "tools/call_outcome.hpp"

namespace larkspur::tools {

Json outcome_to_json(const CallOutcome& outcome) {
  if (outcome.is_ok()) return Json{{"ok", true}, {"value", outcome.value}};
  const char* kind = outcome.kind == CallOutcome::Kind::refused ? "refused" : "failed";
  return Json{{"error", {{"kind", kind}, {"message", outcome.message}}}, {"ok", false}};
}

}  // namespace larkspur::tools
