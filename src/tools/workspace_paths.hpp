#pragma once
// The rules that keep an agent's path texts inside its workspace folder, and the bounded list
// that listing tools collect into.
//
// A path text is relative to the folder with "/" as its only separator. Whether a path lies
// inside the folder is always decided between canonical paths, component by component.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_outcome.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxPathChars = 500;

// The workspace folder in canonical form, or the failure "the folder is not available: {}".
std::expected<fs::path, CallOutcome> check_folder_available(const fs::path& folder);

// The parts of a path text (none empty, ".", ".." or ".git"), or a refusal naming the text.
std::expected<std::vector<std::string>, CallOutcome> normalize_path(std::string_view text);

// The parts joined with "/", or "." for none.
std::string display_path(const std::vector<std::string>& parts);

struct ResolvedPath {
  fs::path canonical;   // links followed; inside the folder
  std::string display;  // the parts as written, "." for the folder itself
};

// An existing path inside `canonical_folder` (the one check_folder_available gave), or a refusal
// or failure naming its display path.
std::expected<ResolvedPath, CallOutcome> resolve_in_folder(const fs::path& canonical_folder,
                                                           std::string_view text);

// True when `path` is `base` or lies below it, compared component by component.
bool is_within(const fs::path& base, const fs::path& path);

// The components of `path` below `base` joined with "/" (invalid UTF-8 replaced); empty for the
// base itself and for a path outside it.
std::string relative_slash_path(const fs::path& base, const fs::path& path);

// True for ".git" in any ASCII letter case.
bool is_git_name(std::string_view name);

// A JSON array that never grows past its character budget. Once a value did not fit, it takes
// nothing more, however small.
class BudgetedList {
 public:
  explicit BudgetedList(std::size_t budget) : budget_(budget) {}

  // Appends `value` when json_text_len(value) + 2 fits in what is left; false otherwise.
  bool push_within_budget(Json value);

  bool stopped() const { return stopped_; }
  void stop() { stopped_ = true; }
  std::size_t size() const { return items_.size(); }
  std::size_t budget_left() const { return budget_; }
  Json take() { return std::move(items_); }

 private:
  Json items_ = Json::array();
  std::size_t budget_;
  bool stopped_ = false;
};

}  // namespace larkspur::tools
