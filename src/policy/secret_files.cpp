#include "policy/secret_files.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "store/ascii_text.hpp"

namespace larkspur::policy {
namespace {

constexpr std::array<std::string_view, 5> kCredentialFolders = {".ssh", ".aws", ".kube", ".docker",
                                                                ".gnupg"};
constexpr std::array<std::string_view, 2> kCredentialSubpaths = {".config/gh", ".config/larkspur"};

using store::ascii_lower;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_word_separator(char c) {
  static constexpr std::string_view kSeparators = ";&|<>()'\"=`,:";
  return is_space(c) || kSeparators.find(c) != std::string_view::npos;
}

// The same separators without the quotes: the shell joins `.e"n"v` into one word.
bool is_unquoted_word_separator(char c) {
  static constexpr std::string_view kSeparators = ";&|<>()=`,:";
  return is_space(c) || kSeparators.find(c) != std::string_view::npos;
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

std::vector<std::string_view> split_if(std::string_view s, bool (*is_sep)(char)) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_sep(s[i])) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// --- Glob words ------------------------------------------------------------------------------
// A word such as `.e*` or `id_[r]sa` names whatever it expands to. It counts as naming a secret
// when some name it can match is secret: the intersection of the word's glob with the secret
// name families is not empty. Both sides become token lists over byte sets and are intersected
// by walking the product of their positions (no backtracking).

using ByteSet = std::bitset<256>;

struct Token {
  ByteSet bytes;
  bool star = false;  // any run (possibly empty) of bytes from `bytes`
};
using Glob = std::vector<Token>;

ByteSet one_byte(unsigned char c) {
  ByteSet s;
  s.set(c);
  return s;
}

ByteSet all_bytes_but_slash() {
  ByteSet s;
  s.set();
  s.reset('/');
  return s;
}

bool has_glob_chars(std::string_view word) {
  return word.find_first_of("*?[") != std::string_view::npos;
}

// The shell's reading of a pattern word: *, ? and [...] classes ("[!" or "[^" negates, a "]"
// right after the opening is literal); a "[" without its "]" is a plain character.
Glob parse_shell_glob(std::string_view word) {
  Glob out;
  const ByteSet any = all_bytes_but_slash();
  for (std::size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c == '*') {
      out.push_back({any, true});
    } else if (c == '?') {
      out.push_back({any, false});
    } else if (c == '[') {
      std::size_t j = i + 1;
      bool negate = j < word.size() && (word[j] == '!' || word[j] == '^');
      if (negate) ++j;
      std::size_t first = j;
      ByteSet set;
      bool closed = false;
      while (j < word.size()) {
        unsigned char k = static_cast<unsigned char>(word[j]);
        if (k == ']' && j > first) {
          closed = true;
          break;
        }
        if (j + 2 < word.size() && word[j + 1] == '-' && word[j + 2] != ']') {
          unsigned char hi = static_cast<unsigned char>(word[j + 2]);
          for (unsigned v = k; v <= hi; ++v)
            set.set(v);
          j += 3;
        } else {
          set.set(k);
          ++j;
        }
      }
      if (!closed) {
        out.push_back({one_byte(c), false});
        continue;
      }
      if (negate) set.flip();
      set.reset('/');
      out.push_back({set, false});
      i = j;
    } else {
      out.push_back({one_byte(c), false});
    }
  }
  return out;
}

// The secret side: literal bytes, "*" any run, "?" any one byte.
Glob family(std::string_view pattern) {
  Glob out;
  for (char ch : pattern) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '*')
      out.push_back({ByteSet().set(), true});
    else if (c == '?')
      out.push_back({ByteSet().set(), false});
    else
      out.push_back({one_byte(c), false});
  }
  return out;
}

// What an ASCII-lower-casing comparison sees of each token.
Glob lowered(Glob g) {
  for (auto& t : g)
    for (unsigned c = 'A'; c <= 'Z'; ++c)
      if (t.bytes.test(c)) t.bytes.set(c - 'A' + 'a');
  return g;
}

// Whether some text matches both globs. `hide_dot`: a name the shell expands never begins with a
// "." that the pattern did not spell out, so the first byte may not be "." (unless `a` starts
// with a literal one).
bool intersects(const Glob& a, const Glob& b, bool hide_dot) {
  bool dot_spelled = !a.empty() && !a[0].star && a[0].bytes == one_byte('.');
  ByteSet first_mask = ByteSet().set();
  if (hide_dot && !dot_spelled) first_mask.reset('.');
  const std::size_t w = b.size() + 1;
  const std::size_t plane = (a.size() + 1) * w;
  std::vector<char> seen(2 * plane, 0);  // [started][i][j]
  struct State {
    std::size_t i, j;
    bool started;
  };
  std::vector<State> todo = {{0, 0, false}};
  seen[0] = 1;
  auto visit = [&](std::size_t i, std::size_t j, bool started) {
    char& s = seen[(started ? plane : 0) + i * w + j];
    if (!s) s = 1, todo.push_back({i, j, started});
  };
  while (!todo.empty()) {
    auto [i, j, started] = todo.back();
    todo.pop_back();
    if (i == a.size() && j == b.size()) return true;
    if (i < a.size() && a[i].star) visit(i + 1, j, started);
    if (j < b.size() && b[j].star) visit(i, j + 1, started);
    if (i < a.size() && j < b.size()) {
      ByteSet both = a[i].bytes & b[j].bytes;
      if (!started) both &= first_mask;
      if (both.any()) visit(a[i].star ? i : i + 1, b[j].star ? j : j + 1, true);
    }
  }
  return false;
}

// Every name is_secret_file_name accepts lies in one of these (the .env.* family is taken whole,
// its four harmless names included: a pattern that can reach them is judged as reaching secrets).
const std::vector<Glob>& secret_name_families() {
  static const std::vector<Glob> families = [] {
    std::vector<Glob> f;
    for (std::string_view p :
         {".env", "?*.env", ".env.*", "*.pem", "*.key", "*.p12", "*.pfx", "*.jks", "*.p8",
          "*.keystore", "id_rsa*", "id_dsa*", "id_ecdsa*", "id_ed25519*", ".htpasswd", ".pypirc",
          ".npmrc", ".netrc", ".git-credentials"})
      f.push_back(family(p));
    return f;
  }();
  return families;
}

bool glob_word_touches_secrets(std::string_view word) {
  for (auto sub : kCredentialSubpaths) {
    std::string around = "*" + std::string(sub) + "*";
    if (intersects(parse_shell_glob(word), family(around), false)) return true;
  }
  auto segments = split_if(word, is_path_separator);
  for (auto seg : segments) {
    if (!has_glob_chars(seg)) continue;
    Glob g = parse_shell_glob(seg);
    for (auto folder : kCredentialFolders)
      if (intersects(g, family(folder), true)) return true;
  }
  std::string_view last = segments.back();
  if (!has_glob_chars(last)) return false;
  Glob g = lowered(parse_shell_glob(last));
  return std::any_of(secret_name_families().begin(), secret_name_families().end(),
                     [&](const Glob& f) { return intersects(g, f, true); });
}

bool word_touches_secrets(std::string_view word) {
  for (auto sub : kCredentialSubpaths)
    if (word.find(sub) != std::string_view::npos) return true;
  auto segments = split_if(word, is_path_separator);
  for (auto seg : segments)
    if (std::find(kCredentialFolders.begin(), kCredentialFolders.end(), seg) !=
        kCredentialFolders.end())
      return true;
  std::string_view last = segments.back();
  if (is_secret_file_name(last) || ascii_lower(last) == ".git-credentials") return true;
  return has_glob_chars(word) && glob_word_touches_secrets(word);
}

}  // namespace

bool is_secret_file_name(std::string_view raw) {
  std::string name = ascii_lower(raw);
  if (name == ".env") return true;
  if (name.size() >= 5 && name.ends_with(".env")) return true;
  if (name.starts_with(".env.")) {
    return !(name == ".env.dist" || name == ".env.sample" || name == ".env.example" ||
             name == ".env.template");
  }
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    std::string_view ext = std::string_view(name).substr(dot + 1);
    for (std::string_view e : {"pem", "key", "p12", "pfx", "jks", "p8", "keystore"})
      if (ext == e) return true;
  }
  if ((name.size() >= 6 && (name.starts_with("id_rsa") || name.starts_with("id_dsa"))) ||
      (name.size() >= 8 && name.starts_with("id_ecdsa")) ||
      (name.size() >= 10 && name.starts_with("id_ed25519")))
    return true;
  return name == ".htpasswd" || name == ".pypirc" || name == ".npmrc" || name == ".netrc";
}

bool is_in_credential_folder(std::string_view path) {
  std::string_view previous;
  for (std::string_view segment : split_if(path, [](char c) { return c == '/'; })) {
    if (std::find(kCredentialFolders.begin(), kCredentialFolders.end(), segment) !=
        kCredentialFolders.end())
      return true;
    if (previous == ".config" && (segment == "gh" || segment == "larkspur")) return true;
    previous = segment;
  }
  return false;
}

bool is_secret_path(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  return is_secret_file_name(name) || ascii_lower(name) == ".git-credentials" ||
         is_in_credential_folder(path);
}

bool command_touches_secret_paths(std::string_view command_line) {
  for (auto word : split_if(command_line, is_word_separator))
    if (!word.empty() && word_touches_secrets(word)) return true;
  // The shell removes quotes and backslashes before a program sees its argument, so `.e"n"v`
  // and `.e\nv` both name .env.
  for (auto word : split_if(command_line, is_unquoted_word_separator)) {
    if (word.find_first_of("'\"\\") == std::string_view::npos) continue;
    std::string bare;
    for (char c : word)
      if (c != '\'' && c != '"' && c != '\\') bare += c;
    if (!bare.empty() && word_touches_secrets(bare)) return true;
  }
  return false;
}

}  // namespace larkspur::policy
