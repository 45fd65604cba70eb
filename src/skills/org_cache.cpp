#include "skills/org_cache.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

#include "archive/tar_extract.hpp"
#include "store/ascii_text.hpp"
#include "store/digest.hpp"
#include "store/state_file.hpp"
#include "store/utf8.hpp"

namespace larkspur::skills {
namespace {

using tools::CallOutcome;

using store::ascii_lower;

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_pin(const fs::path& pin) {
  std::ifstream in(pin, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !store::is_valid_utf8(text)) return std::nullopt;
  return std::string(trim_space(text));
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

fs::path pin_of(const fs::path& stored) {
  return store::sibling_path(stored, ".sha256");
}

}  // namespace

archive::ExtractLimits package_limits() {
  return {100, 400, 20 * archive::kMiB, 5 * archive::kMiB};
}

std::expected<void, CallOutcome> unpack_tar_gz(const fs::path& package, const fs::path& destination,
                                               const archive::ExtractLimits& limits) {
  auto done =
      archive::extract_tar_archive(package, archive::ArchiveKind::tar_gz, destination, limits);
  if (!done) return std::unexpected(archive::to_outcome(done.error()));
  return {};
}

std::string safe_name(std::string_view text) {
  std::string out;
  // Walk characters, not bytes: a character outside ASCII becomes one "_".
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int step = store::utf8_step(text, i);
    std::size_t n = static_cast<std::size_t>(step < 0 ? -step : step);
    const bool keep =
        c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '+');
    out += keep ? static_cast<char>(c) : '_';
    i += n;
  }
  if (out.find_first_not_of('.') == std::string::npos) return "_";
  return out;
}

fs::path org_skill_folder(const fs::path& home, std::string_view org, std::string_view handle) {
  return home / "cache" / "org-skills" / safe_name(org) / safe_name(handle);
}

std::string stored_folder_name(std::string_view version, std::string_view digest) {
  return safe_name(version) + "-" + std::string(digest.substr(0, 12));
}

std::string download_temp_name() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string pid = std::to_string(::getpid());
  return ".download-" + pid + "-" + pid + "-" + std::to_string(ns < 0 ? 0 : ns);
}

bool served_digest_matches(std::string_view served, std::string_view actual) {
  std::string_view s = trim_space(served);
  return !s.empty() && s.size() == actual.size() && ascii_lower(s) == ascii_lower(actual);
}

std::optional<CachedOrgSkill> list_org_skill_cache(const fs::path& home, std::string_view org,
                                                   std::string_view handle,
                                                   std::string_view version) {
  const fs::path dir = org_skill_folder(home, org, handle);
  const std::string prefix = safe_name(version) + "-";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<CachedOrgSkill> kept;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
    const std::string name = store::lossy_utf8(it->path().filename().string());
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 12) continue;
    auto pin = read_pin(pin_of(it->path()));
    if (!pin || pin->size() != 64 || name.substr(prefix.size()) != pin->substr(0, 12)) continue;
    kept.push_back({it->path(), *pin});
  }
  if (kept.empty()) return std::nullopt;
  std::ranges::sort(kept, [](const CachedOrgSkill& a, const CachedOrgSkill& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.sha256 < b.sha256;
  });
  return kept.back();
}

std::vector<std::string> copies_to_prune(std::vector<CacheCopy> candidates,
                                         std::string_view just_stored, std::size_t keep) {
  std::ranges::stable_sort(
      candidates, [](const CacheCopy& a, const CacheCopy& b) { return a.written > b.written; });
  std::vector<std::string> out;
  std::size_t kept = 0;
  for (const auto& c : candidates) {
    if (c.name == just_stored) continue;
    if (kept < keep) {
      ++kept;
      continue;
    }
    out.push_back(c.name);
  }
  return out;
}

std::expected<fs::path, CallOutcome> cache_org_skill_package(
    const fs::path& home, std::string_view org, std::string_view handle, std::string_view version,
    std::string_view served_digest, std::string_view package, const PackageUnpacker& unpack) {
  const std::string digest = store::sha256_hex(package);
  if (!served_digest_matches(served_digest, digest))
    return std::unexpected(CallOutcome::refused("/" + std::string(handle) + " " +
                                                std::string(version) +
                                                ": the package's digest doesn't match the Hub's"));
  const fs::path dir = org_skill_folder(home, org, handle);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(CallOutcome::failed(dir.string() + ": " + ec.message()));
  const std::string name = stored_folder_name(version, digest);
  const fs::path stored = dir / name;
  const auto pinned = [&] {
    auto pin = read_pin(pin_of(stored));
    return pin && *pin == digest && is_real_folder(stored);
  };
  if (pinned()) return stored;
  fs::remove_all(stored, ec);

  const fs::path temp = dir / download_temp_name();
  if (auto w = store::write_state_file(temp, package); !w)
    return std::unexpected(CallOutcome::failed(w.error()));
  std::expected<void, CallOutcome> unpacked;
  unpacked = unpack(temp, stored, package_limits());
  fs::remove(temp, ec);
  if (!unpacked) {
    if (pinned()) return stored;  // another fetch stored the same package meanwhile
    return std::unexpected(unpacked.error());
  }
  if (auto w = store::write_state_file(pin_of(stored), digest + "\n"); !w)
    return std::unexpected(CallOutcome::failed(w.error()));

  std::vector<CacheCopy> copies;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string entry = it->path().filename().string();
      if (entry.starts_with('.') || it->symlink_status(ec).type() != fs::file_type::directory)
        continue;
      auto time = fs::last_write_time(it->path(), ec);
      copies.push_back({entry, ec ? 0 : time.time_since_epoch().count()});
    }
    for (const auto& old : copies_to_prune(std::move(copies), name)) {
      fs::remove_all(dir / old, ec);
      fs::remove(pin_of(dir / old), ec);
    }
  }
  return stored;
}

}  // namespace larkspur::skills
