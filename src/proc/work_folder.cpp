#include "proc/work_folder.hpp"

#include <system_error>
#include <vector>

#include "proc/fill_text.hpp"
#include "proc/utf8_stream.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;

bool is_git_name(std::string_view part) {
  if (part.size() != 4) return false;
  std::string lower(part);
  for (char& c : lower)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == ".git";
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::expected<std::vector<std::string>, CallOutcome> path_parts(std::string_view text) {
  if (utf8_length(text) > 500)
    return std::unexpected(CallOutcome::refused("a path of at most 500 characters"));
  if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos)
    return std::unexpected(CallOutcome::refused(
        fill_text("{}: a path relative to the folder, with forward slashes", text)));
  if (!text.empty() && (text[0] == '~' || text[0] == '/' ||
                        (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':')))
    return std::unexpected(
        CallOutcome::refused(fill_text("{}: outside the folder (paths are relative to it)", text)));
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..")
      return std::unexpected(
          CallOutcome::refused(fill_text("{}: outside the folder ('..' is not allowed)", text)));
    if (is_git_name(part))
      return std::unexpected(
          CallOutcome::refused(fill_text("{}: git's own files are not readable", text)));
    parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

std::expected<WorkFolder, CallOutcome> resolve_work_path(const fs::path& folder,
                                                         std::string_view text) {
  auto parts = path_parts(text);
  if (!parts) return std::unexpected(parts.error());
  std::string display;
  for (const auto& p : *parts) {
    if (!display.empty()) display += '/';
    display += p;
  }
  if (display.empty()) display.push_back('.');

  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  if (ec)
    return std::unexpected(
        CallOutcome::failed(fill_text("the folder is not available: {}", ec.message())));
  fs::path full = base;
  for (const auto& p : *parts)
    full /= p;
  fs::path real = fs::canonical(full, ec);
  if (ec == std::errc::no_such_file_or_directory)
    return std::unexpected(CallOutcome::failed(fill_text("no such file or folder: {}", display)));
  if (ec) return std::unexpected(CallOutcome::failed(fill_text("{}: {}", display, ec.message())));

  // Inside the folder, compared part by part.
  auto r = real.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r) {
    if (r == real.end() || *r != *b)
      return std::unexpected(CallOutcome::refused(
          fill_text("{}: outside the folder (a link leads out of it)", display)));
  }
  for (; r != real.end(); ++r) {
    if (is_git_name(r->string()))
      return std::unexpected(
          CallOutcome::refused(fill_text("{}: git's own files are not readable", display)));
  }
  return WorkFolder{std::move(real), std::move(display)};
}

std::expected<WorkFolder, CallOutcome> resolve_work_folder(const fs::path& folder,
                                                           std::string_view text) {
  auto where = resolve_work_path(folder, text);
  if (!where) return where;
  std::error_code ec;
  if (!fs::is_directory(where->path, ec))
    return std::unexpected(CallOutcome::failed(fill_text("{}: not a folder", where->display)));
  return where;
}

}  // namespace larkspur::proc
