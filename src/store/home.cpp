/*
 * Works out folder paths from an environment lookup and a fallback home folder that the caller
 * passes in; process_env and password_home supply the real ones. The log, configuration and cache
 * folders share xdg_base, which falls back to home_dir. resolve_home follows its own order and
 * reports how it chose. No folder is created here, and only existing_paths_under checks whether a
 * path exists.
 */
#include "store/home.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/text_file.hpp"

namespace larkspur::store {
namespace {

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// An XDG base variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_base(const EnvLookup& env, std::string_view name,
                                 const std::optional<std::string>& profile,
                                 std::string_view fallback_under_home) {
  // A relative value is treated like an unset one: XDG_STATE_HOME=state with HOME=/home/u gives
  // /home/u/.local/state.
  if (auto v = non_empty(env, name); v && v->front() == '/') return fs::path(*v);
  auto home = home_dir(env, profile);
  if (!home) return std::nullopt;
  return *home / fs::path(fallback_under_home);
}

std::string strip_trailing_slashes(std::string s) {
  // Stops at one character so that the root "/" never becomes an empty path.
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view doesn't promise, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
  };
}

std::optional<std::string> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // For a user with no entry the call can return 0 and leave found null, so both are checked.
  // pw_dir points into buf, so the text is copied out before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<fs::path> home_dir(const EnvLookup& env, const std::optional<std::string>& profile) {
  if (auto v = non_empty(env, "HOME")) return fs::path(*v);
  if (profile && !profile->empty()) return fs::path(*profile);
  return std::nullopt;
}

std::optional<fs::path> log_dir(const EnvLookup& env, const std::optional<std::string>& profile) {
  auto base = xdg_base(env, "XDG_STATE_HOME", profile, ".local/state");
  if (!base) return std::nullopt;
  return *base / "Larkspur" / "Logs";
}

std::expected<fs::path, std::string> app_config_dir(const EnvLookup& env,
                                                    const std::optional<std::string>& profile) {
  auto base = xdg_base(env, "XDG_CONFIG_HOME", profile, ".config");
  if (!base)
    return std::unexpected("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  return *base / kAppIdentifier;
}

std::expected<fs::path, std::string> app_cache_dir(const EnvLookup& env,
                                                   const std::optional<std::string>& profile) {
  auto base = xdg_base(env, "XDG_CACHE_HOME", profile, ".cache");
  if (!base) return std::unexpected("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  return *base / kAppIdentifier;
}

Home resolve_home(const EnvLookup& env, const std::optional<std::string>& profile_folder) {
  Home h;
  if (auto v = non_empty(env, "LARKSPUR_HOME")) {
    if (v->front() == '/') {
      h.home = strip_trailing_slashes(*v);
      h.from = "LARKSPUR_HOME";
      return h;
    }
    // The refused value is only noted and the search goes on, so this warning can stand beside a
    // home or an error.
    h.warning = "larkspur_home_not_absolute";
  }
  auto under = [](const std::string& base) {
    std::string s = strip_trailing_slashes(base);
    // The root already ends in a slash: "/" gives "/.larkspur", and "/home/u//" gives
    // "/home/u/.larkspur".
    if (s != "/") s += '/';
    return s + ".larkspur";
  };
  // Unlike in home_dir, a relative HOME is passed over here, in favour of the profile folder.
  if (auto v = non_empty(env, "HOME"); v && v->front() == '/') {
    h.home = under(*v);
    h.from = "HOME";
  } else if (profile_folder && !profile_folder->empty()) {
    h.home = under(*profile_folder);
    h.from = "profile_folder";
  } else {
    h.error = "no_home";
  }
  return h;
}

Home app_home_dir() {
  return resolve_home(process_env(), password_home());
}

std::vector<fs::path> existing_paths_under(const fs::path& folder,
                                           const std::vector<std::string>& names) {
  std::vector<fs::path> out;
  for (const auto& name : names) {
    fs::path p = folder / name;
    struct stat st {};
    // lstat doesn't follow links, so a dangling link counts as existing.
    if (::lstat(p.c_str(), &st) == 0) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace larkspur::store
