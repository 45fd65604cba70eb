/*
 * Turns path texts from tool calls into canonical paths inside a workspace folder, or into a
 * refusal or failure. resolve_in_folder first has normalize_path judge the text alone, then
 * resolves links on disk and checks the result again, because a link can lead where the text does
 * not show. Both is_within and relative_slash_path compare whole components and do not touch the
 * disk, so callers pass paths that are already canonical. BudgetedList separately keeps a list of
 * JSON values within a character budget.
 */
#include "tools/workspace_paths.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "store/ascii_text.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::tools {

std::expected<fs::path, CallOutcome> check_folder_available(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec)
    return std::unexpected(CallOutcome::failed("the folder is not available: " + ec.message()));
  // Passing ec keeps the check from throwing; an error here reads as not being a folder.
  if (!fs::is_directory(canonical, ec))
    return std::unexpected(CallOutcome::failed("the folder is not available: not a folder"));
  return canonical;
}

bool is_git_name(std::string_view name) {
  return store::iequals_ascii(name, ".git");
}

std::expected<std::vector<std::string>, CallOutcome> normalize_path(std::string_view text) {
  // The length comes first, and its refusal leaves out the text, so an overlong path is not echoed
  // back as the later messages do.
  if (char_count(text) > kMaxPathChars)
    return std::unexpected(
        CallOutcome::refused(fmt::format("a path of at most {} characters", kMaxPathChars)));
  if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos)
    return std::unexpected(CallOutcome::refused(
        fmt::format("{}: a path relative to the folder, with forward slashes", text)));
  // A letter and a colon count as a drive wherever they start the text, so a relative name such as
  // "a:b" is refused too.
  bool drive = text.size() >= 2 &&
               ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
               text[1] == ':';
  if (!text.empty() && (text[0] == '~' || text[0] == '/' || drive))
    return std::unexpected(CallOutcome::refused(
        fmt::format("{}: outside the folder (paths are relative to it)", text)));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view piece = text.substr(start, slash - start);
    // Advancing before the skip below matters: an empty or "." piece would otherwise be found
    // again forever.
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    // Refused even where it would stay inside, as in "a/../b", so the returned parts can be joined
    // without leaving the folder by text.
    if (piece == "..")
      return std::unexpected(
          CallOutcome::refused(fmt::format("{}: outside the folder ('..' is not allowed)", text)));
    if (is_git_name(piece))
      return std::unexpected(
          CallOutcome::refused(fmt::format("{}: git's own files are not readable", text)));
    parts.emplace_back(piece);
  }
  return parts;
}

std::string display_path(const std::vector<std::string>& parts) {
  if (parts.empty()) return ".";
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

bool is_within(const fs::path& base, const fs::path& path) {
  auto b = base.begin(), be = base.end();
  auto p = path.begin(), pe = path.end();
  for (; b != be; ++b, ++p) {
    // A trailing separator shows up as an empty last element; it adds no component.
    if (b->empty() && std::next(b) == be) return true;
    // Comparing components rather than characters keeps "/workspace" from counting as inside
    // "/work". A path equal to the base passes, since the loop ends without a mismatch.
    if (p == pe || *b != *p) return false;
  }
  return true;
}

// An empty result has two meanings: the path lies outside the base, or it is the base itself.
std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  if (!is_within(base, path)) return {};
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) break;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += lossy_utf8(p->native());
  }
  return out;
}

std::expected<ResolvedPath, CallOutcome> resolve_in_folder(const fs::path& canonical_folder,
                                                           std::string_view text) {
  auto parts = normalize_path(text);
  if (!parts) return std::unexpected(parts.error());
  std::string display = display_path(*parts);
  fs::path full = canonical_folder;
  for (const auto& p : *parts)
    full /= p;
  std::error_code ec;
  fs::path canonical = fs::canonical(full, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory)
      return std::unexpected(CallOutcome::failed("no such file or folder: " + display));
    return std::unexpected(CallOutcome::failed(fmt::format("{}: {}", display, ec.message())));
  }
  if (!is_within(canonical_folder, canonical))
    return std::unexpected(
        CallOutcome::refused(display + ": outside the folder (a link leads out of it)"));
  // Skips the folder's own components, so a workspace that itself lies below a .git folder is not
  // refused for that. The rest is checked again because a link named "docs" may resolve to
  // ".git/hooks", which normalize_path could not see.
  auto below = canonical.begin();
  for (auto b = canonical_folder.begin(); b != canonical_folder.end(); ++b)
    ++below;
  for (; below != canonical.end(); ++below)
    if (is_git_name(below->native()))
      return std::unexpected(CallOutcome::refused(display + ": git's own files are not readable"));
  return ResolvedPath{std::move(canonical), std::move(display)};
}

bool BudgetedList::push_within_budget(Json value) {
  // The extra 2 pays for the ", " separator, as json_text_len counts it, and is charged for the
  // first item too: a value of 10 characters needs a budget of 12.
  std::size_t cost = json_text_len(value) + 2;
  // After one refusal every later value is refused as well, even a smaller one that would fit, so
  // the kept items are an unbroken beginning of what was offered.
  if (stopped_ || budget_ < cost) {
    stopped_ = true;
    return false;
  }
  budget_ -= cost;
  items_.push_back(std::move(value));
  return true;
}

}  // namespace larkspur::tools
