/*
 * Turns one tool call into two values: the text that rules are matched against, and a 64-bit hash
 * that recognises the same call when it returns. The subject is built from trimmed arguments
 * picked by kind, while the fingerprint covers the compact text of the whole argument object. Two
 * calls can therefore share a subject and still have different fingerprints. Nothing here keeps
 * state between calls, and a missing or wrongly typed argument reads as empty text rather than an
 * error.
 */
#include "policy/subjects.hpp"

#include "policy/rules.hpp"
#include "policy/unicode_text.hpp"
#include "store/record_codec.hpp"

namespace larkspur::policy {
namespace {

// b must stay within 1 to 63: a rotation by 0 would shift by 64, which is undefined for a 64-bit
// value.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  // Mixes in one message word: m enters v3 before the single round and v0 after it, so both steps
  // must use the same word.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;  // keys are zero, so the initial state is the constants themselves
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k)
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    s.compress(m);
  }
  // The final word holds the low byte of the length on top and the 0 to 7 leftover bytes below it.
  // For 10 bytes the loop takes 8, then bytes 8 and 9 land in bits 0 to 15 and 10 in bits 56 to
  // 63. It is compressed even when nothing is left over, so empty input still hashes.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t k = 0; i + k < n; ++k)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string string_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return std::string(trim_unicode(it->get_ref<const std::string&>()));
}

std::string skill_run_subject(const Json& args) {
  // The ":" and "/" stay even when a part is missing, so arguments without any of them give ":/".
  std::string out = string_argument(args, "source") + ":" + string_argument(args, "handle") + "/" +
                    string_argument(args, "script");
  if (args.is_object()) {
    auto it = args.find("args");
    if (it != args.end() && it->is_array()) {
      for (const auto& item : *it) {
        out += ' ';
        out += shell_quote(item.is_string() ? item.get_ref<const std::string&>() : "");
      }
    }
  }
  return out;
}

std::string call_subject(std::string_view kind, const Json& args,
                         std::optional<std::string_view> check_line) {
  if (kind == "cmd.run" || kind == "cmd.start") return string_argument(args, "command");
  if (kind == "cmd.check") return check_line ? std::string(trim_unicode(*check_line)) : "";
  if (kind == "git.push") return string_argument(args, "remote");
  if (kind == "git.commit" || kind == "browser.install") return {};
  if (kind == "runtime.install") return string_argument(args, "name");
  if (kind == "skill.run") return skill_run_subject(args);
  // Kinds not named above, including unknown ones, fall through to the path.
  return string_argument(args, "path");
}

std::uint64_t call_fingerprint(std::string_view workspace_id, std::string_view session_id,
                               std::string_view kind, const Json& args,
                               std::optional<std::string_view> check_line) {
  std::string fed;
  auto feed = [&](std::string_view part) {
    // Valid UTF-8 never contains 0xFF, so the closing byte keeps neighbouring parts apart: "ab"
    // then "c" and "a" then "bc" feed different bytes. It also makes an empty check line differ
    // from an absent one.
    fed += part;
    fed += '\xFF';
  };
  feed(workspace_id);
  feed(session_id);
  feed(kind);
  feed(store::json_compact_text(args));
  if (check_line) feed(*check_line);
  return siphash13(fed);
}

}  // namespace larkspur::policy
