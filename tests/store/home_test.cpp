/*
 * Checks how the application's folders are derived from environment variables and a fallback
 * profile folder. Lookups go through env_of, so the real environment plays no part in those cases.
 * The last test instead reads the machine's own file system.
 */
#include "store/home.hpp"

#include <map>

#include <gtest/gtest.h>

namespace larkspur::store {
namespace {

// The lambda holds its own copy of the map, so the lookup stays valid after a temporary argument
// is gone.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Home, ResolveHomeFollowsSourceOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> profile;
    // Written as folder, source, warning and error. The warning can stand beside a usable folder
    // or beside the error.
    Home want;
  };
  const std::vector<Case> cases = {
      // valid
      {"LARKSPUR_HOME is the folder itself",
       {{"LARKSPUR_HOME", "/srv/lh/"}, {"HOME", "/home/x"}},
       "/p",
       {"/srv/lh", "LARKSPUR_HOME", {}, {}}},
      {"root stays root", {{"LARKSPUR_HOME", "///"}}, {}, {"/", "LARKSPUR_HOME", {}, {}}},
      {"HOME gets .larkspur", {{"HOME", "/home/x/"}}, "/p", {"/home/x/.larkspur", "HOME", {}, {}}},
      {"profile folder last", {}, "/var/u", {"/var/u/.larkspur", "profile_folder", {}, {}}},
      {"HOME of / gives /.larkspur", {{"HOME", "/"}}, {}, {"/.larkspur", "HOME", {}, {}}},
      // malformed
      {"relative LARKSPUR_HOME warns and falls through",
       {{"LARKSPUR_HOME", "relative/dir"}, {"HOME", "/h"}},
       {},
       {"/h/.larkspur", "HOME", "larkspur_home_not_absolute", {}}},
      {"empty LARKSPUR_HOME is unset",
       {{"LARKSPUR_HOME", ""}, {"HOME", "/h"}},
       {},
       {"/h/.larkspur", "HOME", {}, {}}},
      {"relative HOME is skipped",
       {{"HOME", "h"}},
       "/p",
       {"/p/.larkspur", "profile_folder", {}, {}}},
      {"nothing at all", {}, {}, {{}, {}, {}, "no_home"}},
      {"warning with no home",
       {{"LARKSPUR_HOME", "x"}},
       {},
       {{}, {}, "larkspur_home_not_absolute", "no_home"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the whole result, so an unexpected warning or error fails a row even when the
    // folder is right.
    EXPECT_EQ(resolve_home(env_of(c.env), c.profile), c.want);
  }
}

TEST(Home, FoldersFollowXdgBases) {
  auto env =
      env_of({{"HOME", "/home/x"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "relative"}});
  EXPECT_EQ(app_config_dir(env, {}).value(), "/cfg/ai.velmor.larkspur");
  // XDG_CACHE_HOME is not set here, so the folder falls back to .cache under HOME.
  EXPECT_EQ(app_cache_dir(env, {}).value(), "/home/x/.cache/ai.velmor.larkspur");
  // A relative XDG base is ignored, as the XDG rules say.
  EXPECT_EQ(log_dir(env, {}).value(), "/home/x/.local/state/Larkspur/Logs");
  // Gives the bare home folder, without the .larkspur that resolve_home adds to it.
  EXPECT_EQ(home_dir(env_of({}), "/pw").value(), "/pw");
  EXPECT_FALSE(home_dir(env_of({}), std::nullopt));
  EXPECT_FALSE(log_dir(env_of({}), std::nullopt));
  EXPECT_FALSE(app_config_dir(env_of({}), std::nullopt));
}

TEST(Home, ExistingPathsUnderKeepsOrderAndDropsMissing) {
  auto tmp = std::filesystem::temp_directory_path();
  // Needs /tmp and /etc on the machine. The result follows the order of the request, tmp before
  // etc, which sorting would reverse.
  auto got = existing_paths_under("/", {"tmp", "no-such-name-here", "etc"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::filesystem::path("/tmp"));
  EXPECT_EQ(got[1], std::filesystem::path("/etc"));
}

}  // namespace
}  // namespace larkspur::store
