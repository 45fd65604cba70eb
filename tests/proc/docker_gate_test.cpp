#include "proc/docker_gate.hpp"

#include <string>

#include <gtest/gtest.h>

#include "proc/shell_command.hpp"

namespace larkspur::proc {
namespace {

const DockerLineAnswer kDocker = DockerRefused{std::string(kDockerRefusal)};
const DockerLineAnswer kDetached = DockerRefused{std::string(kDetachedRefusal)};

DockerLineAnswer allowed(ComposeForm form) {
  return form;
}

TEST(DockerGate, AnswersEachLine) {
  const std::string name63 = "a" + std::string(62, 'b');
  const std::string name64 = name63 + "c";
  struct Case {
    std::string line;
    DockerLineAnswer answer;
  } cases[] = {
      // up: only detached, with its few flags, anywhere among the services
      {"docker compose up -d", allowed(ComposeUp{})},
      {"docker compose up --detach --build --wait web worker",
       allowed(ComposeUp{{"web", "worker"}, true, true, false})},
      {"docker compose up web -d --remove-orphans -d",
       allowed(ComposeUp{{"web"}, false, false, true})},
      {"docker compose up", kDetached},
      {"docker compose up web", kDetached},
      {"docker compose up -d --pull always", kDetached},
      {"docker compose up -d --tail=5", allowed(ComposeUp{})},
      // logs: the tail held to 1..2000, later values win
      {"docker-compose logs -n 5000 web", allowed(ComposeLogs{{"web"}, 2000, false})},
      {"docker compose logs --tail=0", allowed(ComposeLogs{{}, 1, false})},
      {"docker compose logs", allowed(ComposeLogs{{}, 200, false})},
      {"docker compose logs --tail +7 -t --no-color db --tail=9 web",
       allowed(ComposeLogs{{"db", "web"}, 9, true})},
      {"docker compose logs --timestamps --tail=4294967295", allowed(ComposeLogs{{}, 2000, true})},
      {"docker compose logs --tail=4294967296", kDocker},
      {"docker compose logs --tail -5", kDocker},
      {"docker compose logs --tail", kDocker},
      {"docker compose logs --tail=+", kDocker},
      {"docker compose logs --tail=", kDocker},
      {"docker compose logs -n 1x", kDocker},
      {"docker compose logs -f", kDocker},
      // ps and down
      {"/usr/local/bin/docker compose ps -a", allowed(ComposePs{true})},
      {"docker compose ps --all -a", allowed(ComposePs{true})},
      {"docker compose ps", allowed(ComposePs{false})},
      {"docker compose ps web", kDocker},
      {"docker compose ps --tail=5", allowed(ComposePs{false})},
      {"docker compose down -v", allowed(ComposeDown{false, true})},
      {"docker compose down --remove-orphans --volumes", allowed(ComposeDown{true, true})},
      {"docker compose down web", kDocker},
      {"docker compose down -f", kDocker},
      // info and version
      {"docker version", allowed(DockerVersion{})},
      {"docker info", allowed(DockerInfo{})},
      {"docker compose version", allowed(DockerVersion{})},
      {"docker-compose version", allowed(DockerVersion{})},
      {"docker-compose info", kDocker},
      {"docker info --format x", kDocker},
      {"docker compose version --short", kDocker},
      // everything else of docker
      {"docker run -it ubuntu", kDocker},
      {"docker ps", kDocker},
      {"docker", kDocker},
      {"docker compose", kDocker},
      {"docker-compose", kDocker},
      {"docker compose build", kDocker},
      // the character screen: sequences, pipes, substitutions, globs, quotes
      {"docker compose up -d && echo ok", kDocker},
      {"docker compose logs | grep error", kDocker},
      {"docker compose up -d web*", kDocker},
      {"docker compose logs 'web'", kDocker},
      {"docker compose logs ~", kDocker},
      {"docker compose ps\n", kDocker},
      // service names
      {"docker compose up -d web:1", kDocker},
      {"docker compose up -d " + name63, allowed(ComposeUp{{name63}})},
      {"docker compose up -d " + name64, kDocker},
      {"docker compose up -d _web", kDocker},
      {"docker compose logs w\xC3\xA9", kDocker},
      // white space of any kind separates words
      {"docker\xC2\xA0"
       "compose\tps",
       allowed(ComposePs{false})},
      // not docker at all
      {"echo $(docker ps)", NotDocker{}},
      {"Docker compose ps", NotDocker{}},
      {"docker.exe compose ps", NotDocker{}},
      {"podman compose ps", NotDocker{}},
      {"cd app", NotDocker{}},
      {"C:\\bin\\docker compose ps", NotDocker{}},
      {"", NotDocker{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(check_docker_command(c.line), c.answer);
  }
}

TEST(DockerGate, DetachFlag) {
  EXPECT_TRUE(has_detach_flag({"--build", "-d"}));
  EXPECT_TRUE(has_detach_flag({"--detach"}));
  EXPECT_FALSE(has_detach_flag({"-dd", "--detach=true", "-D"}));
  EXPECT_FALSE(has_detach_flag({}));
}

}  // namespace
}  // namespace larkspur::proc
