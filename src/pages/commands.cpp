/*
 * Turns page and link requests into answers for the command table. The two link commands share
 * link_call for their arguments and resolve_local_link for the checks on the file, and do that
 * file work on the blocking pool; then one opens the file and the other mounts its page. page_url
 * instead downloads a file's bytes and mounts those. Failures go back as text through fail.
 */
#include "pages/commands.hpp"

#include <fmt/format.h>
#include <memory>

#include "os/open_local.hpp"
#include "pages/local_links.hpp"
#include "tools/blocking_pool.hpp"
#include "tools/workspace_paths.hpp"
#include "workspaces/workspace_registry.hpp"

namespace larkspur::pages {
namespace {

using ipc::Args;
using ipc::CommandResult;
using ipc::Json;
constexpr auto fail = &ipc::command_failure;

constexpr std::string_view kGone = "that folder is no longer open in Larkspur";

// What a link command reads: the open workspace's folder, the link, and the home folder "~"
// links start from.
struct LinkCall {
  fs::path folder;
  std::string href;
  std::optional<fs::path> home;
};

// The call's workspace and link, or the command's error text.
std::expected<LinkCall, std::string> link_call(const PageServices& s, const Args& a) {
  auto id = a.get<std::string>("workspaceId");
  if (!id) return std::unexpected(id.error());
  auto href = a.get<std::string>("href");
  if (!href) return std::unexpected(href.error());
  // Two layers: an error means the lookup itself failed, while an empty optional means it worked
  // but found no such workspace, which is reported as kGone.
  auto folder = workspaces::find_workspace(s.places, *id);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(std::string(kGone));
  return LinkCall{std::move(**folder), std::move(*href), s.places.user_home()};
}

CommandResult page_url(const PageServices& s, const Args& a) {
  auto file_id = a.get<std::string>("fileId");
  if (!file_id) return fail(file_id.error());
  auto client = s.hub();
  if (!client) return fail(store::client_error_display(client.error()));
  auto bytes = hub::fetch_file_content(*client, *file_id, kMaxFilePageBytes);
  if (!bytes) {
    // The size limit has a fixed word of its own, unlike the other failures, which carry display
    // text. Rewording it changes what the caller receives.
    if (bytes.error().kind == store::ClientErrorKind::TooLarge) return fail("too_large");
    return fail(store::client_error_display(bytes.error()));
  }
  // The bytes are moved into a shared constant string, so the table can hold them after this call
  // without another copy.
  return Json(s.tables->page_mount_url(std::make_shared<const std::string>(std::move(*bytes))));
}

CommandResult workspace_open_link(const PageServices& s, const Args& a) {
  auto call = link_call(s, a);
  if (!call) return fail(call.error());
  // The result is nested: the outer error comes from the pool's run, the inner one from
  // resolve_local_link. Both must be checked before the path is used.
  auto file = tools::blocking_pool().run(
      [&] { return resolve_local_link(call->folder, call->href, call->home); });
  if (!file) return fail(file.error());
  if (!*file) return fail(file->error());
  // A second screening follows here: "notes.md" passes the type list in resolve_local_link, yet is
  // still refused if it has an execute bit.
  if (auto opened = os::open_local_path(**file, s.desktop); !opened) return fail(opened.error());
  return Json(nullptr);
}

// The mount of the link's page and its address: {url, path}, or the refusal.
std::expected<Json, std::string> page_link_task(PageTables& tables, const fs::path& folder,
                                                const std::string& href,
                                                const std::optional<fs::path>& home) {
  auto file = resolve_local_link(folder, href, home);
  if (!file) return std::unexpected(file.error());
  // resolve_local_link also lets through images, text and other types, so "notes.md" gets this far
  // and is stopped here.
  if (!is_page_link(*file)) return std::unexpected(fmt::format("{}: not a page", href));
  std::error_code ec;
  // The resolved file is canonical, so the root must be too; with a symbolic link left in the
  // folder's path, the relative path would not come out right.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(fmt::format("the folder is not available: {}", ec.message()));
  const std::string relative = tools::relative_slash_path(root, *file);
  return Json{{"url", tables.mount_page(root, relative)}, {"path", relative}};
}

CommandResult workspace_page_url(const PageServices& s, const Args& a) {
  auto call = link_call(s, a);
  if (!call) return fail(call.error());
  auto answer = tools::blocking_pool().run(
      [&] { return page_link_task(*s.tables, call->folder, call->href, call->home); });
  if (!answer) return fail(answer.error());
  if (!*answer) return fail(answer->error());
  return std::move(**answer);
}

}  // namespace

void register_commands(ipc::CommandTable& table, PageServices services) {
  // One constant set of services is shared by the three commands. The const covers the tables
  // pointer, not the tables, so handlers can still mount pages.
  auto s = std::make_shared<const PageServices>(std::move(services));
  ipc::add_async(table, "page_url", s, page_url);
  ipc::add_async(table, "workspace_open_link", s, workspace_open_link);
  ipc::add_async(table, "workspace_page_url", s, workspace_page_url);
}

}  // namespace larkspur::pages
