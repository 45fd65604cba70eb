/*
 * Builds the text of a deployment guide from a folder's packed file list and from names found in a
 * few of its files. compose_deploy_md drives the rest: it sorts the list into compose files and
 * env examples, reads them through read_folder_text_file, scans the text for services and
 * variables, and then writes the sections in a fixed order. The parsers are plain line and
 * substring scans, not YAML or TOML parsers, so text that doesn't fit their simple shapes is
 * skipped without an error. No state is kept between calls and the guide is only returned as a
 * string.
 */
#include "archive/deploy_guide.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "os/fd.hpp"
#include "store/utf8.hpp"
#include "tools/file_access.hpp"

namespace larkspur::archive {
namespace {

constexpr std::size_t kMaxGuideRead = 262144;

// Changes only the bytes A to Z, so the length stays the same and the bytes of multi-byte UTF-8
// characters pass through untouched, whatever the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view last_component(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Lines split at each line feed; a carriage return before it is dropped; no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", "" and
  // "b": blank lines inside the text are kept.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// A fixed ASCII set, so the result doesn't depend on the locale and a negative char is a valid
// argument, which it isn't for std::isspace.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string backticked(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + items[i] + "`";
  }
  return out;
}

bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Orders the map and the sets of compose_deploy_md, so the same folder gives the same guide: "Z"
// (90) comes before "_" (95), and that before "a" (97).
struct ByteLess {
  bool operator()(const std::string& a, const std::string& b) const { return byte_less(a, b); }
};

}  // namespace

// A file that can't be opened gives the same empty string as an empty file. The callers need no
// error path: their scans find nothing in it and the guide goes on without its names.
std::string read_folder_text_file(const fs::path& folder, std::string_view rel) {
  struct stat st {};
  auto fd = tools::open_regular_nofollow(folder / rel, st);
  if (!fd) return {};
  std::string bytes;
  (void)tools::read_fd_into(fd->get(), bytes, kMaxGuideRead);
  if (!store::is_valid_utf8(bytes)) return {};
  return bytes;
}

// Looks at the last component only, so "deploy/Compose.YML" matches too; compose_deploy_md adds
// the rule that the file must be at the top of the folder.
bool is_compose_file_name(std::string_view rel) {
  std::string n = ascii_lower(last_component(rel));
  return n == "compose.yml" || n == "compose.yaml" || n == "docker-compose.yml" ||
         n == "docker-compose.yaml";
}

bool is_env_example_name(std::string_view rel) {
  std::string n = ascii_lower(last_component(rel));
  return n == ".env.dist" || n == ".env.sample" || n == ".env.example" || n == ".env.template";
}

// Finds services by indentation alone. With "services:", then "web:" at 2 spaces, "image: x" at 4
// and a quoted "db": at 2, the first key sets the indent to 2, the line at 4 is passed over, and
// the result is web and db. A key at column 0, such as "volumes:", ends the block.
std::vector<std::string> compose_services(std::string_view text) {
  std::vector<std::string> out;
  bool in_services = false;
  // Not set until the first line under "services:" (npos).
  std::size_t service_indent = std::string_view::npos;
  for (std::string_view line : lines_of(text)) {
    // Trailing blanks must go first: a line that is still not empty then has a character that
    // isn't a space, so line[indent] below stays in range.
    while (!line.empty() && is_space(line.back()))
      line.remove_suffix(1);
    std::size_t indent = 0;
    while (indent < line.size() && is_space(line[indent]))
      ++indent;
    if (line.empty() || line[indent] == '#') continue;
    // Each line at column 0 opens or closes the block and forgets the indent, so a later
    // "services:" block may use another one. The prefix test lets a comment follow the colon.
    if (indent == 0) {
      in_services = line.size() >= 9 && line.substr(0, 9) == "services:";
      service_indent = std::string_view::npos;
      continue;
    }
    if (!in_services) continue;
    if (service_indent == std::string_view::npos) service_indent = indent;
    // Deeper lines are the settings of a service, not services, so just the indent of the block's
    // first key counts.
    if (service_indent != indent) continue;
    std::string_view t = trim(line);
    auto colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(t.substr(0, colon));
    while (!key.empty() && (key.front() == '\'' || key.front() == '"'))
      key.remove_prefix(1);
    while (!key.empty() && (key.back() == '\'' || key.back() == '"'))
      key.remove_suffix(1);
    if (key.empty()) continue;
    // The names end up between backticks in the guide, so a key with a space, a backtick or a
    // brace is dropped instead of breaking the Markdown.
    bool plain = std::all_of(key.begin(), key.end(),
                             [](char c) { return is_name_char(c) || c == '-' || c == '.'; });
    if (plain) out.emplace_back(key);
  }
  return out;
}

// Takes the run of name characters after each "${" and ignores what follows it:
// "${DB_HOST:-localhost}" gives DB_HOST. The search resumes just after the "${", not after the
// closing brace, so the nested "${A:-${B}}" gives both A and B.
std::vector<std::string> compose_variable_names(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("${"); at != std::string_view::npos;
       at = text.find("${", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() && is_name_char(text[end]))
      ++end;
    std::string run(text.substr(at + 2, end - at - 2));
    if (run.empty() || (run[0] >= '0' && run[0] <= '9')) continue;
    // The linear search drops repeats while keeping the order of first mention, which a set would
    // lose.
    if (std::find(out.begin(), out.end(), run) == out.end()) out.push_back(std::move(run));
  }
  return out;
}

// Copies just the part before "=", so a value written in an example file never reaches the guide.
// "export API_KEY=abc" gives API_KEY. Repeated names are kept here; the map in compose_deploy_md
// merges them.
std::vector<std::string> parse_env_example_names(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(text)) {
    while (!line.empty() && is_space(line.front()))
      line.remove_prefix(1);
    if (line.size() >= 7 && line.substr(0, 7) == "export ") line.remove_prefix(7);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, eq));
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) continue;
    // This also drops commented lines: "# PORT=80" has the name "# PORT", and neither "#" nor the
    // space is a name character.
    if (!std::all_of(name.begin(), name.end(), is_name_char)) continue;
    out.emplace_back(name);
  }
  return out;
}

// Accepts either sign: the table header anywhere in the text, or a line that opens with a quoted
// string starting with velmor, as an item of a multi-line dependency list does. The text is
// lowered first, so the case doesn't matter. An unreadable file is not a project.
bool is_velmor_project(const fs::path& folder, std::string_view rel) {
  std::string text = ascii_lower(read_folder_text_file(folder, rel));
  if (text.find("[tool.velmor]") != std::string::npos) return true;
  for (std::string_view line : lines_of(text)) {
    while (!line.empty() && is_space(line.front()))
      line.remove_prefix(1);
    if (line.starts_with("\"velmor")) return true;
  }
  return false;
}

std::vector<std::string> velmor_project_folders(const fs::path& folder,
                                                const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& rel : files) {
    // The name is tested before is_velmor_project, which opens the file, so other files in the
    // list aren't read here.
    if (ascii_lower(last_component(rel)) != "pyproject.toml") continue;
    if (!is_velmor_project(folder, rel)) continue;
    auto slash = rel.rfind('/');
    out.push_back(slash == std::string::npos ? "." : rel.substr(0, slash));
  }
  return out;
}

// Expects `files` as paths relative to `folder` with "/" between components: the top-level tests
// here rely on a path without "/" being at the top. The order of `files` matters too, as the first
// compose file and the first example are the ones named in the steps.
std::string compose_deploy_md(const fs::path& folder, std::string_view name,
                              const std::vector<std::string>& files, const WalkedFiles& left) {
  std::vector<std::string> compose_files, example_files, services;
  for (const auto& rel : files) {
    // Compose files count at the top level only, env examples at any depth.
    if (rel.find('/') == std::string::npos && is_compose_file_name(rel))
      compose_files.push_back(rel);
    if (is_env_example_name(rel)) example_files.push_back(rel);
  }
  // Maps each variable to the files that mention it. DB_HOST found in compose.yml and .env.example
  // becomes one line with both paths, `.env.example` first because "." sorts before "c".
  std::map<std::string, std::set<std::string, ByteLess>, ByteLess> variables;
  for (const auto& rel : compose_files) {
    std::string text = read_folder_text_file(folder, rel);
    for (auto& s : compose_services(text))
      services.push_back(std::move(s));
    for (const auto& v : compose_variable_names(text))
      variables[v].insert(rel);
  }
  for (const auto& rel : example_files) {
    std::string text = read_folder_text_file(folder, rel);
    for (const auto& v : parse_env_example_names(text))
      variables[v].insert(rel);
  }
  std::vector<std::string> projects = velmor_project_folders(folder, files);

  std::string md;
  auto line = [&md](std::string_view text) {
    md += text;
    md += '\n';
  };
  line(fmt::format("# Deploying {}", name));
  line("");
  line(
      "Written by Larkspur when it exported this folder, from the files in it. Edit it to suit: "
      "an export keeps a DEPLOY.md the folder already has.");
  line("");
  line("## Run it");
  line("");
  if (!compose_files.empty()) {
    const std::string& compose = compose_files.front();
    line("On a machine with Docker (a VM, or your computer):");
    line("");
    line("1. Unzip this folder there.");
    if (!example_files.empty())
      line(
          fmt::format("2. Create `.env` from `{}` and fill in the values below. The export never "
                      "includes `.env`.",
                      example_files.front()));
    else
      line("2. Create `.env` with the values below. The export never includes `.env`.");
    // Holds its own leading space, so the commands below read well with or without it: "docker
    // compose up -d --build" for docker-compose.yml, "docker compose -f compose.yaml up -d
    // --build" for compose.yaml. The comparison is exact, so a name in another case gets the -f
    // form with its own spelling.
    std::string opt = compose == "docker-compose.yml" ? "" : " -f " + compose;
    line(fmt::format("3. `docker compose{} up -d --build`", opt));
    line(
        fmt::format("4. `docker compose{0} ps` shows what runs, `docker compose{0} logs -f` what "
                    "it says.",
                    opt));
    if (!services.empty()) {
      line("");
      line(fmt::format("Services in `{}`: {}.", compose, backticked(services)));
    }
  } else {
    std::string text = "This folder has no `docker-compose.yml`.";
    // Compares the whole relative path, so "web/package.json" doesn't count as a top-level
    // package.json. Both hints are added when both files are there.
    auto has_top = [&](std::string_view want) {
      return std::any_of(files.begin(), files.end(),
                         [&](const std::string& rel) { return ascii_lower(rel) == want; });
    };
    if (has_top("package.json"))
      text +=
          " It is a Node project: `npm install`, then the scripts in `package.json` (`npm run "
          "build`, `npm start`).";
    if (has_top("pyproject.toml"))
      text += " It is a Python project: `uv sync`, then its entry point (see `pyproject.toml`).";
    line(text);
  }
  line("");
  line("## Environment variables");
  line("");
  if (variables.empty()) {
    line("None found in the compose file or an `.env.example`.");
  } else {
    for (const auto& [variable, paths] : variables)
      line(fmt::format("- `{}` ({})", variable,
                       backticked(std::vector<std::string>(paths.begin(), paths.end()))));
  }
  line("");
  line("## Squads on Velmor KOB");
  line("");
  if (!projects.empty()) {
    line(
        "The squads run on Velmor KOB, in your organization, never in this compose. Deploy each "
        "one from its folder with the `velmor` CLI (`velmor deploy create` the first time, "
        "`velmor deploy push` after), set its own variables (model keys, sources) on its "
        "deployment's page, and give the app the deployment's URL and token in `.env`.");
    line("");
    for (const auto& p : projects)
      line(fmt::format("- `{}`", p));
  } else {
    line("No Velmor project found in this folder.");
  }
  line("");
  line("## Left out of this zip");
  line("");
  // Gives the number of secret files, not their names. Here and below, a group with nothing left
  // out gets no line.
  if (!left.secrets.empty())
    line(
        fmt::format("- {} secret file(s) (`.env`, keys, certificates): fill them in again where "
                    "it runs.",
                    left.secrets.size()));
  if (!left.folders.empty()) {
    // Reduces the folders to their last component and merges repeats: "web/node_modules" and
    // "api/node_modules" are listed once, as `node_modules`.
    std::set<std::string, ByteLess> names;
    for (const auto& f : left.folders)
      names.insert(std::string(last_component(f)));
    line(
        fmt::format("- Dependency, cache and build folders ({}): rebuilt by the install or the "
                    "build.",
                    backticked(std::vector<std::string>(names.begin(), names.end()))));
  }
  if (left.gitignore > 0)
    line(fmt::format("- {} path(s) the `.gitignore` files exclude.", left.gitignore));
  if (left.links > 0) line(fmt::format("- {} link(s).", left.links));
  // One packed path below the top-level .git shows that the history went into the zip. The slash
  // in the prefix keeps ".gitignore" from matching.
  bool git_packed = std::any_of(files.begin(), files.end(), [](const std::string& rel) {
    return rel.size() > 4 && rel.starts_with(".git/");
  });
  if (git_packed)
    line("- Git's hooks and its `config`: add the remote again (`git remote add origin …`).");
  else
    line("- Git's history (`.git`).");
  return md;
}

}  // namespace larkspur::archive
