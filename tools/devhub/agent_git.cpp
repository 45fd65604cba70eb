// The agent's acts with the git tools.
#include "devhub/state.hpp"

namespace larkspur::devhub {

// Asked to commit, the agent commits everything changed in the folder.
AgentAct git_commit_act() {
  return {"git commit",
          [](std::string_view message) { return message.find("commit") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto made = agent.call("git.commit", Json{{"message", "Notes from the stand-in Hub"}});
            return !agent.stopped() &&
                   agent.say("Committing: " + AgentTurn::summary(made) + ".\n\n");
          }};
}

// Asked to push, the agent pushes the current branch to origin, saying the user approved it.
AgentAct git_push_act() {
  return {"git push",
          [](std::string_view message) { return message.find("push") != std::string_view::npos; },
          [](AgentTurn& agent) {
            auto pushed = agent.call("git.push", Json{{"approved", true}, {"remote", "origin"}});
            return !agent.stopped() &&
                   agent.say("Pushing: " + AgentTurn::summary(pushed) + ".\n\n");
          }};
}

}  // namespace larkspur::devhub
