/*
 * Splits a command line into words, decides from the first word whether it concerns docker at all,
 * and turns the rest into a typed form or a refusal. One loop sorts the words into a tail count,
 * flags and service names without judging the flags; the branch for the subcommand then holds them
 * to its own list. The small helpers keep no state, so an answer depends on the line alone.
 */
#include "proc/docker_gate.hpp"

#include <algorithm>
#include <optional>

#include "policy/unicode_text.hpp"
#include "proc/shell_command.hpp"

namespace larkspur::proc {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this source.
const std::string_view kDetachedRefusal =
    "docker compose up runs only detached: docker compose up -d [--build] [services]";

namespace {

// What lets a line do more than one thing: a sequence, a pipe, a redirection, a substitution, a
// glob, a quote or a comment. A compose form never needs any of them.
constexpr std::string_view kScreened = ";&|<>$(){}[]*?~!#`'\"\\\n\r";

// Same value as the default of ComposeLogs::tail; keep the two equal.
constexpr std::uint32_t kDefaultTail = 200;
constexpr std::uint32_t kMaxTail = 2000;

DockerRefused docker_refusal() {
  return {std::string(kDockerRefusal)};
}

DockerRefused detached_refusal() {
  return {std::string(kDetachedRefusal)};
}

// The first character must be a letter or digit, so a name can't be read as an option once it is
// placed in an argument list.
bool is_service_name(std::string_view word) {
  auto alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (word.empty() || word.size() > 63 || !alnum(word[0])) return false;
  return std::all_of(word.begin() + 1, word.end(),
                     [&](char c) { return alnum(c) || c == '_' || c == '.' || c == '-'; });
}

// An unsigned 32-bit decimal with at most one leading '+', then held to 1..2000.
std::optional<std::uint32_t> parse_tail(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value can't overflow however long the text is.
    // "4294967296" is refused here, while "5000" passes and is clamped to 2000, and "0" becomes 1.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, 1, kMaxTail));
}

bool has(const std::vector<std::string>& flags, std::string_view flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// True for an empty flag list, so a form without flags passes.
bool only(const std::vector<std::string>& flags, std::initializer_list<std::string_view> allowed) {
  return std::all_of(flags.begin(), flags.end(), [&](const std::string& f) {
    return std::find(allowed.begin(), allowed.end(), f) != allowed.end();
  });
}

}  // namespace

bool has_detach_flag(const std::vector<std::string>& flags) {
  return has(flags, "--detach") || has(flags, "-d");
}

DockerLineAnswer check_docker_command(std::string_view line) {
  std::vector<std::string> words = policy::split_unicode_space(line);
  if (words.empty()) return NotDocker{};
  std::string_view program = words[0];
  // A path counts by its last part: "/usr/bin/docker" is docker.
  if (auto slash = program.rfind('/'); slash != std::string_view::npos)
    program.remove_prefix(slash + 1);
  bool compose_style = program == "docker-compose";
  if (program != "docker" && !compose_style) return NotDocker{};
  // Comes after the program test, so a line such as "ls | wc" stays NotDocker. It looks at the raw
  // line because splitting has already swallowed line breaks.
  if (line.find_first_of(kScreened) != std::string_view::npos) return docker_refusal();

  // Index of the subcommand: 1 in "docker-compose up -d", 2 in "docker compose up -d".
  std::size_t sub_at = 0;
  if (compose_style) {
    if (words.size() < 2) return docker_refusal();
    sub_at = 1;
  } else {
    if (words.size() < 2) return docker_refusal();
    if (words.size() == 2 && words[1] == "version") return ComposeForm{DockerVersion{}};
    if (words.size() == 2 && words[1] == "info") return ComposeForm{DockerInfo{}};
    if (words[1] != "compose" || words.size() < 3) return docker_refusal();
    sub_at = 2;
  }
  const std::string& sub = words[sub_at];

  std::uint32_t tail = kDefaultTail;
  std::vector<std::string> flags, services;
  for (std::size_t i = sub_at + 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only logs takes the count as a separate word. Under another subcommand "-n" falls through to
    // the flags, where no list allows it.
    if (sub == "logs" && (word == "-n" || word == "--tail")) {
      if (i + 1 >= words.size()) return docker_refusal();
      auto value = parse_tail(words[++i]);
      if (!value) return docker_refusal();
      tail = *value;
    } else if (word.starts_with("--tail=")) {
      auto value = parse_tail(std::string_view(word).substr(7));
      if (!value) return docker_refusal();
      tail = *value;
    } else if (word.starts_with('-')) {
      flags.push_back(word);
    } else if (is_service_name(word)) {
      services.push_back(word);
    } else {
      return docker_refusal();
    }
  }

  if (sub == "up") {
    // An unknown flag gets the detached text too, not just a missing -d.
    if (!only(flags, {"-d", "--detach", "--build", "--wait", "--remove-orphans"}) ||
        !has_detach_flag(flags))
      return detached_refusal();
    return ComposeForm{ComposeUp{std::move(services), has(flags, "--build"), has(flags, "--wait"),
                                 has(flags, "--remove-orphans")}};
  }
  if (sub == "down") {
    if (!services.empty() || !only(flags, {"--remove-orphans", "-v", "--volumes"}))
      return docker_refusal();
    return ComposeForm{
        ComposeDown{has(flags, "--remove-orphans"), has(flags, "-v") || has(flags, "--volumes")}};
  }
  if (sub == "ps") {
    if (!services.empty() || !only(flags, {"-a", "--all"})) return docker_refusal();
    // The check above leaves only -a and --all, so any flag left means all.
    return ComposeForm{ComposePs{!flags.empty()}};
  }
  if (sub == "logs") {
    // --no-color is accepted but leaves no trace in the form.
    if (!only(flags, {"-t", "--timestamps", "--no-color"})) return docker_refusal();
    return ComposeForm{
        ComposeLogs{std::move(services), tail, has(flags, "-t") || has(flags, "--timestamps")}};
  }
  if (sub == "version") {
    if (!services.empty() || !flags.empty()) return docker_refusal();
    return ComposeForm{DockerVersion{}};
  }
  return docker_refusal();
}

}  // namespace larkspur::proc
