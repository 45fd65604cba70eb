/*
 * Wires the program's areas together: it builds the services each area needs, registers the
 * commands with them and fills the hooks that start-up calls later. The handlers run long after
 * this function has returned, so they hold copies of small values such as `places`, or references
 * into `services`, which must outlive the table. Hub clients are made by functions called at the
 * time of use, not once here. The agent's tools and call services are gathered step by step and
 * handed over only when complete.
 */
#include <memory>

#include "app/commands.hpp"
#include "app/services.hpp"
#include "archive/commands.hpp"
#include "archive/fs_extract.hpp"
#include "archive/workspace_calls.hpp"
#include "chatfiles/commands.hpp"
#include "context/config.hpp"
#include "hub/commands.hpp"
#include "kob/commands.hpp"
#include "os/browser.hpp"
#include "os/desktop.hpp"
#include "pages/commands.hpp"
#include "pages/page_scheme.hpp"
#include "policy/commands.hpp"
#include "policy/settings_layers.hpp"
#include "proc/background.hpp"
#include "proc/browser.hpp"
#include "proc/commands.hpp"
#include "proc/git_push.hpp"
#include "proc/git_run.hpp"
#include "proc/process_tools.hpp"
#include "proc/project_check.hpp"
#include "signin/hub_credentials.hpp"
#include "signin/hub_settings.hpp"
#include "signin/signin_commands.hpp"
#include "skills/commands.hpp"
#include "skills/skill_calls.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/commands.hpp"
#include "tools/env_keys.hpp"
#include "tools/file_reads.hpp"
#include "tools/git_tools.hpp"
#include "update/commands.hpp"
#include "workspaces/commands.hpp"
#include "workspaces/tree_command.hpp"

namespace larkspur::app {

using ipc::CommandTable;

void register_all_commands(CommandTable& table, AppServices& services) {
  register_commands(table, [](const std::string& url) { return os::open_in_browser(url); });

  signin::SigninDeps signin;
  // The capture binds to the desktop itself, not to the local `signin` or the `services`
  // parameter, so it stays valid after this function returns. The window is presented from a
  // posted task, not inside the sign-in call.
  signin.show_main_window = [&desktop = services.desktop] {
    desktop.post([&desktop] { desktop.present("main"); });
  };
  signin.forget_platform_session = [] { kob::forget_kob_cookies(); };
  signin::register_signin_commands(table, std::move(signin));

  // Every Hub-bound command gets its client from the saved address and the keyring's token.
  auto hub_client = []() -> std::expected<hub::HubClient, store::ClientError> {
    // Built again on each call, so nothing here holds on to an earlier address or token. The plain
    // error text is wrapped because this source reports a ClientError, while the ones further down
    // report strings.
    auto client = signin::hub_client_from_settings();
    if (!client) return std::unexpected(store::ClientError::message(client.error()));
    return std::move(*client);
  };
  hub::register_commands(table, hub_client, services.follow_timing);

  store::Places places;
  workspaces::register_commands(
      table, workspaces::WorkspaceServices{places, os::system_desktop(), policy::rule_syntax()});
  workspaces::register_tree_command(
      table, places,
      [](const std::filesystem::path& folder,
         std::string_view path) -> std::expected<nlohmann::json, std::string> {
        // The task captures `folder` and `path` by reference, which works because the result is
        // awaited here, before either goes out of scope.
        auto listed =
            tools::blocking_pool().run([&] { return tools::list_folder_task(folder, path); });
        if (!listed) return std::unexpected(listed.error());
        return std::move(*listed);
      });
  policy::register_commands(table, policy::PolicyServices{places});

  // The agent's tools: the file tools and the command tools, in one table.
  auto tools = std::make_shared<tools::ToolTable>();
  tools::register_file_tools(*tools, archive::read_archive_listing);
  tools::register_env_tools(*tools);
  archive::register_archive_tools(*tools);
  proc::register_tools(*tools);
  // The git tools and the project check, over the user's git program and the shell runner.
  auto git = proc::git_runner();
  // The same runner serves the git tools and the push tool, so it is passed on without being
  // moved.
  tools::register_git_tools(*tools, git);
  proc::register_push_tool(*tools, git);
  proc::register_check_tool(*tools);
  tools::ClientCallServices calls;
  calls.places = places;
  // The table is shared, not copied: the call services keep it alive once the local pointer is
  // gone.
  calls.tools = tools;
  calls.downloads.hub = []() -> std::expected<hub::HubClient, std::string> {
    return signin::hub_client_from_settings();
  };
  calls.check_probe = proc::project_check_probe();
  // The Hub address is read from the settings file on each request. A missing credentials folder
  // and an unreadable settings file both come out as no address, without an error text.
  calls.browser = proc::browser_service([]() -> std::optional<std::string> {
    auto folder = signin::hub_credentials().folder();
    if (!folder) return std::nullopt;
    auto settings = signin::load_settings_file(*folder);
    if (!settings) return std::nullopt;
    return settings->hub_url;
  });
  archive::WorkspaceCallServices workspace_calls;
  workspace_calls.hub_client = [] { return signin::hub_client_from_settings(); };
  // `places` is captured by value because the local one ends with this function.
  workspace_calls.user_home = [places] { return places.user_home(); };
  // This extends `calls` in place, as add_skill_calls does below, so both have to run before
  // `calls` is moved into tools::register_commands.
  archive::add_workspace_calls(calls, std::move(workspace_calls));

  // Skills: the local configuration, the skill commands and the agent's skill calls.
  const skills::HubClientSource skills_hub = [] { return signin::hub_client_from_settings(); };
  skills::register_commands(table, skills::SkillServices{places, skills_hub});
  skills::SkillCallServices skill_calls;
  skill_calls.places = places;
  skill_calls.org.hub = skills_hub;
  skills::add_skill_calls(calls, std::move(skill_calls));
  // `calls` is given away here; anything added to it after this line would not reach the
  // registered commands.
  tools::register_commands(table, std::move(calls));

  proc::register_commands(table);
  archive::register_commands(table, archive::ArchiveCommandServices{places});

  update::UpdateServices updates;
  // A pointer to the state that start-up owns, not a copy, so the update commands and the rest of
  // the program see the same pending update.
  updates.pending = &services.pending_update;
  updates.settings_folder = [] { return signin::hub_credentials().folder(); };
  updates.current_version = std::string(context::app_config().identity.package_version);
  updates.public_key = std::string(context::app_config().updater_pubkey);
  // On Linux this link leads to the program file of the process that opens it, so no install path
  // has to be known.
  updates.executable = "/proc/self/exe";
  // Copied now, so the arguments must be complete in `services` before registration; start-up
  // fills them when it creates the object.
  updates.args = services.args;
  updates.on_progress = [&desktop = services.desktop](nlohmann::json progress) {
    desktop.emit("main", "update-progress", std::move(progress));
  };
  updates.stop_processes = [] { proc::kill_all_background_processes(); };
  // The hook is looked up when an update quits, not now, so it may be set after registration.
  // While it is empty, quitting does nothing.
  updates.quit = [&services] {
    if (services.quit) services.quit();
  };
  update::register_commands(table, std::move(updates));

  // The hosted platform's window, connect flow and connections; deep links become connect links.
  auto kob_hooks = kob::register_commands(
      table, kob::KobServices{services.desktop,
                              [](const std::string& url) { return os::open_in_browser(url); }});
  // Start-up's link listener tests this hook at the moment links arrive, so links arriving before
  // it is set are dropped.
  services.on_deep_links = std::move(kob_hooks.on_deep_links);
  // Chat files, the page scheme and local links.
  chatfiles::register_commands(
      table, chatfiles::ChatFileServices{places, os::system_desktop(), hub_client});
  pages::register_commands(table, pages::PageServices{places, os::system_desktop(), hub_client});
  // The page tables know nothing of the shell's response type, so the answer is carried over field
  // by field, moving the text and body instead of copying them.
  services.page_responder = [](const shell::PageRequest& request) {
    pages::PageAnswer a = pages::page_tables().serve_page_request(request.method, request.uri);
    return context::HttpResponse{a.status, std::move(a.reason), std::move(a.content_type),
                                 std::move(a.headers), std::move(a.body)};
  };
  // Nothing the agent started outlives the program.
  services.on_exit = [] { proc::kill_all_background_processes(); };
}

}  // namespace larkspur::app
