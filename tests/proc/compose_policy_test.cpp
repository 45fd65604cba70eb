/*
 * Checks which compose documents the policy accepts for a workspace folder, and the exact problem
 * texts for those it doesn't. The fixture builds a small tree with the awkward neighbours and
 * links; path_inside_folder is tested on it directly, then check_compose_policy on whole documents
 * or, through check_service, on a single service. Lists of problems are compared as a whole, so
 * their order and number are part of what is fixed here. An empty list means that the document
 * passes.
 */
#include "proc/compose_policy.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Problems = std::vector<std::string>;

// A workspace W with a sub-folder, a sibling W2 whose name merely begins with W's, and a link
// inside W that leads out of it.
class ComposePolicy : public ::testing::Test {
 protected:
  ComposePolicy() {
    // The tests compare resolved paths with the folder, so the root itself is resolved first; a
    // link in the temporary folder's own path can't then blur the results.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "W" / "app");
    fs::create_directories(root_ / "W2");
    fs::create_directory_symlink(root_ / "W2", root_ / "W" / "out");
    // The target is missing on purpose: a check that just asks whether the path exists would see
    // nothing there and could overlook that the link points out of W.
    fs::create_symlink(root_ / "W2" / "gone", root_ / "W" / "dangling");
    test::write_file(root_ / "W" / "app" / "Dockerfile", "FROM x\n");
  }
  fs::path folder() const { return root_ / "W"; }
  // An empty rest gives the folder with a slash at the end, both here and in out(). Problem texts
  // repeat a path as it was given, so that slash shows up in the expected messages too.
  std::string in(std::string_view rest) const { return (folder() / rest).string(); }
  std::string out(std::string_view rest) const { return (root_ / "W2" / rest).string(); }

  // A document with one service of the given definition.
  Problems check_service(Json def, Json top = Json::object()) const {
    // nlohmann::json reads a list of pairs that start with a string as an object, so this makes
    // {"web": def}. It replaces any services already in top and leaves the other sections, such as
    // declared volumes, alone.
    top["services"] = {{"web", std::move(def)}};
    return check_compose_policy(folder(), top);
  }

  test::TempDir dir_;
  fs::path root_;
};

// The path is judged by where it leads, not by its text. "W/app/../../W2" starts inside and ends
// in W2, while "W2/x" shares its first characters with W without lying in it, so the comparison
// has to go by whole path components. The folder itself counts as inside, and a relative or empty
// path doesn't.
TEST_F(ComposePolicy, PathInsideFolder) {
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {in(""), true},
      {in("app"), true},
      {in("app/Dockerfile"), true},
      {in("app/new/deeper/file"), true},  // does not exist yet, under an existing folder inside
      {in("app/../app/./Dockerfile"), true},
      {in("app/../../W2"), false},  // ".." climbs out
      {in("out/file"), false},      // through a link that leads out
      {in("dangling"), false},      // a link to nothing that would lead out
      {out("x"), false},            // W2 is not W
      {"W/app", false},             // relative
      {"/../" + in("app"), false},  // a climb above the root
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_inside_folder(folder(), c.path), c.inside);
  }
}

TEST_F(ComposePolicy, TopLevelKeysVolumesNetworksSecretsAndConfigs) {
  // Expected problems within a section follow the sorted keys of nlohmann::json, not the order
  // written here: "named" comes before "nfs" though it is listed last. One entry can give two
  // problems, as "outer" does for being external and for its driver. Sections have a fixed order
  // of their own, with secrets ahead of configs.
  struct Case {
    const char* what;
    Json document;
    Problems problems;
  } cases[] = {
      {"allowed keys", Json{{"name", "p"}, {"services", Json::object()}, {"x-shared", 1}}, {}},
      {"version", Json{{"version", "3"}, {"name", "p"}}, {"the top-level `version` isn't allowed"}},
      {"not an object", Json::array({1, 2}), {}},
      {"plain volumes",
       Json{{"volumes", {{"data", {{"driver", "local"}}}, {"cache", Json::object()}}}},
       {}},
      {"volume drivers",
       Json{{"volumes",
             {{"nfs", {{"driver", "nfs"}}},
              {"opts", {{"driver", "local"}, {"driver_opts", {{"type", "none"}}}}},
              {"outer", {{"external", true}, {"driver", "other"}}},
              {"named", {{"external", {{"name", "x"}}}}}}}},
       {"volume named is external", "volume nfs isn't a plain local volume (driver or driver_opts)",
        "volume opts isn't a plain local volume (driver or driver_opts)",
        "volume outer is external",
        "volume outer isn't a plain local volume (driver or driver_opts)"}},
      {"networks",
       Json{{"networks",
             {{"own", {{"driver", "bridge"}}},
              {"plain", Json::object()},
              {"ext", {{"external", true}}},
              {"odd", {{"external", "yes"}}},
              {"overlay", {{"driver", "overlay"}}}}}},
       {"network ext isn't the project's own bridge network",
        "network overlay isn't the project's own bridge network"}},
      {"secrets and configs",
       Json{{"secrets", {{"key", {{"external", true}}}, {"ok", {{"file", in("s.txt")}}}}},
            {"configs", {{"conf", {{"file", out("c.txt")}}}}}},
       {"secrets key is external", "configs conf reads " + out("c.txt") + ", outside the folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A document that isn't an object gives an empty list here rather than an error.
    EXPECT_EQ(check_compose_policy(folder(), c.document), c.problems);
  }
}

TEST_F(ComposePolicy, ServiceKeysMountsAndEnvFiles) {
  // Needs no such folder on the computer, as the path is merely one outside W.
  const std::string home = "/home/someone";
  // For the refused keys, being present is enough: false, null and an empty list are reported like
  // a real value. A value of the wrong type is read as an empty string, which is why network_mode
  // 1 gives a message that ends in a blank and the env_file path 5 one without a path. Reserved
  // devices differ: an empty list is reported, null isn't.
  struct Case {
    const char* what;
    Json def;
    Problems problems;
  } cases[] = {
      {"allowed keys", Json{{"image", "x"}, {"restart", "always"}, {"x-notes", "n"}}, {}},
      {"privileged even when false", Json{{"privileged", false}}, {"service web runs privileged"}},
      {"refused keys in key order",
       Json{{"cap_add", Json::array()},
            {"devices", {"/dev/sda"}},
            {"pid", "host"},
            {"security_opt", nullptr}},
       {"service web adds capabilities (cap_add)", "service web mounts devices",
        "service web shares a PID namespace", "service web changes the security options"}},
      {"unknown keys",
       Json{{"stop_timeout", 1}, {"cap_drop", {"ALL"}}},
       {"service web: `cap_drop` isn't allowed", "service web: `stop_timeout` isn't allowed"}},
      {"network_mode host", Json{{"network_mode", "host"}}, {"service web uses network_mode host"}},
      {"network_mode not a string", Json{{"network_mode", 1}}, {"service web uses network_mode "}},
      {"network_mode allowed", Json{{"network_mode", "service:db"}}, {}},
      {"network_mode bridge", Json{{"network_mode", "bridge"}}, {}},
      {"network_mode none", Json{{"network_mode", "none"}}, {}},
      {"mounts",
       Json{{"volumes",
             {{{"type", "bind"}, {"source", "/var/run/docker.sock"}},
              {{"type", "bind"}, {"source", "/run/user/1000/podman/podman.sock"}},
              {{"type", "bind"}, {"source", in("app")}},
              {{"type", "bind"}, {"source", home}},
              {{"type", "bind"}, {"source", "/"}},
              {{"type", "bind"}, {"source", home + "/.ssh"}},
              {{"type", "volume"}, {"source", "data"}},
              {{"type", "volume"}},
              {{"type", "tmpfs"}, {"target", "/tmp"}},
              {{"type", "npipe"}, {"source", "x"}},
              {{"source", "y"}}}}},
       {"service web mounts a socket (/var/run/docker.sock)",
        "service web mounts a socket (/run/user/1000/podman/podman.sock)",
        "service web mounts " + home + ", outside the folder",
        "service web mounts /, outside the folder",
        "service web mounts " + home + "/.ssh, outside the folder",
        "service web mounts the volume data, which the compose file doesn't declare",
        "service web mounts a `npipe` volume", "service web mounts a `` volume"}},
      {"env files",
       Json{{"env_file", {in("app/.env"), {{"path", out(".env")}}, {{"path", 5}}}}},
       {"service web reads env_file " + out(".env") + ", outside the folder",
        "service web reads env_file , outside the folder"}},
      {"devices reserved, even an empty list",
       Json{{"deploy", {{"resources", {{"reservations", {{"devices", Json::array()}}}}}}}},
       {"service web reserves devices"}},
      {"no devices",
       Json{{"deploy", {{"resources", {{"reservations", {{"devices", nullptr}}}}}}}},
       {}},
  };
  // In the mounts case 11 entries give 8 problems, in list order. The bind inside W, the volume
  // without a source and the tmpfs pass. Sockets get their own message instead of the one about
  // the folder, and "/" is outside even though it contains W. The volume "data" is refused for
  // want of a declaration; the check after this loop passes the same mount once the top level
  // declares it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_service(c.def), c.problems);
  }
  // A declared volume passes.
  EXPECT_EQ(check_service(Json{{"volumes", {{{"type", "volume"}, {"source", "data"}}}}},
                          Json{{"volumes", {{"data", Json::object()}}}}),
            Problems{});
}

// A context has to be a path inside the folder, so URLs, git addresses, image references and a
// missing context all fail the same test. A relative Dockerfile is taken from the context:
// "../../W2/Dockerfile" from W/app lands in W2.
TEST_F(ComposePolicy, Builds) {
  // Build options go by their value, unlike the refused service keys: false, null and an empty
  // array count as off, so "privileged": false passes here. An empty object or an empty string
  // counts as set, as the secrets and entitlements entries show. Their problems come in a fixed
  // order, starting with ssh, while additional contexts follow their sorted names: img, n, up.
  struct Case {
    const char* what;
    Json build;
    Problems problems;
  } cases[] = {
      {"inside", Json{{"context", in("app")}, {"dockerfile", "Dockerfile"}}, {}},
      {"url",
       Json{{"context", "https://example.com/r.git"}},
       {"service web builds from https://example.com/r.git, outside the folder"}},
      {"git address",
       Json{{"context", "git@host:path"}},
       {"service web builds from git@host:path, outside the folder"}},
      {"outside",
       Json{{"context", out("")}},
       {"service web builds from " + out("") + ", outside the folder"}},
      {"no context", Json::object(), {"service web builds from , outside the folder"}},
      {"dockerfile outside",
       Json{{"context", in("app")}, {"dockerfile", "/etc/Dockerfile"}},
       {"service web builds with a Dockerfile outside the folder"}},
      {"dockerfile climbs out",
       Json{{"context", in("app")}, {"dockerfile", "../../W2/Dockerfile"}},
       {"service web builds with a Dockerfile outside the folder"}},
      {"additional contexts",
       Json{{"context", in("")},
            {"additional_contexts",
             {{"base", in("app")}, {"img", "docker-image://alpine"}, {"up", out("")}, {"n", 1}}}},
       {"service web builds with the context img from docker-image://alpine, outside the folder",
        "service web builds with the context n from , outside the folder",
        "service web builds with the context up from " + out("") + ", outside the folder"}},
      {"falsy options",
       Json{{"context", in("")},
            {"ssh", Json::array()},
            {"privileged", false},
            {"secrets", nullptr}},
       {}},
      {"truthy options",
       Json{{"context", in("")},
            {"secrets", Json::object()},
            {"ssh", {"default"}},
            {"entitlements", ""},
            {"privileged", true},
            {"network", "host"}},
       {"service web uses this computer's SSH agent", "service web builds privileged",
        "service web builds with entitlements", "service web builds with secrets",
        "service web builds on the host's network"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wrapping the build in an otherwise empty service means that the problems listed can come
    // from the build alone.
    EXPECT_EQ(check_service(Json{{"build", c.build}}), c.problems);
  }
}

TEST_F(ComposePolicy, ProblemsComeByServiceThenStep) {
  // Services come in key order, so api precedes web although it is written second. Within web the
  // order is that of the checks: refused keys, mounts, env files, build, reserved devices. Sorted
  // keys would put build first, so this case fails if the steps are rearranged or merged into one
  // pass over the keys.
  Json document{{"services",
                 {{"web",
                   {{"devices", Json::array()},
                    {"volumes", {{{"type", "bind"}, {"source", "/etc"}}}},
                    {"env_file", {"/etc/env"}},
                    {"build", {{"context", "/srv"}}},
                    {"deploy", {{"resources", {{"reservations", {{"devices", {1}}}}}}}}}},
                  {"api", {{"privileged", true}}}}}};
  EXPECT_EQ(check_compose_policy(folder(), document),
            (Problems{"service api runs privileged", "service web mounts devices",
                      "service web mounts /etc, outside the folder",
                      "service web reads env_file /etc/env, outside the folder",
                      "service web builds from /srv, outside the folder",
                      "service web reserves devices"}));
}

}  // namespace
}  // namespace larkspur::proc
