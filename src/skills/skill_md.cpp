#include "skills/skill_md.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "policy/unicode_text.hpp"
#include "store/ascii_text.hpp"
#include "store/utf8.hpp"

namespace larkspur::skills {
namespace {

using policy::trim_unicode;

constexpr std::size_t kMaxFrontMatterLines = 199;
constexpr std::size_t kMaxDescriptionChars = 1024;
constexpr std::size_t kMaxHintChars = 100;

constexpr std::array<std::string_view, 13> kInterpreters = {
    "python", "uv",   "node",       "tsx", "bun",  "bash", "sh",
    "zsh",    "pwsh", "powershell", "cmd", "ruby", "perl"};

SkillMdError code_only(std::string code) {
  return {std::move(code), {}};
}

SkillMdError invalid(std::string message) {
  return {"invalid_frontmatter", std::move(message)};
}

SkillMdError at_line(int n, std::string_view what) {
  return invalid("line " + std::to_string(n) + ": " + std::string(what));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

bool is_fence(std::string_view line) {
  if (!line.starts_with("---")) return false;
  return std::ranges::all_of(line.substr(3), [](char c) { return c == ' ' || c == '\t'; });
}

bool is_blank(std::string_view line) {
  return trim_unicode(line).empty();
}

std::string_view trim_start(std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (t.empty()) return t;
  return line.substr(static_cast<std::size_t>(t.data() - line.data()));
}

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ')
    ++n;
  return n;
}

// A tab where the indentation of a line that holds something would be.
bool has_tab_indent(std::string_view line) {
  if (is_blank(line)) return false;
  std::size_t n = leading_spaces(line);
  return n < line.size() && line[n] == '\t';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// "key: value", "key:" or, inside a nested map, keys that may also hold ".".
std::optional<KeyLine> key_line(std::string_view line, bool nested) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view key = line.substr(0, colon);
  if (!is_ascii_letter(key[0])) return std::nullopt;
  for (char c : key.substr(1)) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || (nested && c == '.')))
      return std::nullopt;
  }
  std::string_view after = line.substr(colon + 1);
  if (after.empty()) return KeyLine{key, after};
  if (after[0] != ' ') return std::nullopt;
  return KeyLine{key, after.substr(leading_spaces(after))};
}

// One space put before the text, cut at the first " #", trimmed.
std::string_view without_comment(std::string_view v, std::string& storage) {
  storage = " ";
  storage += v;
  std::size_t cut = storage.find(" #");
  if (cut != std::string::npos) storage.resize(cut);
  return trim_unicode(storage);
}

// Four hexadecimal digits at s[i..i+4).
std::optional<std::uint32_t> hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

bool is_high_surrogate(std::uint32_t cp) {
  return cp >= 0xD800 && cp <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t cp) {
  return cp >= 0xDC00 && cp <= 0xDFFF;
}

// After a closing quote: nothing, or white space and then nothing or a comment.
bool is_quote_tail(std::string_view rest) {
  if (rest.empty()) return true;
  std::string_view t = trim_start(rest);
  if (t.size() == rest.size()) return false;
  return t.empty() || t[0] == '#';
}

using ValueResult = std::expected<FrontMatterValue, SkillMdError>;

FrontMatterValue text_value(std::string s) {
  FrontMatterValue v;
  v.kind = FrontMatterValue::Kind::text;
  v.text = std::move(s);
  return v;
}

FrontMatterValue scalar_value(std::optional<std::string> s) {
  if (!s) return {};
  return text_value(std::move(*s));
}

std::string_view block_indicator(std::string_view c) {
  static constexpr std::array<std::string_view, 6> kinds = {"|", "|-", "|+", ">", ">-", ">+"};
  for (auto k : kinds)
    if (c == k) return k;
  return {};
}

FrontMatterValue block_scalar(std::string_view indicator,
                              const std::vector<std::string_view>& run) {
  std::size_t indent = std::string_view::npos;
  for (auto l : run)
    if (!is_blank(l)) indent = std::min(indent, leading_spaces(l));
  std::vector<std::string_view> lines;
  for (auto l : run)
    lines.push_back(is_blank(l) ? std::string_view{} : l.substr(indent));
  std::string out;
  if (indicator[0] == '|') {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
  } else {
    bool previous_filled = false;
    for (auto l : lines) {
      if (l.empty()) {
        out += '\n';
        previous_filled = false;
      } else {
        if (previous_filled) out += ' ';
        out += l;
        previous_filled = true;
      }
    }
  }
  char chomp = indicator.size() > 1 ? indicator[1] : '\0';
  if (chomp == '+') {
    out += '\n';
  } else {
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    if (chomp != '-') out += '\n';
  }
  return text_value(std::move(out));
}

ValueResult nested_block(std::string_view key, const std::vector<std::string_view>& run, int n) {
  std::vector<std::string_view> lines;
  for (auto l : run) {
    if (is_blank(l) || trim_start(l)[0] == '#') continue;
    lines.push_back(l);
  }
  if (lines.empty()) return FrontMatterValue{};
  const bool is_list = std::ranges::all_of(lines, [](std::string_view l) {
    std::string_view t = trim_unicode(l);
    return t == "-" || t.starts_with("- ");
  });
  const std::size_t indent = leading_spaces(lines[0]);
  FrontMatterValue out;
  if (is_list) {
    out.kind = FrontMatterValue::Kind::list;
    for (auto l : lines) {
      if (leading_spaces(l) != indent) return std::unexpected(at_line(n, "uneven list"));
      auto item = parse_yaml_value(trim_unicode(l).substr(1), n);
      if (!item) return std::unexpected(item.error());
      if (!*item) return std::unexpected(at_line(n, "empty list item"));
      out.list.push_back(std::move(**item));
    }
    return out;
  }
  out.kind = FrontMatterValue::Kind::map;
  for (auto l : lines) {
    if (leading_spaces(l) != indent)
      return std::unexpected(at_line(n, "nesting deeper than one level"));
    auto kv = key_line(trim_unicode(l), true);
    if (!kv) return std::unexpected(at_line(n, "not `key: value` under " + std::string(key)));
    for (const auto& [k, _] : out.map)
      if (k == kv->key)
        return std::unexpected(
            at_line(n, "duplicate key " + std::string(key) + "." + std::string(kv->key)));
    std::string_view value = trim_unicode(kv->value);
    if (!value.empty() && (value[0] == '>' || value[0] == '[' || value[0] == '|'))
      return std::unexpected(at_line(n, "nesting deeper than one level"));
    auto parsed = parse_yaml_value(value, n);
    if (!parsed) return std::unexpected(parsed.error());
    out.map.emplace_back(std::string(kv->key), std::move(*parsed));
  }
  return out;
}

ValueResult flow_list(std::string_view v, const std::vector<std::string_view>& run, int n) {
  if (!run.empty()) return std::unexpected(at_line(n, "lines after a flow list"));
  std::string storage;
  std::string_view c = without_comment(v, storage);
  if (c.size() < 2 || c.front() != '[' || c.back() != ']')
    return std::unexpected(at_line(n, "a flow list must close on its line"));
  std::string_view inner = trim_unicode(c.substr(1, c.size() - 2));
  FrontMatterValue out;
  out.kind = FrontMatterValue::Kind::list;
  if (inner.empty()) return out;
  // The special characters are all ASCII, so a walk over bytes never splits a character.
  std::vector<std::string> items(1);
  char quote = '\0';
  for (char ch : inner) {
    if (quote != '\0') {
      items.back() += ch;
      if (ch == quote) quote = '\0';
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      items.back() += ch;
    } else if (ch == ',') {
      items.emplace_back();
    } else if (ch == '[' || ch == ']' || ch == '{' || ch == '}') {
      return std::unexpected(at_line(n, "nested flow collections"));
    } else {
      items.back() += ch;
    }
  }
  for (const auto& item : items) {
    auto parsed = parse_yaml_value(item, n);
    if (!parsed) return std::unexpected(parsed.error());
    if (!*parsed) return std::unexpected(at_line(n, "empty list item"));
    out.list.push_back(std::move(**parsed));
  }
  return out;
}

ValueResult key_value(std::string_view key, std::string_view raw,
                      const std::vector<std::string_view>& run, int n) {
  std::string_view v = trim_unicode(raw);
  std::string storage;
  std::string_view c = without_comment(v, storage);
  if (v.empty()) return nested_block(key, run, n);
  if (auto indicator = block_indicator(c); !indicator.empty()) return block_scalar(indicator, run);
  if (v[0] == '#') return nested_block(key, run, n);
  if (v[0] == '[') return flow_list(v, run, n);
  auto parsed = parse_yaml_value(v, n);
  if (!parsed) return std::unexpected(parsed.error());
  if (run.empty()) return scalar_value(std::move(*parsed));
  if (v[0] == '"' || v[0] == '\'') return std::unexpected(at_line(n, "lines after a quoted value"));
  std::string folded = parsed->value_or("");
  for (auto l : run) {
    if (is_blank(l)) continue;
    folded += ' ';
    folded += trim_unicode(l);
  }
  return text_value(std::string(trim_unicode(folded)));
}

// The value of a key as a text: nullopt when absent or null; a fault for a list or map.
std::expected<std::optional<std::string>, SkillMdError> text_entry(const FrontMatter& fm,
                                                                   std::string_view key,
                                                                   std::string_view fault) {
  for (const auto& [k, v] : fm.entries) {
    if (k != key) continue;
    switch (v.kind) {
      case FrontMatterValue::Kind::text:
        return v.text;
      case FrontMatterValue::Kind::null:
        return std::nullopt;
      default:
        return std::unexpected(invalid(std::string(key) + std::string(fault)));
    }
  }
  return std::nullopt;
}

const FrontMatterValue* find_entry(const FrontMatter& fm, std::string_view key) {
  for (const auto& [k, v] : fm.entries)
    if (k == key) return &v;
  return nullptr;
}

std::expected<bool, SkillMdError> flag(const FrontMatter& fm, std::string_view key, bool dflt) {
  const FrontMatterValue* v = find_entry(fm, key);
  if (!v || v->kind == FrontMatterValue::Kind::null) return dflt;
  if (v->kind == FrontMatterValue::Kind::text) {
    if (v->text == "true") return true;
    if (v->text == "false") return false;
  }
  return std::unexpected(invalid(std::string(key) + " must be true or false"));
}

bool is_valid_name(std::string_view name) {
  if (name.size() < 2 || name.size() > 61) return false;
  if (!(name.front() >= 'a' && name.front() <= 'z') || name.back() == '-') return false;
  if (name.find("--") != std::string_view::npos) return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-'; });
}

using store::ascii_lower;

bool is_extension(std::string_view ext) {
  if (ext.size() < 2 || ext.size() > 9 || ext[0] != '.') return false;
  return std::ranges::all_of(ext.substr(1),
                             [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); });
}

std::expected<std::map<std::string, std::string>, SkillMdError> declared_interpreters(
    const FrontMatter& fm) {
  std::map<std::string, std::string> out;
  const FrontMatterValue* meta = find_entry(fm, "metadata");
  if (!meta || meta->kind == FrontMatterValue::Kind::null) return out;
  if (meta->kind != FrontMatterValue::Kind::map)
    return std::unexpected(invalid("metadata must be a map"));
  const std::optional<std::string>* declared = nullptr;
  for (const auto& [k, v] : meta->map)
    if (k == "larkspur-interpreters") declared = &v;
  if (!declared || !*declared) return out;
  for (const auto& token : policy::split_unicode_space(**declared)) {
    std::size_t eq = token.find('=');
    std::string ext = ascii_lower(std::string_view(token).substr(0, eq));
    std::string name = eq == std::string::npos ? std::string() : token.substr(eq + 1);
    if (!is_extension(ext) || !is_interpreter_name(name) || out.contains(ext))
      return std::unexpected(invalid("larkspur-interpreters: " + token));
    out.emplace(std::move(ext), std::move(name));
  }
  return out;
}

}  // namespace

bool is_interpreter_name(std::string_view name) {
  return std::ranges::find(kInterpreters, name) != kInterpreters.end();
}

std::expected<std::optional<std::string>, SkillMdError> parse_yaml_value(std::string_view text,
                                                                         int n) {
  std::string_view t = trim_unicode(text);
  if (t.empty()) return std::nullopt;
  if (t[0] == '"') {
    std::string out;
    std::size_t i = 1;
    for (;;) {
      if (i >= t.size()) return std::unexpected(at_line(n, "unclosed quote"));
      char c = t[i];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        ++i;
        continue;
      }
      if (i + 1 >= t.size()) return std::unexpected(at_line(n, "bad escape"));
      char e = t[i + 1];
      i += 2;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '/':
          out += '/';
          break;
        case '\\':
          out += '\\';
          break;
        case '0':
          out += '\0';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4(t, i);
          if (!cp) return std::unexpected(at_line(n, "bad escape"));
          i += 4;
          if (is_low_surrogate(*cp)) return std::unexpected(at_line(n, "a lone surrogate"));
          if (is_high_surrogate(*cp)) {
            std::optional<std::uint32_t> low;
            if (i + 1 < t.size() && t[i] == '\\' && t[i + 1] == 'u') low = hex4(t, i + 2);
            if (!low || !is_low_surrogate(*low))
              return std::unexpected(at_line(n, "a lone surrogate"));
            i += 6;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          store::append_utf8(out, static_cast<char32_t>(*cp));
          break;
        }
        default:
          return std::unexpected(at_line(n, "bad escape"));
      }
    }
    if (!is_quote_tail(t.substr(i + 1)))
      return std::unexpected(at_line(n, "text after a quoted value"));
    return out;
  }
  if (t[0] == '\'') {
    std::string out;
    std::size_t i = 1;
    for (;;) {
      if (i >= t.size()) return std::unexpected(at_line(n, "unclosed quote"));
      if (t[i] == '\'') {
        if (i + 1 < t.size() && t[i + 1] == '\'') {
          out += '\'';
          i += 2;
          continue;
        }
        break;
      }
      out += t[i++];
    }
    if (!is_quote_tail(t.substr(i + 1)))
      return std::unexpected(at_line(n, "text after a quoted value"));
    return out;
  }
  if (std::string_view("&*!%@`{").find(t[0]) != std::string_view::npos)
    return std::unexpected(at_line(n, "unsupported YAML (" + std::string(1, t[0]) + ")"));
  std::string storage;
  std::string_view plain = without_comment(t, storage);
  if (plain.empty() || plain == "null" || plain == "~") return std::nullopt;
  return std::string(plain);
}

std::expected<FrontMatter, SkillMdError> parse_skill_frontmatter(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (!is_fence(lines[0])) return std::unexpected(code_only("no_frontmatter"));
  std::size_t close = 0;
  for (std::size_t i = 1; i < lines.size() && i <= kMaxFrontMatterLines + 1; ++i) {
    if (is_fence(lines[i])) {
      close = i;
      break;
    }
  }
  if (close == 0) return std::unexpected(code_only("no_frontmatter"));

  FrontMatter out;
  const std::vector<std::string_view> fm(lines.begin() + 1, lines.begin() + close);
  const auto number = [](std::size_t j) { return static_cast<int>(j) + 2; };
  for (std::size_t j = 0; j < fm.size();) {
    std::string_view line = fm[j];
    const int n = number(j);
    if (has_tab_indent(line)) return std::unexpected(at_line(n, "a tab in the indentation"));
    if (is_blank(line) || trim_start(line)[0] == '#') {
      ++j;
      continue;
    }
    if (line[0] == ' ') return std::unexpected(at_line(n, "unexpected indentation"));
    auto kv = key_line(line, false);
    if (!kv) return std::unexpected(at_line(n, "not `key: value`"));
    for (const auto& [k, _] : out.entries)
      if (k == kv->key) return std::unexpected(at_line(n, "duplicate key " + std::string(kv->key)));
    std::size_t k = j + 1;
    std::vector<std::string_view> run;
    while (k < fm.size() && (is_blank(fm[k]) || fm[k][0] == ' ' || fm[k][0] == '\t')) {
      if (has_tab_indent(fm[k]))
        return std::unexpected(at_line(number(k), "a tab in the indentation"));
      run.push_back(fm[k]);
      ++k;
    }
    while (!run.empty() && is_blank(run.back()))
      run.pop_back();
    auto value = key_value(kv->key, kv->value, run, n);
    if (!value) return std::unexpected(value.error());
    out.entries.emplace_back(std::string(kv->key), std::move(*value));
    j = k;
  }

  for (std::size_t i = close + 1; i < lines.size(); ++i) {
    if (i > close + 1) out.body += '\n';
    out.body += lines[i];
  }
  std::size_t leading = out.body.find_first_not_of('\n');
  out.body.erase(0, leading == std::string::npos ? out.body.size() : leading);
  return out;
}

std::expected<SkillFrontmatter, SkillMdError> parse_skill_md(std::string_view folder_name,
                                                             std::string_view text) {
  auto fm = parse_skill_frontmatter(text);
  if (!fm) return std::unexpected(fm.error());
  auto name = text_entry(*fm, "name", " must be text");
  if (!name) return std::unexpected(name.error());
  auto description = text_entry(*fm, "description", " must be text");
  if (!description) return std::unexpected(description.error());
  if (!*name || !*description) return std::unexpected(code_only("missing_field"));

  SkillFrontmatter out;
  out.name = std::string(trim_unicode(**name));
  out.description = std::string(trim_unicode(**description));
  if (out.name.empty() || out.description.empty())
    return std::unexpected(code_only("missing_field"));
  if (!is_valid_name(out.name)) return std::unexpected(code_only("bad_name"));
  if (ascii_lower(folder_name) != out.name) return std::unexpected(code_only("name_mismatch"));
  if (policy::char_count(out.description) > kMaxDescriptionChars)
    return std::unexpected(code_only("description_too_long"));

  auto no_model = flag(*fm, "disable-model-invocation", false);
  if (!no_model) return std::unexpected(no_model.error());
  auto by_user = flag(*fm, "user-invocable", true);
  if (!by_user) return std::unexpected(by_user.error());
  auto hint = text_entry(*fm, "argument-hint", " must be text");
  if (!hint) return std::unexpected(hint.error());
  auto interpreters = declared_interpreters(*fm);
  if (!interpreters) return std::unexpected(interpreters.error());

  out.model_invocable = !*no_model;
  out.user_invocable = *by_user;
  if (*hint) out.argument_hint = policy::take_chars(trim_unicode(**hint), kMaxHintChars);
  out.body = std::move(fm->body);
  out.interpreters = std::move(*interpreters);
  return out;
}

}  // namespace larkspur::skills
