/*
 * Compares a release the Hub describes with the running version and builds the update addresses.
 * build_update_info relies on parse_version for both versions and gives nothing unless the offered
 * one is newer. update_endpoint makes an address with placeholders, which fill_endpoint replaces
 * with this build's values.
 */
#include "update/release.hpp"

namespace larkspur::update {

namespace {

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// Accepts "0" and "10" but not "01", an empty part or a sign, so each number has one spelling.
std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a next digit of 5 just reaches UINT64_MAX and passes; a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // Goes on after the inserted text, so a replacement that contains `what` is not replaced again.
  // `what` must not be empty, since that matches everywhere.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  Version out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    out[i] = *part;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return out;
}

std::optional<nlohmann::ordered_json> build_update_info(const Json& release, std::string_view base,
                                                        std::string_view current) {
  if (!release.is_object()) return std::nullopt;
  auto version = release.find("version");
  if (version == release.end() || !version->is_string()) return std::nullopt;
  const auto offered = parse_version(version->get<std::string>());
  const auto running = parse_version(current);
  // An equal or older version is no update, and neither is one where either text can't be parsed.
  if (!offered || !running || !(*offered > *running)) return std::nullopt;

  // Stays null unless the path passes the checks below; the update is still reported then, just
  // without an address.
  Json download_url = nullptr;
  const Json::json_pointer pointer{std::string(kDownloadPathPointer)};
  // Asked first because at throws when the pointer leads nowhere.
  if (release.contains(pointer)) {
    const Json& path = release.at(pointer);
    if (path.is_string()) {
      const auto& p = path.get_ref<const std::string&>();
      // Keeps the address under the base's own downloads: a full URL to another host or a path
      // with ".." is left out.
      if (p.starts_with("/downloads/") && p.find("..") == std::string::npos) {
        std::string b(base);
        while (b.ends_with('/'))
          b.pop_back();
        download_url = b + p;
      }
    }
  }
  auto notes = release.find("notes");
  nlohmann::ordered_json info;
  info["current"] = std::string(current);
  info["version"] = version->get<std::string>();
  info["notes"] = notes != release.end() && notes->is_string() ? notes->get<std::string>() : "";
  info["download_url"] = download_url;
  info["installable"] = false;
  return info;
}

std::string update_endpoint(std::string_view base) {
  std::string b(base);
  while (b.ends_with('/'))
    b.pop_back();
  // Plain joining, not a format call, so the double braces stay in the text exactly as
  // fill_endpoint searches for them.
  return b + "/updates/{{target}}/{{arch}}/{{current_version}}";
}

// Placeholders the endpoint lacks are simply skipped, and the values go in as they are, without
// URL escaping.
std::string fill_endpoint(std::string_view endpoint, std::string_view current) {
  std::string out(endpoint);
  replace_all(out, "{{target}}", kTarget);
  replace_all(out, "{{arch}}", kArch);
  replace_all(out, "{{current_version}}", current);
  return out;
}

}  // namespace larkspur::update
