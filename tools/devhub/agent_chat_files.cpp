// The agent's acts with chat files and links: files a reply saves, and local links in a reply.
#include "devhub/state.hpp"

namespace larkspur::devhub {

namespace {

// A page that tries every way a page script might reach the program, and says what it did in its
// own body. None of them may work: a page frame has no bridge.
constexpr std::string_view kProbePage = R"(<!doctype html>
<html><head><title>Sales dashboard</title></head>
<body><h1>Sales dashboard</h1><p id="state">the script did not run</p>
<script>
const state = document.getElementById("state");
const tried = [];
const call = { larkspur: "call", id: 424242, cmd: "hub_request",
               args: { method: "GET", path: "/me?from=page" } };
for (const target of [window.parent, window.top, window]) {
  try { target.postMessage(call, "*"); tried.push("postMessage"); } catch (e) { tried.push("refused"); }
}
try {
  const handlers = window.webkit && window.webkit.messageHandlers;
  for (const name of ["larkspur", "ipc", "invoke"]) {
    if (handlers && handlers[name]) { handlers[name].postMessage(call); tried.push(name); }
  }
} catch (e) { tried.push("no handler"); }
window.addEventListener("message", (e) => {
  if (e.data && e.data.larkspur === "answer") state.textContent = "answered: " + JSON.stringify(e.data);
});
state.textContent = "the script ran: " + tried.join(",");
</script></body></html>
)";

}  // namespace

void AgentTurn::save_file(std::string name, std::string mime, std::string content) {
  std::string id;
  {
    std::lock_guard lock(hub_.m);
    StoredFile f{"", name, mime, std::move(content), "output"};
    id = hub_.store_file(turn_.session_id, std::move(f));
  }
  Json ref{{"file_id", id}, {"name", name}, {"mime", mime}};
  file_refs_.push_back(ref);
  ref["type"] = "file_saved";
  event(std::move(ref));
}

// Asked for a report, the agent saves a PDF and a web page.
AgentAct saved_files_act() {
  return {"saved files",
          [](std::string_view message) { return message.find("report") != std::string_view::npos; },
          [](AgentTurn& agent) {
            agent.save_file("report.pdf", "application/pdf",
                            "%PDF-1.4\n% a stand-in report from the stand-in Hub\n%%EOF\n");
            agent.save_file("dashboard.html", "text/html", std::string(kProbePage));
            return agent.say("I saved the report and a dashboard.\n\n");
          }};
}

// Asked for links, the agent points at a note and a page of the chat's folder.
AgentAct local_links_act() {
  return {"local links",
          [](std::string_view message) { return message.find("links") != std::string_view::npos; },
          [](AgentTurn& agent) {
            return agent.say("See [the notes](notes/plan.md) and [the site](site/index.html).\n\n");
          }};
}

}  // namespace larkspur::devhub
