#include "tools/file_reads.hpp"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <string.h>
#include <unistd.h>

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "os/fd.hpp"
#include "policy/secret_files.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_runner.hpp"
#include "tools/tool_text.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::tools {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kReadMaxBytes = 2'097'152;
constexpr std::size_t kSearchMaxBytes = 1'048'576;
constexpr std::size_t kLineChars = 2000;
constexpr std::size_t kHitChars = 300;
constexpr std::size_t kBinaryProbe = 8000;
constexpr std::int64_t kRegexMaxMem = 1 << 20;

// A whole number argument; a fraction, another type or a value past the signed 64-bit range
// counts as absent.
std::optional<std::int64_t> int_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t clamped(const Json& args, std::string_view key, std::int64_t dflt, std::int64_t lo,
                     std::int64_t hi) {
  return std::clamp(int_arg(args, key).value_or(dflt), lo, hi);
}

bool true_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string join_rel(const std::string& prefix, std::string_view name) {
  std::string out = prefix;
  if (!out.empty()) out += '/';
  std::string storage;
  out += lossy_utf8_view(name, storage);
  return out;
}

// A secret by the path it was asked under or by the path of what it leads to.
bool names_secret(const fs::path& folder, const ResolvedPath& target) {
  return policy::is_secret_path(target.display) ||
         policy::is_secret_path(relative_slash_path(folder, target.canonical));
}

// ---- fs.list ----

struct ListState {
  BudgetedList list{kListBudget};
  std::size_t count = 0;
  std::size_t limit = 200;
};

// False once the listing must end.
bool list_level(int dirfd, const std::string& prefix, std::int64_t depth, ListState& st) {
  for (const auto& e : read_dir_sorted(dirfd)) {
    if (st.count >= st.limit) {
      st.list.stop();
      return false;
    }
    struct stat sb {};
    if (::fstatat(dirfd, e.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string rel = join_rel(prefix, e.name);
    Json row = {{"path", rel}};
    bool is_dir = false, dependency = false;
    if (S_ISLNK(sb.st_mode)) {
      row["type"] = "symlink";
    } else if (S_ISDIR(sb.st_mode)) {
      is_dir = true;
      dependency = is_dependency_folder(e.name);
      row["type"] = "dir";
      if (dependency && depth >= 2) row["skipped"] = true;
    } else {
      // Regular files, and FIFOs, sockets and devices, which are shown but never opened.
      row["type"] = "file";
      row["size"] = static_cast<std::uint64_t>(sb.st_size);
    }
    if (!st.list.push_within_budget(std::move(row))) return false;
    ++st.count;
    if (is_dir && !dependency && depth >= 2) {
      int fd = os::retry_eintr([&] { return ::openat(dirfd, e.name.c_str(), kDirFlags); });
      if (fd < 0) continue;
      os::UniqueFd sub(fd);
      if (!list_level(sub.get(), rel, depth - 1, st) || st.list.stopped()) return false;
    }
  }
  return true;
}

// ---- fs.search ----

struct Glob {
  std::unique_ptr<RE2> re;
  bool has_slash = false;
};

std::expected<Glob, CallOutcome> compile_glob(const std::string& glob) {
  std::string re = "^";
  std::string literal;
  auto flush = [&] {
    re += RE2::QuoteMeta(literal);
    literal.clear();
  };
  int groups = 0;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
      flush();
      if (i + 2 < glob.size() && glob[i + 2] == '/') {
        re += "(?:.*/)?";
        i += 2;
      } else {
        re += ".*";
        i += 1;
      }
    } else if (c == '*') {
      flush();
      re += "[^/]*";
    } else if (c == '?') {
      flush();
      re += "[^/]";
    } else if (c == '{') {
      flush();
      re += "(?:";
      ++groups;
    } else if (c == '}' && groups > 0) {
      flush();
      re += ")";
      --groups;
    } else if (c == ',' && groups > 0) {
      flush();
      re += "|";
    } else {
      literal += c;
    }
  }
  flush();
  if (groups > 0)
    return std::unexpected(
        CallOutcome::failed(fmt::format("search: glob {}: a '{{' without its '}}'", glob)));
  re += "$";
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kRegexMaxMem);
  auto compiled = std::make_unique<RE2>(re, opts);
  if (!compiled->ok())
    return std::unexpected(
        CallOutcome::failed(fmt::format("search: glob {}: {}", glob, compiled->error())));
  return Glob{std::move(compiled), glob.find('/') != std::string::npos};
}

struct SearchState {
  BudgetedList list{kSearchBudget};
  std::string pattern;      // the literal text, when not a regular expression
  std::unique_ptr<RE2> re;  // multi-line form, for whole files and for single lines
  std::optional<Glob> glob;
  std::size_t max_matches = 50;
  std::size_t files_read = 0;
  bool file_limit_hit = false;
  bool per_line = false;  // the expression turns off multi-line mode: match each line alone
  // Texts that every match must hold (lower-cased); a file holding none of the needed ones is
  // skipped without running the expression over it.
  std::unique_ptr<re2::FilteredRE2> filter;
  std::vector<std::string> atoms;
  std::string lowered;
  std::vector<int> found_atoms;
  std::vector<int> potentials;
  std::string buffer;
  std::string decoded;
};

bool line_matches(SearchState& st, std::string_view line) {
  if (!st.re) return line.find(st.pattern) != std::string_view::npos;
  return st.re->Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

// False once the search must end.
bool report(SearchState& st, const std::string& rel, std::size_t line_no, std::string_view line) {
  if (st.list.size() >= st.max_matches) {
    st.list.stop();
    return false;
  }
  Json hit = {{"line", line_no}, {"path", rel}, {"text", cut_text(trim_white(line), kHitChars)}};
  return st.list.push_within_budget(std::move(hit));
}

bool may_match(SearchState& st, std::string_view text) {
  st.lowered.resize(text.size());
  std::transform(text.begin(), text.end(), st.lowered.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  st.found_atoms.clear();
  for (std::size_t i = 0; i < st.atoms.size(); ++i)
    if (st.lowered.find(st.atoms[i]) != std::string::npos)
      st.found_atoms.push_back(static_cast<int>(i));
  st.filter->AllPotentials(st.found_atoms, &st.potentials);
  return !st.potentials.empty();
}

// True when a flag group turns multi-line mode off ("(?-m)", "(?i-sm:"), which a whole-text
// scan could not honour.
bool turns_off_multi_line(std::string_view pattern) {
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos;
       at = pattern.find("(?", at + 2)) {
    bool negated = false;
    for (std::size_t i = at + 2; i < pattern.size(); ++i) {
      char c = pattern[i];
      if (c == '-') {
        negated = true;
      } else if (c == 'm' && negated) {
        return true;
      } else if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) {
        break;
      }
    }
  }
  return false;
}

// True when the expression holds a construct that means something else in a whole text than
// in one line: "\\A" and "\\z" (the text's start and end), or a flag group that turns
// multi-line mode off ("(?-m)", "(?i-sm:"). Such an expression is matched line by line. Any
// "\\A" or "\\z" counts, even a quoted one: the slow path is right for every expression.
bool is_text_wide(std::string_view pattern) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] == 'A' || pattern[i + 1] == 'z') return true;
    ++i;  // an escaped character, perhaps a backslash
  }
  return turns_off_multi_line(pattern);
}

// Matches line by line; for texts holding a carriage return, whose line ends differ from the
// ones a whole-text match sees.
bool search_lines(SearchState& st, const std::string& rel, std::string_view text) {
  std::size_t no = 0;
  for (auto line : collect_lines(text)) {
    ++no;
    if (line_matches(st, line) && !report(st, rel, no, line)) return false;
  }
  return true;
}

// Finds matching lines by scanning the whole text at once, which is far faster than one match
// call per line when hits are rare. A hit that spans a line feed is checked again on its own
// line, so the answer is exactly that of matching each line by itself.
bool search_text(SearchState& st, const std::string& rel, std::string_view text) {
  if (st.filter && !may_match(st, text)) return true;
  if (st.per_line || text.find('\r') != std::string_view::npos) return search_lines(st, rel, text);
  std::size_t pos = 0, line_no = 1, counted_to = 0;
  while (pos < text.size()) {
    std::size_t hit;
    std::size_t hit_end;
    if (!st.re) {
      if (st.pattern.find('\n') != std::string::npos) return true;
      hit = text.find(st.pattern, pos);
      if (hit == std::string_view::npos) return true;
      hit_end = hit + st.pattern.size();
    } else {
      re2::StringPiece m;
      if (!st.re->Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) return true;
      hit = static_cast<std::size_t>(m.data() - text.data());
      hit_end = hit + m.size();
    }
    // The empty place after a final line feed starts no line; the end of a last line without
    // one is that line's end.
    if (hit >= text.size() && (text.empty() || text.back() == '\n')) return true;
    std::size_t ls = 0;
    if (hit > 0) {
      std::size_t nl = text.rfind('\n', hit - 1);
      ls = nl == std::string_view::npos ? 0 : nl + 1;
    }
    std::size_t le = text.find('\n', hit);
    if (le == std::string_view::npos) le = text.size();
    line_no +=
        static_cast<std::size_t>(std::count(text.begin() + counted_to, text.begin() + ls, '\n'));
    counted_to = ls;
    std::string_view line = text.substr(ls, le - ls);
    bool same_line = hit_end <= le;
    if ((same_line || line_matches(st, line)) && !report(st, rel, line_no, line)) return false;
    pos = le + 1;
  }
  return true;
}

// False once the search must end.
bool search_file_at(SearchState& st, int dirfd, const std::string& name, const std::string& rel) {
  if (policy::is_secret_file_name(name) || policy::is_secret_path(rel)) return true;
  if (st.glob) {
    std::string_view subject = st.glob->has_slash ? std::string_view(rel) : std::string_view(name);
    if (!RE2::FullMatch(subject, *st.glob->re)) return true;
  }
  struct stat sb {};
  auto file = open_regular_at(dirfd, name, sb);
  if (!file) return true;
  if (static_cast<std::uint64_t>(sb.st_size) > kSearchMaxBytes) return true;
  if (st.files_read >= kSearchFileLimit) {
    st.file_limit_hit = true;
    return false;
  }
  ++st.files_read;
  st.buffer.clear();
  if (read_fd_into(file->get(), st.buffer, kSearchMaxBytes + 1) != 0) return true;
  if (st.buffer.size() > kSearchMaxBytes || looks_binary(st.buffer)) return true;
  return search_text(st, rel, lossy_utf8_view(st.buffer, st.decoded));
}

bool search_walk(SearchState& st, int dirfd, const std::string& prefix) {
  for (const auto& e : read_dir_sorted(dirfd)) {
    if (st.list.stopped() || st.file_limit_hit) return false;
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat sb {};
      if (::fstatat(dirfd, e.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(sb.st_mode)   ? DT_LNK
             : S_ISDIR(sb.st_mode) ? DT_DIR
             : S_ISREG(sb.st_mode) ? DT_REG
                                   : DT_FIFO;
    }
    if (type == DT_LNK) continue;
    std::string rel = join_rel(prefix, e.name);
    if (type == DT_DIR) {
      // Nothing in a credential folder is searched: no need to walk it.
      if (is_dependency_folder(e.name) || policy::is_in_credential_folder(rel)) continue;
      int fd = os::retry_eintr([&] { return ::openat(dirfd, e.name.c_str(), kDirFlags); });
      if (fd < 0) continue;
      os::UniqueFd sub(fd);
      if (!search_walk(st, sub.get(), rel)) return false;
    } else if (type == DT_REG) {
      if (!search_file_at(st, dirfd, e.name, rel)) return false;
    }
  }
  return true;
}

}  // namespace

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, kBinaryProbe).find('\0') != std::string_view::npos;
}

bool is_dependency_folder(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "venv",    ".tox",        ".venv",       ".next",       "target",       ".turbo",
      ".gradle", "__pycache__", ".mypy_cache", ".ruff_cache", "node_modules", ".pytest_cache"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::vector<DirEntry> read_dir_sorted(int dirfd) {
  std::vector<DirEntry> out;
  int fd = ::dup(dirfd);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  ::rewinddir(dir);
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || is_git_name(name)) continue;
    out.push_back({std::string(name), d->d_type});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

CallOutcome fs_list(const fs::path& folder, const Json& args) {
  auto target = resolve_in_folder(folder, string_argument(args, "path"));
  if (!target) return target.error();
  auto dir = open_dir_nofollow(target->canonical, false);
  if (!dir) {
    if (dir.error() == ENOTDIR) return CallOutcome::failed("not a folder: " + target->display);
    return path_io_failure(target->display, dir.error());
  }
  ListState st;
  st.limit = static_cast<std::size_t>(clamped(args, "max_entries", 200, 1, 1000));
  list_level(dir->get(), relative_slash_path(folder, target->canonical),
             clamped(args, "depth", 1, 1, 5), st);
  bool truncated = st.list.stopped();
  return CallOutcome::ok({{"entries", st.list.take()},
                          {"path", target->display == "." ? "" : target->display},
                          {"truncated", truncated}});
}

CallOutcome fs_read(const fs::path& folder, const Json& args, const ArchiveReader& archives) {
  auto target = resolve_in_folder(folder, string_argument(args, "path"));
  if (!target) return target.error();
  const std::string& display = target->display;
  auto parent = open_parent_nofollow(target->canonical, false);
  struct stat sb {};
  if (target->canonical == folder ||
      (parent && ::fstatat(parent->fd.get(), parent->name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
       S_ISDIR(sb.st_mode)))
    return CallOutcome::failed(display + ": a folder (list it instead)");
  if (names_secret(folder, *target))
    return CallOutcome::refused(display +
                                ": a secret file (its contents never leave this computer)");
  if (!parent) return path_io_failure(display, parent.error());
  auto file = open_regular_at(parent->fd.get(), parent->name, sb);
  if (!file) return CallOutcome::failed(fmt::format("{}: {}", display, file.error().text()));
  auto size = static_cast<std::uint64_t>(sb.st_size);
  if (archives)
    if (auto listed = archives(target->canonical, display, size)) return std::move(*listed);
  if (size > kReadMaxBytes)
    return CallOutcome::failed(
        fmt::format("{} is {} MB: files over 2 MB are not read (search it instead)", display,
                    fmt::format("{:.1f}", static_cast<double>(size) / 1048576.0)));
  std::string bytes;
  if (int err = read_fd_into(file->get(), bytes, kReadMaxBytes + 1))
    return path_io_failure(display, err);
  if (bytes.size() > kReadMaxBytes)
    return CallOutcome::failed(
        fmt::format("{} is {} MB: files over 2 MB are not read (search it instead)", display,
                    fmt::format("{:.1f}", static_cast<double>(bytes.size()) / 1048576.0)));
  if (looks_binary(bytes)) return CallOutcome::failed(display + " is a binary file");
  std::string storage;
  std::string_view text = lossy_utf8_view(bytes, storage);
  auto lines = collect_lines(text);

  std::int64_t start = std::max<std::int64_t>(int_arg(args, "start_line").value_or(1), 1);
  std::int64_t max_lines = clamped(args, "max_lines", 400, 1, 2000);
  std::size_t budget = kReadBudget;
  std::string content;
  std::int64_t read = 0;
  for (std::int64_t i = start - 1; i < static_cast<std::int64_t>(lines.size()) && read < max_lines;
       ++i) {
    std::string line = cut_text(lines[static_cast<std::size_t>(i)], kLineChars);
    std::size_t cost = json_text_len(line) - 2 + 2;
    if (cost > budget) break;
    budget -= cost;
    content += line;
    content += '\n';
    ++read;
  }
  std::int64_t total = static_cast<std::int64_t>(lines.size());
  std::int64_t next = start + read;
  Json out = {{"lines", read}, {"path", display}, {"start_line", start}, {"total_lines", total}};
  if (total >= next) {
    content +=
        fmt::format("[… cut: {} more lines; read on from line {}]\n", total - next + 1, next);
    out["truncated"] = true;
    out["next_line"] = next;
  } else {
    out["truncated"] = false;
  }
  out["content"] = std::move(content);
  return CallOutcome::ok(std::move(out));
}

CallOutcome fs_search(const fs::path& folder, const Json& args) {
  std::string pattern = string_argument(args, "pattern");
  if (pattern.empty()) return CallOutcome::refused("search: a pattern");
  bool regex = true_arg(args, "regex");
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kRegexMaxMem);
  opts.set_case_sensitive(true);
  std::string expr = regex ? pattern : RE2::QuoteMeta(pattern);
  RE2 plain(expr, opts);
  if (!plain.ok())
    return CallOutcome::failed("search: not a valid regular expression: " + plain.error());
  SearchState st;
  st.pattern = pattern;
  if (regex) {
    // Multi-line, so "^" and "$" keep meaning a line's start and end in a whole-file scan.
    st.per_line = is_text_wide(pattern);
    std::string multi_line = st.per_line ? pattern : "(?m)(?:" + pattern + ")";
    st.re = std::make_unique<RE2>(multi_line, opts);
    if (!st.re->ok())
      return CallOutcome::failed("search: not a valid regular expression: " + st.re->error());
    auto filter = std::make_unique<re2::FilteredRE2>(3);
    int id = 0;
    if (filter->Add(multi_line, opts, &id) == RE2::NoError) {
      std::vector<std::string> atoms;
      filter->Compile(&atoms);
      // The atoms are lower-cased by Unicode rules; the text is lowered by ASCII ones only, so
      // the filter is used only when every atom is ASCII.
      bool ascii = std::all_of(atoms.begin(), atoms.end(), [](const std::string& a) {
        return std::all_of(a.begin(), a.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      });
      if (!atoms.empty() && ascii) {
        st.filter = std::move(filter);
        st.atoms = std::move(atoms);
      }
    }
  }
  std::string glob = string_argument(args, "glob");
  if (!glob.empty()) {
    auto g = compile_glob(glob);
    if (!g) return g.error();
    st.glob = std::move(*g);
  }
  st.max_matches = static_cast<std::size_t>(clamped(args, "max_matches", 50, 1, 200));
  auto target = resolve_in_folder(folder, string_argument(args, "path"));
  if (!target) return target.error();

  auto dir = open_dir_nofollow(target->canonical, false);
  if (dir) {
    search_walk(st, dir->get(), relative_slash_path(folder, target->canonical));
  } else if (dir.error() == ENOTDIR) {
    if (!names_secret(folder, *target)) {
      auto parent = open_parent_nofollow(target->canonical, false);
      if (parent)
        search_file_at(st, parent->fd.get(), parent->name,
                       relative_slash_path(folder, target->canonical));
    }
  } else {
    return path_io_failure(target->display, dir.error());
  }
  bool list_stopped = st.list.stopped();
  Json out = {{"files_searched", st.files_read},
              {"matches", st.list.take()},
              {"path", target->display},
              {"pattern", pattern},
              {"truncated", list_stopped || st.file_limit_hit}};
  if (st.file_limit_hit && !list_stopped)
    out["note"] = fmt::format("stopped after {} files: search a folder inside", kSearchFileLimit);
  return CallOutcome::ok(std::move(out));
}

std::expected<Json, std::string> list_folder_task(const fs::path& folder, std::string_view path) {
  auto canonical = check_folder_available(folder);
  if (!canonical) return std::unexpected(canonical.error().message);
  auto outcome = fs_list(*canonical, Json{{"depth", 1}, {"max_entries", 1000}, {"path", path}});
  if (!outcome.is_ok()) return std::unexpected(outcome.message);
  return std::move(outcome.value);
}

void register_read_tools(ToolTable& table, ArchiveReader archives) {
  table.add("fs.list", [](const ToolCall& c) { return fs_list(c.folder, c.args); });
  table.add("fs.read", [archives = std::move(archives)](const ToolCall& c) {
    return fs_read(c.folder, c.args, archives);
  });
  table.add("fs.search", [](const ToolCall& c) { return fs_search(c.folder, c.args); });
}

}  // namespace larkspur::tools
