/*
 * Reads and saves the user's chosen projects folder, and supplies the name check, emptiness test
 * and error texts for making a new folder. The get and set commands first look up the home and
 * configuration folders. Get then falls back to the default folder when no choice can be read,
 * while set tests the text before it writes. One parser serves both the reading and the judgement
 * of the old file when it is replaced.
 */
#include "workspaces/projects_folder.hpp"

#include <cerrno>

#include "store/kept_file.hpp"
#include "store/path_text.hpp"
#include "store/record_codec.hpp"
#include "store/text_file.hpp"

namespace larkspur::workspaces {
namespace {

constexpr std::string_view kNotWholeDisk =
    "Choose a folder for your projects, not your whole disk or home folder.";

// nullopt: unusable. A usable file without a choice holds an empty optional inside.
std::optional<std::optional<std::string>> parse_projects(std::string_view bytes) {
  if (!store::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = store::parse_record_json(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("projects_dir");
  // The inner optional is spelled out so that the outer one holds a value; a bare std::nullopt
  // would mean an unusable file.
  if (it == doc->end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

std::string quoted(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Taken as unsigned char so that bytes from 0x80 up pass through and UTF-8 text stays whole; as
  // negative values they would fall under the 0x20 test.
  for (unsigned char c : name) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string quoted_name(std::string_view name) {
  return quoted(name);
}

fs::path projects_file(const fs::path& config_dir) {
  return config_dir / "projects.json";
}

std::optional<std::string> read_projects_file(const fs::path& config_dir) {
  auto bytes = store::read_file_capped(projects_file(config_dir));
  if (!bytes) return std::nullopt;
  auto parsed = parse_projects(*bytes);
  if (!parsed) return std::nullopt;
  // The two levels merge here: an unusable file and a usable one without a choice both give none.
  return *parsed;
}

std::expected<void, std::string> write_projects_file(const fs::path& config_dir,
                                                     const ProjectsFile& file) {
  store::OrderedJson doc = store::OrderedJson::object();
  doc["projects_dir"] = file.projects_dir.value_or("");
  // The old bytes are judged by the parser that reads them: "projects_dir": 5 counts as
  // unreadable, while null is an ordinary file to replace.
  return store::replace_kept_file(projects_file(config_dir), store::json_pretty_text(doc),
                                  [](std::string_view b) { return parse_projects(b).has_value(); });
}

fs::path default_projects_dir(const fs::path& user_home) {
  return user_home / "Larkspur";
}

std::expected<fs::path, std::string> set_projects_dir(const fs::path& config_dir,
                                                      std::string_view dir,
                                                      const fs::path& user_home) {
  fs::path p{std::string(dir)};
  // A relative path would depend on the process's current folder. An empty text is not absolute
  // either and ends here.
  if (!p.is_absolute()) return std::unexpected(std::string(dir) + ": choose a folder");
  // same_folder also catches a link to the home folder, which a plain comparison of the texts
  // would let through.
  if (p == p.root_path() || same_folder(p, user_home))
    return std::unexpected(std::string(kNotWholeDisk));
  if (auto w = write_projects_file(config_dir, ProjectsFile{std::string(dir)}); !w)
    return std::unexpected(w.error());
  return p;
}

std::expected<std::string, std::string> projects_dir_get(const store::Places& places) {
  // The home folder is needed even when a choice is stored: its absence is reported before
  // projects.json is read.
  auto home = places.user_home();
  if (!home) return std::unexpected("no home folder");
  auto config = places.config_dir();
  if (!config) return std::unexpected(config.error());
  if (auto chosen = read_projects_file(*config)) return store::path_text(fs::path(*chosen));
  return store::path_text(default_projects_dir(*home));
}

std::expected<std::string, std::string> projects_dir_set(const store::Places& places,
                                                         std::string_view dir) {
  auto home = places.user_home();
  if (!home) return std::unexpected("no home folder");
  auto config = places.config_dir();
  if (!config) return std::unexpected(config.error());
  auto chosen = set_projects_dir(*config, dir, *home);
  if (!chosen) return std::unexpected(chosen.error());
  return store::path_text(*chosen);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto resolve = [](const fs::path& p) {
    // canonical follows links but needs the path to exist. Each side falls back on its own, so a
    // resolved path may be compared with one left as given.
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
  };
  fs::path ca = resolve(a), cb = resolve(b);
  auto i = ca.begin(), j = cb.begin();
  for (; i != ca.end() && j != cb.end(); ++i, ++j)
    if (i->native() != j->native()) return false;
  // Both must end together: /a/b and /a/b/c agree over their common part but differ here.
  return i == ca.end() && j == cb.end();
}

std::optional<tools::CallOutcome> check_new_folder_name(std::string_view name) {
  // The empty test comes first because front() and back() on an empty view are undefined. The size
  // is in bytes, which equals characters for an accepted name, as the loop below admits only
  // ASCII. "v1.2" passes and "a..b" is refused.
  bool ok = !name.empty() && name.size() <= kMaxNewFolderNameChars && name.front() != '.' &&
            name.front() != '-' && name.find("..") == std::string_view::npos &&
            name.front() != ' ' && name.back() != ' ';
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ' ' || c == '.' || c == '-' || c == '_';
    if (!plain) ok = false;
  }
  if (ok) return std::nullopt;
  return tools::CallOutcome::refused(
      quoted(name) +
      ": a new folder's name is one plain name (letters, digits, spaces, '.', '-', '_'), never a "
      "path");
}

bool dir_is_empty(DIR* listing) {
  // With no listing there is nothing to close, and the answer is "not empty".
  if (!listing) return false;
  bool empty = true;
  for (;;) {
    // readdir gives null both at the end and on failure and leaves errno alone at the end, so
    // errno must be cleared before each call to tell them apart.
    errno = 0;
    dirent* d = ::readdir(listing);
    if (!d) {
      if (errno != 0) empty = false;
      break;
    }
    std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    empty = false;
    break;
  }
  ::closedir(listing);
  return empty;
}

tools::CallOutcome projects_folder_unusable_error(const fs::path& folder, std::error_code error) {
  return tools::CallOutcome::failed("the projects folder " + store::path_text(folder) +
                                    " can't be used: " + error.message());
}

tools::CallOutcome folder_create_error(std::string_view name, std::error_code error) {
  return tools::CallOutcome::failed("the folder " + std::string(name) +
                                    " can't be created: " + error.message());
}

tools::CallOutcome projects_folder_error(std::error_code error) {
  return tools::CallOutcome::failed("the projects folder: " + error.message());
}

}  // namespace larkspur::workspaces
