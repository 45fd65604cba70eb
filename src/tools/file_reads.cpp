#include "tools/file_reads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string.h>
#include <thread>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// The threads that read and match files in a folder search (at most one per processor).
constexpr unsigned kSearchThreads = 8;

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

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_* from the directory, DT_UNKNOWN when it did not say
};

// The entries of `dir` from where it stands, without "." and ".." and without ".git" in any
// letter case, sorted by name bytes.
std::vector<DirEntry> sorted_entries(DIR* dir) {
  std::vector<DirEntry> out;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || is_git_name(name)) continue;
    out.push_back({std::string(name), d->d_type});
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// ---- fs.list ----

struct ListState {
  BudgetedList list{kListBudget};
  std::size_t count = 0;
  std::size_t limit = 200;
  std::chrono::milliseconds descriptor_wait{};
  // The folder that could not be read for lack of descriptors, and the errno: the listing then
  // fails, as one without that folder's entries would look whole.
  std::string short_rel;
  int shortage = 0;
};

// The entries of the open folder `dirfd` (see sorted_entries), or the errno of the descriptor
// its reading needs.
std::expected<std::vector<DirEntry>, int> sorted_listing(int dirfd) {
  int fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  ::rewinddir(dir.get());
  return sorted_entries(dir.get());
}

// False once the listing must end.
bool list_level(int dirfd, const std::string& prefix, std::int64_t depth, ListState& st) {
  auto entries =
      open_waiting_for_descriptors([&] { return sorted_listing(dirfd); }, st.descriptor_wait);
  if (!entries) {
    if (!is_descriptor_shortage(entries.error())) return true;  // unreadable: listed empty
    st.short_rel = prefix;
    st.shortage = entries.error();
    return false;
  }
  for (const auto& e : *entries) {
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
      auto sub = open_waiting_for_descriptors(
          [&]() -> std::expected<os::UniqueFd, int> {
            int fd = os::retry_eintr([&] { return ::openat(dirfd, e.name.c_str(), kDirFlags); });
            if (fd < 0) return std::unexpected(errno);
            return os::UniqueFd(fd);
          },
          st.descriptor_wait);
      if (!sub) {
        if (!is_descriptor_shortage(sub.error())) continue;  // unreadable: its entries are left out
        st.short_rel = rel;
        st.shortage = sub.error();
        return false;
      }
      if (!list_level(sub->get(), rel, depth - 1, st) || st.list.stopped()) return false;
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

// The pre-filter's texts are the expression's letters case-folded by the engine's Unicode rules;
// the filter is used only when every text is ASCII (see fs_search). A file's text is then folded
// the same way by lowering ASCII capitals and reading the only letters outside ASCII that fold
// into it, KELVIN SIGN and LONG S, as "k" and "s": "(?i)kelvin" matches "Kelvin" written with
// KELVIN SIGN, so its text "kelvin" must be found there. A letter that folds to another letter
// outside ASCII can't stand where an ASCII text matched, so it is left as it is.
struct FoldedLetter {
  std::string_view bytes;  // UTF-8
  char ascii;
};
constexpr FoldedLetter kFoldedLetters[] = {{"\xE2\x84\xAA", 'k'}, {"\xC5\xBF", 's'}};

// The letter of kFoldedLetters at `at` in `text`, if one is there.
const FoldedLetter* folded_letter_at(std::string_view text, std::size_t at) {
  for (const auto& f : kFoldedLetters)
    if (text.substr(at, f.bytes.size()) == f.bytes) return &f;
  return nullptr;
}

// `text` as the pre-filter's texts are written (see kFoldedLetters).
void fold_for_atoms(std::string_view text, std::string& out) {
  out.resize(text.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (const FoldedLetter* f = folded_letter_at(text, i)) {
        out[n++] = f->ascii;
        i += f->bytes.size() - 1;
        continue;
      }
    }
    out[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  out.resize(n);
}

// Finds which of the pre-filter's texts a file holds in one pass over it, folded on the way as
// the texts are (see kFoldedLetters): an automaton over all of them at once. At most 64 texts,
// all ASCII; more, and each is looked for by itself. Between texts the automaton rests in its
// first state, and the bytes that can leave it are looked for many at a time.
class AtomScan {
 public:
  explicit AtomScan(const std::vector<std::string>& atoms) {
    if (atoms.empty() || atoms.size() > 64) return;
    for (const auto& a : atoms)
      for (char c : a)
        if (static_cast<unsigned char>(c) >= 0x80) return;
    // The trie, then the failure links breadth first, filling in every transition.
    next_.assign(256, 0);
    found_.push_back(0);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      std::uint32_t s = 0;
      for (unsigned char c : atoms[i]) {
        if (next_[s * 256 + c] == 0) {
          next_[s * 256 + c] = static_cast<std::uint32_t>(found_.size());
          next_.resize(next_.size() + 256, 0);
          found_.push_back(0);
        }
        s = next_[s * 256 + c];
      }
      found_[s] |= std::uint64_t{1} << i;
    }
    std::vector<std::uint32_t> fail(found_.size(), 0), queue;
    for (int c = 0; c < 256; ++c)
      if (std::uint32_t t = next_[c]) queue.push_back(t);
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const std::uint32_t s = queue[q];
      found_[s] |= found_[fail[s]];
      for (int c = 0; c < 256; ++c) {
        std::uint32_t& t = next_[s * 256 + c];
        if (t) {
          fail[t] = next_[fail[s] * 256 + c];
          queue.push_back(t);
        } else {
          t = next_[fail[s] * 256 + c];
        }
      }
    }
    for (int c = 'A'; c <= 'Z'; ++c)  // text bytes are lower-cased as they are read
      for (std::size_t s = 0; s < found_.size(); ++s)
        next_[s * 256 + c] = next_[s * 256 + c + 32];
    std::vector<unsigned char> starts;
    for (int c = 0; c < 256; ++c)
      if (next_[c] != 0) {
        leaves_first_[c] = true;
        starts.push_back(static_cast<unsigned char>(c));
      }
    // The first byte of a letter that folds into ASCII (no text holds it: each leads to the first
    // state) is marked, and the scan looks at the bytes after it.
    for (const auto& f : kFoldedLetters) {
      const auto lead = static_cast<unsigned char>(f.bytes[0]);
      for (std::size_t s = 0; s < found_.size(); ++s)
        next_[s * 256 + lead] = kFoldMark;
      if (next_[static_cast<unsigned char>(f.ascii)] != 0) {
        leaves_first_[lead] = true;
        starts.push_back(lead);
      }
    }
#if defined(__SSE2__)
    // A letter is compared once for both its cases: with 0x20 set, a byte is the small letter
    // only where it was that letter in either case.
    std::vector<unsigned char> either_case, exact;
    for (unsigned char c : starts) {
      if (c >= 'a' && c <= 'z' && leaves_first_[c - 32])
        either_case.push_back(c);
      else if (!(c >= 'A' && c <= 'Z' && leaves_first_[c + 32]))
        exact.push_back(c);
    }
    if (either_case.size() + exact.size() <= std::size(starts_)) {
      either_case_count_ = either_case.size();
      starts_count_ = either_case.size() + exact.size();
      for (std::size_t i = 0; i < starts_count_; ++i)
        starts_[i] = _mm_set1_epi8(static_cast<char>(
            i < either_case_count_ ? either_case[i] : exact[i - either_case_count_]));
    }
#endif
  }
  bool usable() const {
    return !found_.empty();
  }

  // Calls `on_new(mask of all texts found so far)` whenever another text turns up; stops when
  // it answers true.
  template <typename OnNew>
  void scan(std::string_view text, OnNew on_new) const {
    const std::uint32_t* next = next_.data();
    const std::uint64_t* found = found_.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::uint32_t s = 0;
    std::uint64_t seen = 0;
    while (p < end) {
      if (s == 0 && (p = next_start(p, end)) == end) return;
      std::uint32_t t = next[s * 256 + *p++];
      if (t & kFoldMark) [[unlikely]]
        t = after_lead(s, p, end);
      s = t;
      if (const std::uint64_t now = found[s] & ~seen) {
        seen |= now;
        if (on_new(seen)) return;
      }
    }
  }

 private:
  static constexpr std::uint32_t kFoldMark = std::uint32_t{1} << 31;

  // After the first byte of a letter of kFoldedLetters, in state `s`: the state that letter
  // leads to, `p` moved past it; or the first state when the bytes are another character.
  std::uint32_t after_lead(std::uint32_t s, const unsigned char*& p,
                           const unsigned char* end) const {
    const std::string_view rest(reinterpret_cast<const char*>(p - 1),
                                static_cast<std::size_t>(end - p) + 1);
    if (const FoldedLetter* f = folded_letter_at(rest, 0)) {
      p += f->bytes.size() - 1;
      return next_[s * 256 + static_cast<unsigned char>(f->ascii)];
    }
    return 0;
  }

  // The first byte from `p` on that leaves the first state, or `end`.
  const unsigned char* next_start(const unsigned char* p, const unsigned char* end) const {
#if defined(__SSE2__)
    if (starts_count_ > 0)
      for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i small = _mm_or_si128(block, _mm_set1_epi8(0x20));
        __m128i hit = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i < either_case_count_; ++i)
          hit = _mm_or_si128(hit, _mm_cmpeq_epi8(small, starts_[i]));
        for (; i < starts_count_; ++i)
          hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, starts_[i]));
        if (const int mask = _mm_movemask_epi8(hit))
          return p + std::countr_zero(static_cast<unsigned>(mask));
      }
#endif
    while (p < end && !leaves_first_[*p])
      ++p;
    return p;
  }

  std::vector<std::uint32_t> next_;
  std::vector<std::uint64_t> found_;
  std::array<bool, 256> leaves_first_{};
#if defined(__SSE2__)
  // The bytes that leave the first state, when that few: first the letters, compared in either
  // case, then the others.
  __m128i starts_[8] = {};
  std::size_t starts_count_ = 0, either_case_count_ = 0;
#endif
};

// What every file of one search is matched with; shared, read-only, by the threads.
struct SearchSpec {
  std::string pattern;  // the literal text, when not a regular expression
  std::optional<std::boyer_moore_horspool_searcher<std::string::const_iterator>> literal;
  std::string expression;  // the regular expression as compiled, when there is one
  RE2::Options options;
  std::optional<Glob> glob;
  std::size_t max_matches = 50;
  std::chrono::milliseconds descriptor_wait{};
  bool per_line = false;  // the expression turns off multi-line mode: match each line alone
  // Texts that every match must hold (lower-cased); a file holding none of the needed ones is
  // skipped without running the expression over it.
  std::unique_ptr<re2::FilteredRE2> filter;
  std::vector<std::string> atoms;
  std::unique_ptr<AtomScan> atom_scan;
};

// One matching line of a file.
struct Hit {
  std::size_t line;
  std::string text;
};

// One thread's matcher and buffers.
struct Searcher {
  const SearchSpec& spec;
  std::unique_ptr<RE2> re;  // multi-line form, for whole files and for single lines
  std::string lowered;
  std::vector<int> found_atoms;
  std::vector<int> potentials;
  std::string buffer;
  std::string decoded;
  // The hits of the file being searched; no more than a search can report are kept.
  std::vector<Hit> hits;

  explicit Searcher(const SearchSpec& s) : spec(s) {
    if (!s.expression.empty()) re = std::make_unique<RE2>(s.expression, s.options);
  }

  // Room for the largest file from the start, for a searcher of a folder's many threads: buffers
  // that grew file by file would map and unmap memory, and each of those stalls every other
  // thread's page faults.
  void reserve_for_any_file() {
    buffer.reserve(kSearchMaxBytes + 1);
    if (spec.filter && !spec.atom_scan) lowered.reserve(kSearchMaxBytes + 1);
  }
};

bool line_matches(Searcher& st, std::string_view line) {
  if (!st.re) return line.find(st.spec.pattern) != std::string_view::npos;
  return st.re->Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

// False once the file has given as many hits as a search could ever report.
bool report(Searcher& st, std::size_t line_no, std::string_view line) {
  st.hits.push_back({line_no, cut_text(trim_white(line), kHitChars)});
  return st.hits.size() <= st.spec.max_matches;
}

bool may_match(Searcher& st, std::string_view text) {
  const SearchSpec& spec = st.spec;
  st.found_atoms.clear();
  if (spec.atom_scan) {
    bool any = false;
    spec.atom_scan->scan(text, [&](std::uint64_t seen) {
      st.found_atoms.clear();
      for (std::size_t i = 0; i < spec.atoms.size(); ++i)
        if (seen >> i & 1) st.found_atoms.push_back(static_cast<int>(i));
      spec.filter->AllPotentials(st.found_atoms, &st.potentials);
      return any = !st.potentials.empty();
    });
    if (any) return true;
    // Every text the file holds was found: the answer with all of them.
    if (!st.found_atoms.empty()) return false;
    spec.filter->AllPotentials(st.found_atoms, &st.potentials);
    return !st.potentials.empty();
  }
  fold_for_atoms(text, st.lowered);
  for (std::size_t i = 0; i < spec.atoms.size(); ++i)
    if (st.lowered.find(spec.atoms[i]) != std::string::npos)
      st.found_atoms.push_back(static_cast<int>(i));
  spec.filter->AllPotentials(st.found_atoms, &st.potentials);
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
bool search_lines(Searcher& st, std::string_view text) {
  std::size_t no = 0;
  for (auto line : collect_lines(text)) {
    ++no;
    if (line_matches(st, line) && !report(st, no, line)) return false;
  }
  return true;
}

// Finds matching lines by scanning the whole text at once, which is far faster than one match
// call per line when hits are rare. A hit that spans a line feed is checked again on its own
// line, so the answer is exactly that of matching each line by itself.
bool search_text(Searcher& st, std::string_view text) {
  if (st.spec.filter && !may_match(st, text)) return true;
  if (st.spec.per_line || text.find('\r') != std::string_view::npos) return search_lines(st, text);
  const std::string& pattern = st.spec.pattern;
  std::size_t pos = 0, line_no = 1, counted_to = 0;
  while (pos < text.size()) {
    std::size_t hit;
    std::size_t hit_end;
    if (!st.re) {
      if (pattern.find('\n') != std::string::npos) return true;
      // Skips ahead by the text's length where it can: the same first place as find().
      const auto at = std::search(text.begin() + pos, text.end(), *st.spec.literal);
      if (at == text.end()) return true;
      hit = static_cast<std::size_t>(at - text.begin());
      hit_end = hit + pattern.size();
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
    if ((same_line || line_matches(st, line)) && !report(st, line_no, line)) return false;
    pos = le + 1;
  }
  return true;
}

// Whether a file counts among those read (it opened as a regular file within the size limit),
// and its hits into `st.hits`. `sb` is the status of what was opened.
bool search_file(Searcher& st, const std::expected<os::UniqueFd, IoError>& file,
                 const struct stat& sb) {
  st.hits.clear();
  if (!file) return false;
  if (static_cast<std::uint64_t>(sb.st_size) > kSearchMaxBytes) return false;
  st.buffer.clear();
  if (read_fd_into(file->get(), st.buffer, kSearchMaxBytes + 1) != 0) return true;
  if (st.buffer.size() > kSearchMaxBytes || looks_binary(st.buffer)) return true;
  search_text(st, lossy_utf8_view(st.buffer, st.decoded));
  return true;
}

// The answer being built, in the walk's order: the files read, the hits within their budget.
struct SearchAnswer {
  BudgetedList list{kSearchBudget};
  std::size_t files_read = 0;
  bool file_limit_hit = false;

  // Takes the next file's outcome; false once the search must end.
  bool take(bool counted, const std::string& rel, std::vector<Hit>& hits, std::size_t max_matches) {
    if (!counted) return true;
    if (files_read >= kSearchFileLimit) {
      file_limit_hit = true;
      return false;
    }
    ++files_read;
    for (auto& h : hits) {
      if (list.size() >= max_matches) {
        list.stop();
        return false;
      }
      Json hit = {{"line", h.line}, {"path", rel}, {"text", std::move(h.text)}};
      if (!list.push_within_budget(std::move(hit))) return false;
    }
    return true;
  }
};

// Whether a file the walk meets is one to search at all (secrets and the glob, by name).
bool wanted(const SearchSpec& spec, const std::string& name, const std::string& rel) {
  if (policy::is_secret_file_name(name) || policy::is_secret_path(rel)) return false;
  if (spec.glob) {
    std::string_view subject =
        spec.glob->has_slash ? std::string_view(rel) : std::string_view(name);
    if (!RE2::FullMatch(subject, *spec.glob->re)) return false;
  }
  return true;
}

// ---- the folder search: the walk and the reading on several threads, answered in order ----
//
// The walk is a tree of folders. Two kinds of work make it up: listing a folder (its entries
// sorted, the files to search and the folders to walk picked out) and searching a run of a
// listed folder's files. Every piece of work has its place in the walk, the list of positions
// that leads to it from the top, and the threads always take the earliest piece there is, so
// the work runs roughly in the walk's order. The calling thread takes the outcomes in exactly
// that order, waiting only when the next one is not there yet, so the answer is the one a single
// thread reading file after file would give. Work is handed over a run of files at a time, and
// a thread is woken only when there is work for it or when it finished what the taker waits for.

// Files searched as one piece of work.
constexpr std::size_t kFilesPerRun = 16;
// Files listed but not yet taken, past which no further folder is listed (bar the one the taker
// waits for), so a search that stops early has not walked the whole tree.
constexpr std::size_t kListedAhead = 4096;
// The descriptors the table holds from the start of a folder search (see reserve_descriptors).
constexpr int kReservedDescriptors = 1024;

// Where the walk names a folder or file: beneath the searched folder, its names as the folder
// holds them ("" for the folder itself).
std::string join_beneath(const std::string& prefix, std::string_view name) {
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  out += prefix;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

struct SearchFolder;

struct SearchEntry {
  std::unique_ptr<SearchFolder> folder;  // a folder to walk; none for a file
  std::size_t file = 0;                  // else the file's index in the folder's `files`
};

struct FoundFile {
  std::string beneath, rel;
  bool counted = false;
  int shortage = 0;  // the errno when it could not be opened for lack of descriptors
  std::vector<Hit> hits;
};

struct SearchFolder {
  std::vector<std::uint32_t> place;  // the positions leading here from the top
  std::string beneath, rel;
  int shortage = 0;  // as for a file
  // Written by the thread that lists the folder, read once `listed` is set (under the lock).
  std::vector<SearchEntry> entries;
  std::vector<FoundFile> files;
  bool listed = false;
  std::vector<bool> run_done;  // per run of kFilesPerRun files, under the lock
};

struct SearchWork {
  std::vector<std::uint32_t> place;
  SearchFolder* folder;
  bool listing;  // else a search of one run of its files
  std::size_t run;
  // Earliest place first; a folder's own listing comes before anything inside it.
  bool operator<(const SearchWork& o) const { return place > o.place; }
};

class FolderSearch {
 public:
  FolderSearch(const SearchSpec& spec, SearchAnswer& answer) : spec_(spec), answer_(answer) {}

  // The failure that ended the search, if one did.
  std::optional<CallOutcome> run(os::UniqueFd top, const std::string& rel) {
    reserve_descriptors(top.get());
    top_ = std::move(top);
    root_.rel = rel;
    listings_.push({{}, &root_, true, 0});
    threads_ = std::clamp(std::thread::hardware_concurrency(), 1u, kSearchThreads);
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads_; ++t)
      workers.emplace_back([this] { work(); });
    take_folder(root_);
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_ready_.notify_all();
    for (auto& w : workers)
      w.join();
    return std::move(failure_);
  }

 private:
  // The kernel grows a process's descriptor table by doubling it, and while threads share the
  // table each growth waits for a grace period that every other open then waits behind: the
  // whole search stalls for milliseconds at a time. The walk holds few descriptors, but the
  // program's others may leave it at the table's edge. So the table is grown once, before the
  // threads start, by taking and closing a descriptor near the top of it (where the limit on
  // open files allows; else the table grows as it must).
  static void reserve_descriptors(int any_fd) {
    int fd = ::fcntl(any_fd, F_DUPFD_CLOEXEC, kReservedDescriptors - 1);
    if (fd >= 0) ::close(fd);
  }

  // ---- the workers ----

  bool may_list(const SearchWork& w) const {
    return listed_ahead_ < kListedAhead || (w.folder == wanted_ && wanted_run_ == kListing);
  }

  // The earliest piece of work a thread may take now, if any; but a listing first while fewer
  // runs of files wait than two for each thread, so the walk stays ahead of the reading.
  std::optional<SearchWork> next_work() {
    const bool search = !searches_.empty();
    const bool listing = !listings_.empty() && may_list(listings_.top());
    if (!search && !listing) return std::nullopt;
    const bool list_first = listing && (!search || searches_.size() < 2 * threads_ ||
                                        !(searches_.top().place < listings_.top().place));
    auto& from = list_first ? listings_ : searches_;
    SearchWork w = from.top();
    from.pop();
    return w;
  }

  void work() {
    Searcher searcher(spec_);
    searcher.reserve_for_any_file();
    std::unique_lock lock(m_);
    for (;;) {
      std::optional<SearchWork> w;
      ++idle_;
      work_ready_.wait(lock, [&] {
        if (stop_) return true;
        w = next_work();
        return w.has_value() || (busy_ == 0 && listings_.empty() && searches_.empty());
      });
      --idle_;
      if (!w) {
        // Nothing left that anyone could add to: let the others see it too.
        work_ready_.notify_all();
        return;
      }
      ++busy_;
      lock.unlock();
      if (w->listing)
        list_folder(*w->folder);
      else
        search_run(searcher, *w->folder, w->run);
      lock.lock();
      --busy_;
      finish(*w);
    }
  }

  // Opens what the walk names beneath the searched folder, waiting out a shortage of
  // descriptors; once one open waited in vain, the others no longer wait (the search fails).
  template <class Open>
  auto open_waiting(Open&& open) {
    auto opened = open_waiting_for_descriptors(open, gave_up_.load(std::memory_order_relaxed)
                                                         ? std::chrono::milliseconds{0}
                                                         : spec_.descriptor_wait);
    if (!opened && is_descriptor_shortage(error_number(opened.error())))
      gave_up_.store(true, std::memory_order_relaxed);
    return opened;
  }

  // Each file is opened by its path beneath the searched folder, so a thread holds one
  // descriptor at a time and never waits for a second while holding the first.
  void search_run(Searcher& searcher, SearchFolder& f, std::size_t run) {
    const std::size_t end = std::min(f.files.size(), (run + 1) * kFilesPerRun);
    for (std::size_t i = run * kFilesPerRun; i < end && !stop_.load(std::memory_order_relaxed);
         ++i) {
      FoundFile& file = f.files[i];
      struct stat sb {};
      auto opened =
          open_waiting([&] { return open_listed_regular_beneath(top_.get(), file.beneath, sb); });
      if (!opened && is_descriptor_shortage(opened.error().err)) {
        file.shortage = opened.error().err;
        continue;
      }
      file.counted = search_file(searcher, opened, sb);
      file.hits.swap(searcher.hits);
    }
  }

  // The folder's entries, as the single walk would meet them. It is opened only now, by its path,
  // and closed when listed: the walk holds no descriptor for the folders that wait their turn,
  // however many there are. A folder that can't be opened is left out as unreadable.
  void list_folder(SearchFolder& f) {
    auto opened = open_waiting([&] { return open_beneath(top_.get(), f.beneath, kDirFlags); });
    if (!opened) {
      if (is_descriptor_shortage(opened.error())) f.shortage = opened.error();
      return;
    }
    DirHandle dir(::fdopendir(opened->get()));
    if (!dir) return;
    opened->release();  // the listing owns it now
    const int fd = ::dirfd(dir.get());
    for (const auto& e : sorted_entries(dir.get())) {
      unsigned char type = e.type;
      if (type == DT_UNKNOWN) {
        struct stat sb {};
        if (::fstatat(fd, e.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(sb.st_mode)   ? DT_LNK
               : S_ISDIR(sb.st_mode) ? DT_DIR
               : S_ISREG(sb.st_mode) ? DT_REG
                                     : DT_FIFO;
      }
      if (type == DT_LNK) continue;
      std::string rel = join_rel(f.rel, e.name);
      if (type == DT_DIR) {
        // Nothing in a credential folder is searched: no need to walk it.
        if (is_dependency_folder(e.name) || policy::is_in_credential_folder(rel)) continue;
        auto sub = std::make_unique<SearchFolder>();
        sub->place = f.place;
        sub->place.push_back(static_cast<std::uint32_t>(f.entries.size()));
        sub->beneath = join_beneath(f.beneath, e.name);
        sub->rel = std::move(rel);
        f.entries.push_back({std::move(sub), 0});
      } else if (type == DT_REG && wanted(spec_, e.name, rel)) {
        f.entries.push_back({nullptr, f.files.size()});
        f.files.push_back({join_beneath(f.beneath, e.name), std::move(rel), false, 0, {}});
      }
    }
  }

  // Under the lock: what a finished piece of work makes ready.
  void finish(const SearchWork& w) {
    SearchFolder& f = *w.folder;
    const bool for_taker = wanted_ == &f && wanted_run_ == (w.listing ? kListing : w.run);
    std::size_t added = 0;
    if (!w.listing) {
      f.run_done[w.run] = true;
    } else {
      f.listed = true;
      f.run_done.assign((f.files.size() + kFilesPerRun - 1) / kFilesPerRun, false);
      listed_ahead_ += f.files.size();
      for (std::uint32_t at = 0; at < f.entries.size(); ++at) {
        const SearchEntry& e = f.entries[at];
        if (e.folder) {
          listings_.push({e.folder->place, e.folder.get(), true, 0});
        } else if (e.file % kFilesPerRun == 0) {
          // A run's place is that of its first file among the folder's entries.
          std::vector<std::uint32_t> place = f.place;
          place.push_back(at);
          searches_.push({std::move(place), &f, false, e.file / kFilesPerRun});
        } else {
          continue;
        }
        ++added;
      }
    }
    if (for_taker) taker_ready_.notify_one();
    for (std::size_t i = 0; i < std::min(added, idle_); ++i)
      work_ready_.notify_one();
    if (busy_ == 0 && listings_.empty() && searches_.empty() && idle_ > 0)
      work_ready_.notify_all();  // nothing is left: the waiting threads may end
  }

  // ---- the taker ----

  static constexpr std::size_t kListing = static_cast<std::size_t>(-1);

  // Waits until the folder is listed (run kListing) or the run is searched.
  void wait_for(SearchFolder& f, std::size_t run) {
    std::unique_lock lock(m_);
    give_back_taken();
    auto ready = [&] { return run == kListing ? f.listed : f.run_done[run]; };
    if (ready()) return;
    wanted_ = &f;
    wanted_run_ = run;
    // The folder the taker needs may be one the listing limit holds back.
    if (run == kListing && idle_ > 0) work_ready_.notify_one();
    taker_ready_.wait(lock, ready);
    wanted_ = nullptr;
  }

  // Under the lock: the files taken since the last wait no longer count as listed ahead, which
  // may let another folder be listed.
  void give_back_taken() {
    if (taken_ == 0) return;
    const bool was_held = listed_ahead_ >= kListedAhead;
    listed_ahead_ -= taken_;
    taken_ = 0;
    if (was_held && listed_ahead_ < kListedAhead && !listings_.empty() && idle_ > 0)
      work_ready_.notify_one();
  }

  // A folder or file the walk could not open for lack of descriptors ends the search, once the
  // answer reaches it: the answer without it would look whole.
  bool fail_short(const std::string& rel, int err) {
    failure_ = CallOutcome::failed(
        fmt::format("search: {}: {}", rel.empty() ? "." : rel, os::errno_text(err)));
    return false;
  }

  // Takes the folder's outcomes in order; false once the search must end.
  bool take_folder(SearchFolder& f) {
    wait_for(f, kListing);
    if (f.shortage) return fail_short(f.rel, f.shortage);
    for (auto& e : f.entries) {
      if (e.folder) {
        if (!take_folder(*e.folder)) return false;
        e.folder.reset();  // all of it taken: nothing works on it any more
        continue;
      }
      if (e.file % kFilesPerRun == 0) wait_for(f, e.file / kFilesPerRun);
      FoundFile& file = f.files[e.file];
      if (file.shortage) return fail_short(file.rel, file.shortage);
      ++taken_;
      if (!answer_.take(file.counted, file.rel, file.hits, spec_.max_matches)) return false;
      std::vector<Hit>().swap(file.hits);
    }
    return true;
  }

  const SearchSpec& spec_;
  SearchAnswer& answer_;
  os::UniqueFd top_;  // the searched folder, which everything the walk opens is beneath
  SearchFolder root_;
  std::optional<CallOutcome> failure_;  // the taker's own
  std::atomic<bool> gave_up_ = false;   // an open waited for descriptors in vain

  std::mutex m_;
  std::condition_variable work_ready_, taker_ready_;
  std::priority_queue<SearchWork> listings_, searches_;
  std::size_t idle_ = 0, busy_ = 0, listed_ahead_ = 0;
  std::size_t threads_ = 1;
  std::size_t taken_ = 0;           // the taker's own count, given back under the lock
  std::atomic<bool> stop_ = false;  // set under the lock, read without it between files
  SearchFolder* wanted_ = nullptr;  // what the taker waits for
  std::size_t wanted_run_ = 0;
};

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

CallOutcome fs_list(const fs::path& folder, const Json& args, const WalkOptions& options) {
  auto target = resolve_in_folder(folder, string_argument(args, "path"));
  if (!target) return target.error();
  auto dir = open_waiting_for_descriptors(
      [&] { return open_dir_nofollow(target->canonical, false); }, options.descriptor_wait);
  if (!dir) {
    if (dir.error() == ENOTDIR) return CallOutcome::failed("not a folder: " + target->display);
    return path_io_failure(target->display, dir.error());
  }
  ListState st;
  st.limit = static_cast<std::size_t>(clamped(args, "max_entries", 200, 1, 1000));
  st.descriptor_wait = options.descriptor_wait;
  list_level(dir->get(), relative_slash_path(folder, target->canonical),
             clamped(args, "depth", 1, 1, 5), st);
  if (st.shortage)
    return CallOutcome::failed(fmt::format(
        "list: {}: {}", st.short_rel.empty() ? "." : st.short_rel, os::errno_text(st.shortage)));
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

CallOutcome fs_search(const fs::path& folder, const Json& args, const WalkOptions& options) {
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
  SearchSpec st;
  st.pattern = pattern;
  st.literal.emplace(st.pattern.begin(), st.pattern.end());
  st.options = opts;
  if (regex) {
    // Multi-line, so "^" and "$" keep meaning a line's start and end in a whole-file scan.
    st.per_line = is_text_wide(pattern);
    st.expression = st.per_line ? pattern : "(?m)(?:" + pattern + ")";
    RE2 compiled(st.expression, opts);
    if (!compiled.ok())
      return CallOutcome::failed("search: not a valid regular expression: " + compiled.error());
    auto filter = std::make_unique<re2::FilteredRE2>(3);
    int id = 0;
    if (filter->Add(st.expression, opts, &id) == RE2::NoError) {
      std::vector<std::string> atoms;
      filter->Compile(&atoms);
      // The atoms are case-folded by Unicode rules; a file's text is folded only as far as
      // ASCII texts need (see kFoldedLetters), so the filter is used only when every atom is
      // ASCII.
      bool ascii = std::all_of(atoms.begin(), atoms.end(), [](const std::string& a) {
        return std::all_of(a.begin(), a.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      });
      if (!atoms.empty() && ascii) {
        st.filter = std::move(filter);
        st.atoms = std::move(atoms);
        auto scan = std::make_unique<AtomScan>(st.atoms);
        if (scan->usable()) st.atom_scan = std::move(scan);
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
  st.descriptor_wait = options.descriptor_wait;
  auto target = resolve_in_folder(folder, string_argument(args, "path"));
  if (!target) return target.error();

  SearchAnswer answer;
  auto waiting = [&](auto&& open) {
    return open_waiting_for_descriptors(open, options.descriptor_wait);
  };
  auto dir = waiting([&] { return open_dir_nofollow(target->canonical, false); });
  if (dir) {
    auto failure = FolderSearch(st, answer)
                       .run(std::move(*dir), relative_slash_path(folder, target->canonical));
    if (failure) return std::move(*failure);
  } else if (dir.error() == ENOTDIR) {
    if (!names_secret(folder, *target)) {
      auto parent = waiting([&] { return open_parent_nofollow(target->canonical, false); });
      if (!parent && is_descriptor_shortage(parent.error()))
        return path_io_failure(target->display, parent.error());
      const std::string rel = relative_slash_path(folder, target->canonical);
      if (parent && wanted(st, parent->name, rel)) {
        struct stat sb {};
        auto file = waiting([&] { return open_regular_at(parent->fd.get(), parent->name, sb); });
        if (!file && is_descriptor_shortage(file.error().err))
          return path_io_failure(target->display, file.error().err);
        Searcher one(st);
        const bool counted = search_file(one, file, sb);
        answer.take(counted, rel, one.hits, st.max_matches);
      }
    }
  } else {
    return path_io_failure(target->display, dir.error());
  }
  bool list_stopped = answer.list.stopped();
  Json out = {{"files_searched", answer.files_read},
              {"matches", answer.list.take()},
              {"path", target->display},
              {"pattern", pattern},
              {"truncated", list_stopped || answer.file_limit_hit}};
  if (answer.file_limit_hit && !list_stopped)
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
