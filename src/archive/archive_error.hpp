#pragma once
// The error of every archive operation: a refusal (a rule or a limit says no) or a failure (the
// archive can't be read, or a file-system or codec step went wrong). The text is complete and is
// handed on unchanged; nothing is put before it later.

#include <string>
#include <utility>

#include "tools/call_outcome.hpp"

namespace larkspur::archive {

using tools::Json;

struct ArchiveError {
  enum class Kind { refusal, failure };
  Kind kind = Kind::failure;
  std::string text;

  static ArchiveError refusal(std::string t) { return {Kind::refusal, std::move(t)}; }
  static ArchiveError failure(std::string t) { return {Kind::failure, std::move(t)}; }
  bool is_refusal() const { return kind == Kind::refusal; }
  bool operator==(const ArchiveError&) const = default;
};

inline tools::CallOutcome to_outcome(const ArchiveError& e) {
  return e.is_refusal() ? tools::CallOutcome::refused(e.text) : tools::CallOutcome::failed(e.text);
}

// Sizes in messages: whole MiB, the fraction dropped.
constexpr unsigned long long mib(unsigned long long bytes) {
  return bytes >> 20;
}

}  // namespace larkspur::archive
