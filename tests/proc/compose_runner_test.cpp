#include "proc/compose_runner.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace larkspur::proc {
namespace {

namespace fs = std::filesystem;
using tools::CallOutcome;
using Json = nlohmann::json;

const std::string kOnlyFree =
    "Larkspur runs Docker's commands only in a Fully free chat for now: run it in a terminal";

// A docker that logs each run's arguments (one line per run), its environment and folder, and
// answers from files beside it: "{sub}.out", "{sub}.err" and "{sub}.exit", where {sub} is the
// subcommand after the compose options, with "-json" added when it was asked for JSON.
constexpr std::string_view kFakeDocker = R"sh(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/log"
env | sort > "$here/env"
pwd > "$here/pwd"
if [ "$1" = compose ]; then
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      -f|-p|--project-directory) shift 2 ;;
      *) break ;;
    esac
  done
fi
sub=$1
case " $* " in *" json "*) sub="$sub-json" ;; esac
[ -f "$here/$sub.out" ] && cat "$here/$sub.out"
[ -f "$here/$sub.err" ] && cat "$here/$sub.err" >&2
[ -f "$here/$sub.exit" ] && exit "$(cat "$here/$sub.exit")"
exit 0
)sh";

class ComposeRunner : public ::testing::Test {
 protected:
  ComposeRunner() {
    root_ = fs::canonical(dir_.path());
    fs::create_directories(bin());
    fs::create_directories(folder() / "api");
    fs::create_directories(root_ / "home");
    test::write_file(bin() / "docker", kFakeDocker);
    fs::permissions(bin() / "docker", fs::perms::owner_all);
    options_.candidates = {(root_ / "missing").string(), bin().string(), "~/bin", "/usr/bin"};
    options_.home = root_ / "home";
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path folder() const { return root_ / "My App"; }
  void answer(std::string_view sub, std::string_view out, int exit_code = 0,
              std::string_view err = "") {
    test::write_file(bin() / (std::string(sub) + ".out"), out);
    test::write_file(bin() / (std::string(sub) + ".err"), err);
    test::write_file(bin() / (std::string(sub) + ".exit"), std::to_string(exit_code));
  }
  // The runs docker saw, one line of arguments each, with the folders written as W and the
  // compose file as F.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    if (!fs::exists(bin() / "log")) return out;
    std::string log = test::read_file(bin() / "log");
    auto replace_all = [](std::string& s, const std::string& from, const std::string& to) {
      for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    };
    for (const std::string file : {"compose.yaml", "compose.yml", "docker-compose.yml"})
      replace_all(log, (folder() / file).string(), "F");
    replace_all(log, folder().string(), "W");
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(log.substr(start, end - start));
    return out;
  }
  bool ran_up() const {
    for (const auto& r : runs())
      if (r.find(" up ") != std::string::npos || r.ends_with(" up")) return true;
    return false;
  }

  CallOutcome run(const ComposeForm& form, SandboxSetting sandbox = SandboxSetting::free,
                  const fs::path& work = {}) {
    fs::path where = work.empty() ? folder() : work;
    OutputSink sink = [this](std::string_view stream, std::string_view text) {
      seen_ += std::string(stream) + ":" + std::string(text);
    };
    return run_docker_compose(
        ComposeRun{folder(), where, form, std::chrono::seconds(20), sandbox, sink}, options_);
  }
  CallOutcome run_line(std::string_view line, SandboxSetting sandbox) {
    RunOptions run_options;
    run_options.docker_gate = compose_gate(options_);
    return cmd_run(folder(), Json{{"command", line}}, sandbox, {}, {}, run_options);
  }

  test::TempDir dir_;
  fs::path root_;
  ComposeOptions options_;
  std::string seen_;
};

TEST_F(ComposeRunner, OutsideAFreeChatNothingIsLookedForOrRun) {
  test::write_file(folder() / "compose.yaml", "services: {}\n");
  for (const ComposeForm& form :
       {ComposeForm{ComposeUp{}}, ComposeForm{ComposeDown{}}, ComposeForm{ComposePs{}},
        ComposeForm{ComposeLogs{}}, ComposeForm{DockerInfo{}}, ComposeForm{DockerVersion{}}}) {
    CallOutcome out = run(form, SandboxSetting::none);
    EXPECT_EQ(out.kind, CallOutcome::Kind::refused);
    EXPECT_EQ(out.message, kOnlyFree);
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(ComposeRunner, WithoutDockerEvenVersionFails) {
  options_.candidates = {(root_ / "missing").string(), "~/none"};
  fs::create_directories(root_ / "home" / "none" / "docker");  // a folder is no program
  for (const ComposeForm& form :
       {ComposeForm{DockerInfo{}}, ComposeForm{DockerVersion{}}, ComposeForm{ComposeUp{}}}) {
    CallOutcome out = run(form);
    EXPECT_EQ(out.kind, CallOutcome::Kind::failed);
    EXPECT_EQ(out.message, "Docker isn't installed on this computer");
  }
}

TEST_F(ComposeRunner, CmdRunLinesThroughTheGate) {
  test::write_file(folder() / "compose.yaml", "services: {}\n");
  answer("ps", "NAME STATUS\n");
  struct Case {
    std::string line;
    SandboxSetting sandbox;
    CallOutcome::Kind kind;
    std::string message;  // for refusals and failures
    std::string run;      // what docker was asked, empty for nothing
  } cases[] = {
      {"docker compose ps -a", SandboxSetting::free, CallOutcome::Kind::value, "",
       "compose -f F -p my-app --project-directory W ps --all"},
      {"docker compose ps -a", SandboxSetting::none, CallOutcome::Kind::refused, kOnlyFree, ""},
      {"docker run -it ubuntu", SandboxSetting::free, CallOutcome::Kind::refused,
       std::string(kDockerRefusal), ""},
      {"docker compose up", SandboxSetting::free, CallOutcome::Kind::refused,
       std::string(kDetachedRefusal), ""},
      {"docker compose up -d; rm -rf /", SandboxSetting::free, CallOutcome::Kind::refused,
       std::string(kDockerRefusal), ""},
      {"docker-compose version", SandboxSetting::free, CallOutcome::Kind::value, "", "version"},
      // not docker's: cmd.run screens and runs it itself
      {"ls | docker ps", SandboxSetting::free, CallOutcome::Kind::refused,
       std::string(kDockerRefusal), ""},
      {"sudo ls", SandboxSetting::none, CallOutcome::Kind::refused,
       "a command as another user (sudo) can't run here: ask the user to run it in a terminal", ""},
      {"echo fine", SandboxSetting::free, CallOutcome::Kind::value, "", ""},
      {"echo fine", SandboxSetting::none, CallOutcome::Kind::value, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(bin() / "log");
    CallOutcome out = run_line(c.line, c.sandbox);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
    // The check made before a card answers exactly as the run does for every refused line, and
    // lets every other line through.
    auto before = cmd_run_refusal(Json{{"command", "  " + c.line + " "}}, c.sandbox);
    if (c.kind == CallOutcome::Kind::refused) {
      ASSERT_TRUE(before);
      EXPECT_EQ(before->kind, CallOutcome::Kind::refused);
      EXPECT_EQ(before->message, c.message);
    } else {
      EXPECT_FALSE(before) << before->message;
    }
    EXPECT_EQ(runs(), c.run.empty() ? std::vector<std::string>{} : std::vector{c.run});
    if (out.is_ok()) {
      EXPECT_EQ(out.value.value("docker", false), !c.run.empty());
    }
  }
}

TEST_F(ComposeRunner, InfoAndVersionRunWithTheRebuiltEnvironment) {
  ::setenv("LARKSPUR_TEST_NOT_FOR_DOCKER", "1", 1);
  answer("version", "Docker version 1\n");
  CallOutcome out = run(DockerVersion{}, SandboxSetting::free, folder() / "api");
  ASSERT_TRUE(out.is_ok()) << out.message;
  EXPECT_EQ(out.value["stdout"], "Docker version 1\n");
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_EQ(out.value["docker"], true);
  EXPECT_EQ(out.value["approval"], "policy");
  EXPECT_EQ(out.value["sandboxed"], false);
  EXPECT_FALSE(out.value.contains("preview"));
  EXPECT_EQ(seen_, "stdout:Docker version 1\n");
  EXPECT_EQ(test::read_file(bin() / "pwd"), (folder() / "api").string() + "\n");

  std::string env = test::read_file(bin() / "env");
  std::string path = bin().string() + ":" + (root_ / "missing").string() + ":" +
                     (root_ / "home" / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin";
  EXPECT_NE(env.find("PATH=" + path + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("NO_COLOR=1\n"), std::string::npos);
  EXPECT_NE(env.find("COMPOSE_ANSI=never\n"), std::string::npos);
  EXPECT_NE(env.find("TERM=dumb\n"), std::string::npos);
  EXPECT_NE(env.find("HOME=" + std::string(std::getenv("HOME")) + "\n"), std::string::npos);
  EXPECT_EQ(env.find("LARKSPUR_TEST_NOT_FOR_DOCKER"), std::string::npos) << env;
  ::unsetenv("LARKSPUR_TEST_NOT_FOR_DOCKER");

  EXPECT_TRUE(run(DockerInfo{}).is_ok());
  EXPECT_EQ(runs(), (std::vector<std::string>{"version", "info"}));
}

TEST_F(ComposeRunner, FindsTheComposeFileOfTheWorkingFolder) {
  CallOutcome none = run(ComposePs{});
  EXPECT_EQ(none.kind, CallOutcome::Kind::failed);
  EXPECT_EQ(none.message, "no compose file in the folder: write a docker-compose.yml there first");
  CallOutcome sub = run(ComposePs{}, SandboxSetting::free, folder() / "api");
  EXPECT_EQ(sub.message, "no compose file in api: write a docker-compose.yml there first");
  EXPECT_TRUE(runs().empty());

  fs::create_directory(folder() / "compose.yaml");  // a folder of that name is skipped
  test::write_file(folder() / "docker-compose.yml", "services: {}\n");
  test::write_file(folder() / "compose.yml", "services: {}\n");
  ASSERT_TRUE(run(ComposePs{}).is_ok());
  EXPECT_EQ(runs(), std::vector<std::string>{"compose -f F -p my-app --project-directory W ps"});
  EXPECT_NE(test::read_file(bin() / "log").find((folder() / "compose.yml").string()),
            std::string::npos);
}

TEST_F(ComposeRunner, BuildsEachFormsArguments) {
  test::write_file(folder() / "compose.yaml", "services: {}\n");
  answer("config-json", R"({"name": "my-app", "services": {"web": {"image": "x"}}})");
  const std::string base = "compose -f F -p my-app --project-directory W ";
  struct Case {
    ComposeForm form;
    std::vector<std::string> runs;
  } cases[] = {
      {ComposeDown{}, {base + "down"}},
      {ComposeDown{true, true}, {base + "down --remove-orphans --volumes"}},
      {ComposePs{true}, {base + "ps --all"}},
      {ComposeLogs{{"web", "db"}, 200, true},
       {base + "logs --no-color --tail 200 --timestamps web db"}},
      {ComposeLogs{{}, 5, false}, {base + "logs --no-color --tail 5"}},
      {ComposeUp{{"web"}, true, true, true},
       {base + "config --format json", base + "up -d --build --wait --remove-orphans web",
        base + "ps --format json"}},
  };
  for (const auto& c : cases) {
    fs::remove(bin() / "log");
    CallOutcome out = run(c.form);
    ASSERT_TRUE(out.is_ok()) << out.message;
    EXPECT_EQ(runs(), c.runs);
  }
}

TEST_F(ComposeRunner, NoUpAfterARefusedOrUnreadableConfiguration) {
  test::write_file(folder() / "compose.yaml", "services: {}\n");
  std::string home = root_.string() + "/home";
  struct Case {
    const char* what;
    std::string config;
    int exit_code;
    std::string err;
    CallOutcome::Kind kind;
    std::string message;
  } cases[] = {
      {"home mounted",
       R"({"services": {"web": {"volumes": [{"type": "bind", "source": ")" + home + R"("}]}}})", 0,
       "", CallOutcome::Kind::refused,
       "the compose file was refused, nothing was started: service web mounts " + home +
           ", outside the folder. Keep every mount inside the folder and nothing privileged"},
      {"socket, privileged and host network",
       R"({"services": {"web": {"privileged": true, "network_mode": "host", "volumes": [{"type": "bind", "source": "/var/run/docker.sock"}]}}})",
       0, "", CallOutcome::Kind::refused,
       "the compose file was refused, nothing was started: service web uses network_mode host; "
       "service web runs privileged; service web mounts a socket (/var/run/docker.sock). Keep "
       "every mount inside the folder and nothing privileged"},
      {"root, ssh and devices",
       R"({"services": {"db": {"devices": ["/dev/kvm"]}, "web": {"volumes": [{"type": "bind", "source": "/"}, {"type": "bind", "source": ")" +
           home + R"(/.ssh"}]}}})",
       0, "", CallOutcome::Kind::refused,
       "the compose file was refused, nothing was started: service db mounts devices; service web "
       "mounts /, outside the folder; service web mounts " +
           home +
           "/.ssh, outside the folder. Keep every mount inside the folder and nothing privileged"},
      {"unreadable", "", 15, "line 1\n" + std::string(2000, 'e'), CallOutcome::Kind::failed,
       "docker compose couldn't read the compose file:\n" + std::string(1500, 'e')},
      {"not JSON", "services:\n  web: {}\n", 0, "", CallOutcome::Kind::failed,
       "docker compose config gave no JSON: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 's'"},
      {"too large to check", R"({"services": {}, "x-pad": ")" + std::string(7000, 'p') + R"("})", 0,
       "", CallOutcome::Kind::refused, "the compose file is too large to check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bin() / "log");
    answer("config-json", c.config, c.exit_code, c.err);
    CallOutcome out = run(ComposeUp{{"web"}});
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_FALSE(ran_up());
  }
  EXPECT_TRUE(seen_.empty()) << "the configuration read reaches no output channel";
}

TEST_F(ComposeRunner, PreviewOnlyAfterASuccessfulUp) {
  test::write_file(folder() / "compose.yaml", "services: {}\n");
  answer("config-json", R"({"services": {"web": {"image": "x"}}})");
  answer(
      "ps-json",
      R"({"Service": "api", "Publishers": [{"URL": "0.0.0.0", "PublishedPort": 8080, "Protocol": "tcp"}]}
{"Service": "web", "Publishers": [{"URL": "::", "PublishedPort": 3000}]})");
  answer("up", "started\n");
  CallOutcome ok = run(ComposeUp{});
  ASSERT_TRUE(ok.is_ok()) << ok.message;
  EXPECT_EQ(ok.value["preview"], Json::parse(R"([{"service": "web", "url": "http://localhost:3000"},
                            {"service": "api", "url": "http://localhost:8080"}])"));
  EXPECT_EQ(seen_, "stdout:started\n") << "only up's own output reaches the channel";

  answer("up", "", 1, "pull failed\n");
  CallOutcome failed = run(ComposeUp{});
  ASSERT_TRUE(failed.is_ok());
  EXPECT_EQ(failed.value["exit_code"], 1);
  EXPECT_EQ(failed.value["stderr"], "pull failed\n");
  EXPECT_FALSE(failed.value.contains("preview"));

  answer("up", "");
  answer("ps-json", "[]");
  EXPECT_EQ(run(ComposeUp{}).value["preview"], Json::array());
}

TEST(ReadComposePs, KeepsLocalTcpPortsOnceInRankOrder) {
  const std::string web =
      R"({"Service": "web", "Publishers": [{"URL": "0.0.0.0", "PublishedPort": 3000, "Protocol": "tcp"}]})";
  const std::string api =
      R"({"Service": "api", "Publishers": [{"URL": "127.0.0.1", "PublishedPort": 8080}]})";
  const std::string shop =
      R"({"Service": "storefront", "Publishers": [{"PublishedPort": 5173, "URL": 7}]})";
  const std::vector<PreviewEntry> ranked = {
      {"web", 0, 3000}, {"storefront", 1, 5173}, {"api", 2, 8080}};
  struct Case {
    const char* what;
    std::string text;
    std::vector<PreviewEntry> entries;
  } cases[] = {
      {"lines", api + "\r\n\n" + web + "\nnot json\n" + shop + "\n", ranked},
      {"array", "[" + api + "," + web + "," + shop + "]", ranked},
      {"one object", "  " + web + "\n", {{"web", 0, 3000}}},
      {"same port twice: the first in status order",
       R"([{"Service": "b", "Publishers": [{"PublishedPort": 80}]}, {"Service": "app", "Publishers": [{"PublishedPort": 80}, {"PublishedPort": 81}]}])",
       {{"app", 0, 81}, {"b", 2, 80}}},
      {"left out: LAN, udp, port 0, negative, fractional, not a list",
       R"([{"Service": "x", "Publishers": [{"URL": "192.168.1.5", "PublishedPort": 1}, {"PublishedPort": 2, "Protocol": "udp"}, {"PublishedPort": 0}, {"PublishedPort": -3}, {"PublishedPort": 4.0}, {"URL": "::1", "PublishedPort": 5}]}, {"Service": "y", "Publishers": {"PublishedPort": 6}}, {"Publishers": [{"PublishedPort": 7, "Protocol": 1}]}])",
       {{"", 2, 7}}},
      {"ranks by name",
       R"([{"Service": "mywebsite", "Publishers": [{"PublishedPort": 2}]}, {"Service": "Web", "Publishers": [{"PublishedPort": 1}]}, {"Service": "frontend", "Publishers": [{"PublishedPort": 3}]}])",
       {{"frontend", 0, 3}, {"mywebsite", 1, 2}, {"Web", 2, 1}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_compose_ps(c.text), c.entries);
  }
}

TEST(ComposeProjectName, FromTheWorkingFolder) {
  struct Case {
    const char* folder;
    const char* name;
  } cases[] = {
      {"/w/My App", "my-app"},
      {"/w/_tmp.2024", "tmp-2024"},
      {"/w/---", "app"},
      {"/w/\xC3\xA9t\xC3\xA9", "t-"},
      {"/w/\xD0\xB4\xD0\xB0", "app"},
      {"/w/\xE2\x84\xAA"
       "elvin",
       "kelvin"},
      {"/w/\xC4\xB0zmir", "i-zmir"},
      {"/", "app"},
      {"/w/ab_C-1", "ab_c-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(compose_project_name(c.folder), c.name);
  }
  EXPECT_EQ(compose_project_name("/w/" + std::string(70, 'a')), std::string(60, 'a'));
}

TEST(DockerSearchPath, ProgramFolderFirstAndEachFolderOnce) {
  ComposeOptions options;
  options.candidates = {"/usr/bin", "/usr/local/bin", "~/bin"};
  options.home = "/home/u";
  EXPECT_EQ(docker_search_path("/usr/local/bin/docker", options),
            "/usr/local/bin:/usr/bin:/home/u/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(docker_search_path("/home/u/bin/docker", options),
            "/home/u/bin:/usr/bin:/usr/local/bin:/bin:/usr/sbin:/sbin");
  options.home.reset();
  options.candidates = {"/usr/local/bin/", "~/bin", "/opt/d"};
  EXPECT_EQ(docker_search_path("/usr/local/bin/docker", options),
            "/usr/local/bin:/opt/d:/usr/bin:/bin:/usr/sbin:/sbin");
}

}  // namespace
}  // namespace larkspur::proc
