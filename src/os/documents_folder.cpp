/*
 * Finds the documents folder by reading user-dirs.dirs line by line, without running a shell. The
 * parser works on text alone and skips a line it can't use; documents_folder supplies the text and
 * decides when the fallback applies.
 */
#include "os/documents_folder.hpp"

#include <fstream>
#include <sstream>

namespace larkspur::os {

std::optional<fs::path> parse_documents_entry(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // Moved on before the checks below, so that each continue goes to the next line instead of
    // looping on this one.
    start = end == std::string_view::npos ? text.size() : end + 1;
    auto b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos || line[b] == '#') continue;
    line.remove_prefix(b);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    auto eq = line.find_first_not_of(" \t");
    // Also turns away longer names: after "XDG_DOCUMENTS_DIR_OLD" loses the key, "_" stands where
    // "=" must be.
    if (eq == std::string_view::npos || line[eq] != '=') continue;
    line.remove_prefix(eq + 1);
    auto q = line.find_first_not_of(" \t");
    if (q == std::string_view::npos || line[q] != '"') continue;
    line.remove_prefix(q + 1);
    // The quoted value: a backslash takes the next character literally.
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    fs::path p;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      // Drops the five characters of "$HOME". The leading slashes go too, because joining an
      // absolute path would replace home: "$HOME//Docs" leaves "Docs" and gives home/Docs.
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
      p = rest.empty() ? home : home / rest;
    } else if (value.starts_with("/")) {
      p = value;
    } else {
      continue;
    }
    found = p;  // the last assignment wins, as the shell that sources the file would see it
  }
  return found;
}

fs::path documents_folder(const EnvGet& env, const fs::path& home) {
  fs::path fallback = home / "Documents";
  fs::path config;
  if (auto c = env("XDG_CONFIG_HOME"); c && c->starts_with("/"))
    config = *c;
  else
    config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (!in) return fallback;
  std::ostringstream text;
  text << in.rdbuf();
  auto p = parse_documents_entry(text.str(), home);
  // Two comparisons, because normalizing keeps a trailing slash: with home "/home/u", "$HOME/."
  // becomes "/home/u/", which equals only the second form.
  if (!p || p->lexically_normal() == home.lexically_normal() ||
      p->lexically_normal() == (home / "").lexically_normal())
    return fallback;
  return *p;
}

}  // namespace larkspur::os
