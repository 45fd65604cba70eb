/*
 * Writes up to two settings into the workspace's .env and keeps the other lines in their order.
 * env_set checks each name and value before it looks at the file, then reads the file whole,
 * rebuilds the text in memory and hands it to write_atomically in one piece. The answer names the
 * keys that were written, not their values.
 */
#include "tools/env_keys.hpp"

#include <fmt/format.h>
#include <map>
#include <sys/stat.h>

#include "store/utf8.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_runner.hpp"
#include "tools/tool_text.hpp"
#include "tools/writes.hpp"

namespace larkspur::tools {

namespace {

constexpr std::string_view kUrlKey = "SQUAD_URL";
constexpr std::string_view kTokenKey = "SQUAD_TOKEN";
constexpr std::string_view kKeys = "SQUAD_URL and SQUAD_TOKEN";

// A value goes into the file as written, unquoted: nothing in it may mean something to a shell
// or a .env reader that sources the file.
bool is_value(std::string_view key, const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The limit counts bytes, not characters. Empty text is refused, so this tool can't blank a key.
  if (text.empty() || text.size() > kEnvValueMaxBytes || !store::is_valid_utf8(text)) return false;
  for (char c : text) {
    switch (c) {
      case '\0':
      case ' ':
      case '\t':
      // A line break would end the assignment and let the rest of the value set a key of its own.
      case '\n':
      case '\r':
      case '\v':
      case '\f':
      case '$':
      case '`':
      case '"':
      case '\'':
      case '\\':
      case ';':
      case '&':
      case '|':
      case '<':
      case '>':
      case '(':
      case ')':
        return false;
      default:
        break;
    }
  }
  if (key == kUrlKey) return text.starts_with("https://") || text.starts_with("http://");
  return true;
}

// Newline is not in the set, as the lines are already split. The result is a view into the
// caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

// The key a line sets: after leading white space and an optional "export ", the text before the
// first "=", trimmed. None without an "=".
std::optional<std::string_view> key_of(std::string_view line) {
  // "  export SQUAD_URL = x" gives "SQUAD_URL". A commented line "# SQUAD_URL=x" gives "#
  // SQUAD_URL", which matches no key, so env_set keeps it.
  std::string_view rest = line;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
    rest.remove_prefix(1);
  if (rest.starts_with("export ")) rest.remove_prefix(7);
  const auto eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(rest.substr(0, eq));
}

}  // namespace

CallOutcome env_set(const std::filesystem::path& folder, const Json& args) {
  const Json* values = args.is_object() && args.contains("values") ? &args["values"] : nullptr;
  if (!values || !values->is_object() || values->empty() || values->size() > 2)
    return CallOutcome::refused(fmt::format("env.set takes {}", kKeys));
  // Ascending byte order of the names: SQUAD_TOKEN before SQUAD_URL.
  std::map<std::string, std::string> pairs;
  // All pairs are checked before .env is opened, so a bad second value can't leave the first one
  // written.
  for (auto it = values->begin(); it != values->end(); ++it) {
    if (it.key() != kUrlKey && it.key() != kTokenKey)
      return CallOutcome::refused(fmt::format("env.set writes only {}, not {}", kKeys,
                                              take_chars(store::lossy_utf8(it.key()), 64)));
    // Names the key only, so a refused token doesn't end up in the message.
    if (!is_value(it.key(), it.value()))
      return CallOutcome::refused(fmt::format("not a value for {} in .env", it.key()));
    pairs[it.key()] = it.value().get<std::string>();
  }

  const std::filesystem::path file = folder / ".env";
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return CallOutcome::refused(".env is a link: it isn't written");
  std::string text;
  bool exists = false;
  // A link that appears after the lstat above makes this open fail with ELOOP and is refused like
  // any other. ENOENT isn't a failure: the rewrite starts from empty text.
  auto opened = open_regular_nofollow(file, st);
  if (opened) {
    exists = true;
    // One byte past the cap tells a file that ends there from one that goes on: the rewrite
    // would drop whatever was not read.
    if (int err = read_fd_into(opened->get(), text, kEnvFileMaxBytes + 1))
      return CallOutcome::failed(".env: " + os::errno_text(err));
    if (text.size() > kEnvFileMaxBytes)
      return CallOutcome::refused(
          fmt::format(".env is over {} MB: it isn't rewritten", kEnvFileMaxBytes / 1048576));
    if (!store::is_valid_utf8(text)) return CallOutcome::failed(".env: not UTF-8 text");
  } else if (opened.error().err == ELOOP) {
    return CallOutcome::refused(".env is a link: it isn't written");
  } else if (opened.error().err != ENOENT) {
    return CallOutcome::failed(".env: " + opened.error().text());
  }

  std::vector<std::string> lines;
  // "A=1\r\nB=2" gives "A=1" and "B=2"; a final newline adds no empty line. The rewrite ends each
  // line with a bare newline, including a last line that had none.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::map<std::string, bool> done;
  std::string out;
  // The first line that sets a key is replaced where it stands and later ones are dropped, so an
  // old value can't override the new one. "A=1", "SQUAD_URL=old", "SQUAD_URL=older" becomes "A=1"
  // and one new SQUAD_URL line; an "export " before the key isn't kept.
  for (const auto& line : lines) {
    auto key = key_of(line);
    auto pair = key ? pairs.find(std::string(*key)) : pairs.end();
    if (pair == pairs.end()) {
      out += line;
      out += '\n';
    } else if (!done[pair->first]) {
      done[pair->first] = true;
      out += pair->first + "=" + pair->second + "\n";
    }
  }
  // Keys the file didn't have go at the end, in the map's order.
  for (const auto& [key, value] : pairs)
    if (!done[key]) out += key + "=" + value + "\n";

  // A new file gets mode 0600, since it may hold a token that only its owner should read; for an
  // existing one no mode is passed.
  if (int err = write_atomically(file, out, exists ? std::nullopt : std::optional<mode_t>(0600)))
    return CallOutcome::failed(".env: " + os::errno_text(err));
  Json keys = Json::array();
  for (const auto& [key, value] : pairs)
    keys.push_back(key);
  return CallOutcome::ok({{"keys", keys}, {"path", ".env"}});
}

void register_env_tools(ToolTable& table) {
  table.add("env.set", [](const ToolCall& c) { return env_set(c.folder, c.args); });
}

}  // namespace larkspur::tools
