#pragma once
// The outcome of one client call or of one of its steps.

#include <string>

#include <nlohmann/json.hpp>

namespace larkspur::tools {

using Json = nlohmann::json;

struct CallOutcome {
  // refused: the agent or the user must choose differently; failed: an operating-system problem.
  enum class Kind { value, refused, failed };

  Kind kind = Kind::value;
  Json value;           // for Kind::value
  std::string message;  // for refused and failed

  static CallOutcome ok(Json v) { return {Kind::value, std::move(v), {}}; }
  static CallOutcome refused(std::string m) { return {Kind::refused, nullptr, std::move(m)}; }
  static CallOutcome failed(std::string m) { return {Kind::failed, nullptr, std::move(m)}; }

  bool is_ok() const { return kind == Kind::value; }
};

// {"ok": true, "value": v}, or {"error": {"kind": "refused"|"failed", "message": m}, "ok": false}.
Json outcome_to_json(const CallOutcome& outcome);

}  // namespace larkspur::tools
