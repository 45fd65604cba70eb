/*
 * Carries a whole workspace between the user's disk and the chat, in both directions. Going out, a
 * folder is zipped into the temporary directory on the blocking pool, uploaded to the session and
 * answered with a summary that names the uploaded file. Coming in, the requested id is looked up
 * in the session's file list, the zip is downloaded under a byte limit, and the pool opens it as a
 * new folder. Expected failures become part of the JSON answer, not an error of the handler. Each
 * temporary zip is tied to a local object, which must stay in scope until its last use.
 */
#include "archive/workspace_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <unistd.h>

#include "archive/names.hpp"
#include "archive/zip_export.hpp"
#include "archive/zip_extract.hpp"
#include "hub/transport.hpp"
#include "os/fd.hpp"
#include "store/client_error.hpp"
#include "store/path_text.hpp"
#include "tools/tool_runner.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::archive {
namespace {

using tools::CallOutcome;
using tools::tool_answer;

// Deletes the downloaded zip, whatever happens to the call.
struct RemovedAfter {
  fs::path path;
  // The object exists before the download starts, so a partly written zip goes too. The result of
  // unlink is ignored, because the download may have failed before it made the file.
  ~RemovedAfter() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Streams /files/{id}/content into a new file, never past 4 GiB: an answer that announces more
// is refused at its head, before the file is made; the bytes are counted as they come for one
// that announces nothing or less than it sends. Fails with the reason.
std::expected<void, std::string> download_zip(const hub::HubClient& client,
                                              const std::string& file_id, const fs::path& into) {
  auto path = hub::hub_path("/files/{}/content", {file_id});
  if (!path) return std::unexpected(store::client_error_display(path.error()));
  auto url = hub::build_hub_url(client.base(), *path);
  if (!url) return std::unexpected(store::client_error_display(url.error()));
  const std::string over_limit = fmt::format("the file is over {} MB", mib(kMaxChatZipBytes));
  os::UniqueFd out;
  // Runs on the first piece of the body, or after the exchange if the body was empty. O_EXCL with
  // O_NOFOLLOW makes the open fail on a name that is already taken instead of writing into that
  // file or through a link, and mode 0600 keeps the content to its owner. Gives 0 or the errno.
  auto create = [&]() -> int {
    int fd = os::retry_eintr([&] {
      return ::open(into.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) return errno;
    out = os::UniqueFd(fd);
    return 0;
  };
  std::uint64_t received = 0;
  std::string failure;
  hub::TransportRequest request;
  request.method = hub::HubMethod::Get;
  request.url = *url;
  request.stream = true;
  hub::TransportHooks hooks;
  hooks.on_length = [&](std::uint64_t announced) {
    if (announced <= kMaxChatZipBytes) return true;
    failure = over_limit;
    return false;
  };
  hooks.on_body = [&](std::string_view piece) {
    // Counted before the write, so the piece that crosses the limit is not written at all: after
    // 4294967290 bytes a piece of 6 is still taken, while one of 7 ends the transfer.
    received += piece.size();
    if (received > kMaxChatZipBytes) {
      failure = over_limit;
      return false;
    }
    int err = out ? 0 : create();
    if (!err) err = os::write_all(out.get(), piece.data(), piece.size());
    if (err) {
      failure = fmt::format("{}: {}", into.native(), os::errno_text(err));
      return false;
    }
    return true;
  };
  auto result = hub::perform_hub_exchange(client, request, hooks);
  if (!result) return std::unexpected(store::client_error_display(result.error()));
  if (auto error = hub::check_hub_status(result->status, result->final_url, result->body))
    return std::unexpected(store::client_error_display(*error));
  // A hook can only answer false, so its reason travels in this string. It is read before the
  // transport's own end, so that a full disk or the size limit is reported as itself.
  if (!failure.empty()) return std::unexpected(failure);
  if (result->end == hub::TransportEnd::failed) return std::unexpected(result->error);
  if (!out)  // an empty answer is still a file to open
    if (int err = create())
      return std::unexpected(fmt::format("{}: {}", into.native(), os::errno_text(err)));
  // A close can report a write error that no write did, so its result counts. The release comes
  // first, or UniqueFd would close the same descriptor again.
  if (::close(out.release()) != 0)
    return std::unexpected(fmt::format("{}: {}", into.native(), os::errno_text(errno)));
  return {};
}

}  // namespace

Json pack_workspace_call(const tools::ClientCall& call, const fs::path& folder,
                         std::string_view purpose, const WorkspaceCallServices& services) {
  // Only a JSON true asks for the history: a missing argument, a number or the string "true" all
  // leave it out.
  const bool include_git = call.args.is_object() && call.args.contains("include_git") &&
                           call.args["include_git"].is_boolean() &&
                           call.args["include_git"].get<bool>();
  auto canonical = tools::check_folder_available(folder);
  if (!canonical) return tool_answer(canonical.error());
  std::string name = canonical->has_filename() ? store::path_text(canonical->filename()) : "";
  std::string zip_name = archive_folder_name(name) + ".zip";
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return tool_answer(CallOutcome::failed("a file for the zip: " + ec.message()));
  // Two results are nested here: the outer error is the pool's, the inner one the export's. The
  // temporary zip belongs to this variable and the upload below reads it by path, so it must not
  // be moved from or narrowed in scope before the upload ends.
  auto packed = services.pool->run(
      [&] { return export_folder_zip(*canonical, name, include_git, kCallExportCap, temp); });
  if (!packed) return tool_answer(CallOutcome::failed(packed.error()));
  if (!*packed) return tool_answer(to_outcome(packed->error()));
  Json summary = zip_export_summary_to_json(**packed, zip_name);
  auto client = services.hub_client();
  if (!client) return tool_answer(CallOutcome::failed(client.error()));
  // Upload progress goes out as stdout text of the call, and is dropped when the call has no
  // output attached.
  auto progress = [&call](std::string_view line) {
    if (call.output) call.output->send(Json{{"stream", "stdout"}, {"text", std::string(line)}});
  };
  auto uploaded =
      hub::upload_session_file(*client, call.session_id, zip_name, (*packed)->zip_file.path(),
                               purpose, progress, services.upload);
  if (!uploaded)
    return tool_answer(
        CallOutcome::failed(fmt::format("the zip didn't reach the Larkspur server: {}",
                                        store::client_error_display(uploaded.error()))));
  // The upload has succeeded by now, so a reply without an id still gives an ok answer, with
  // file_id as null.
  summary["file_id"] = uploaded->is_object() && uploaded->contains("file_id")
                           ? (*uploaded)["file_id"]
                           : Json(nullptr);
  return tool_answer(CallOutcome::ok(std::move(summary)));
}

// The checks run from cheap to costly: the chosen folder, the client, the file list, then the name
// and size, and only after these the download.
Json import_workspace_call(const tools::ClientCall& call, const WorkspaceCallServices& services) {
  if (!call.dest || call.dest->empty())
    return tool_answer(CallOutcome::refused("the user didn't choose a folder to extract it into"));
  const std::string file_id = tools::string_argument(call.args, "file_id");
  auto client = services.hub_client();
  if (!client) return tool_answer(CallOutcome::failed(client.error()));
  auto files_path = hub::hub_path("/sessions/{}/files", {call.session_id});
  auto files = files_path ? hub::send_hub_request(*client, "GET", *files_path, std::nullopt)
                          : std::unexpected(files_path.error());
  if (!files)
    return tool_answer(CallOutcome::failed(
        fmt::format("the chat's files: {}", store::client_error_display(files.error()))));
  // Points into the list held by files, which must therefore outlive it. An id that is not in this
  // session's list is refused, and so is one listed with a value that is not a string.
  const Json* found = nullptr;
  if (files->is_array())
    for (const auto& f : *files)
      if (f.is_object() && f.contains("file_id") && f["file_id"] == file_id) {
        found = &f;
        break;
      }
  if (!found) return tool_answer(CallOutcome::refused("no file by that id in this chat"));
  std::string name = found->contains("name") && (*found)["name"].is_string()
                         ? (*found)["name"].get<std::string>()
                         : "";
  std::string lower = name;
  // Folds ASCII letters only, whatever the locale: 'Z' is 90 and becomes 122, 'z'. So "Site.ZIP"
  // passes, and the messages keep the name as it was listed. A file with no name fails the test.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (!lower.ends_with(".zip"))
    return tool_answer(CallOutcome::refused(fmt::format("{} is not a .zip", name)));
  // Saves a download that is bound to be refused. A missing, negative or non-integer size passes
  // here and is left to the byte count in download_zip.
  if (found->contains("size") && (*found)["size"].is_number_unsigned() &&
      (*found)["size"].get<std::uint64_t>() > kMaxChatZipBytes)
    return tool_answer(
        CallOutcome::refused(fmt::format("{} is over {} MB", name, mib(kMaxChatZipBytes))));
  std::error_code ec;
  fs::path temp_dir = fs::temp_directory_path(ec);
  if (ec) return tool_answer(CallOutcome::failed(fmt::format("{}: {}", name, ec.message())));
  RemovedAfter zip{temp_dir / fmt::format(".larkspur-import-{}.zip", unique_temp_suffix())};
  if (auto got = download_zip(*client, file_id, zip.path); !got)
    return tool_answer(CallOutcome::failed(fmt::format("{}: {}", name, got.error())));
  auto home = services.user_home ? services.user_home() : std::nullopt;
  // The zip is opened by path on the pool and its descriptor is handed on by move. The lambda
  // borrows the locals of this function, the path among them.
  auto opened = services.pool->run([&]() -> CallOutcome {
    int fd = os::retry_eintr([&] { return ::open(zip.path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return CallOutcome::failed(fmt::format("the zip: {}", os::errno_text(errno)));
    auto result = open_archive_as_workspace(os::UniqueFd(fd), fs::path(*call.dest), home);
    if (!result) return to_outcome(result.error());
    return CallOutcome::ok(std::move(*result));
  });
  if (!opened) return tool_answer(CallOutcome::failed(opened.error()));
  return tool_answer(*opened);
}

// The three handlers share one constant copy of the services, which lives as long as any of them
// does. The pool inside is a plain pointer, so its target has to outlive the handlers.
void add_workspace_calls(tools::ClientCallServices& calls, WorkspaceCallServices services) {
  auto s = std::make_shared<const WorkspaceCallServices>(std::move(services));
  calls.carried["workspace.pack"] = [s](const tools::ClientCall& call, const fs::path& folder) {
    return std::expected<Json, std::string>(pack_workspace_call(call, folder, "preview", *s));
  };
  calls.carried["workspace.export"] = [s](const tools::ClientCall& call, const fs::path& folder) {
    return std::expected<Json, std::string>(pack_workspace_call(call, folder, "export", *s));
  };
  // The folder argument is ignored, since the target is the destination carried by the call
  // itself.
  calls.carried["workspace.import"] = [s](const tools::ClientCall& call, const fs::path&) {
    return std::expected<Json, std::string>(import_workspace_call(call, *s));
  };
}

}  // namespace larkspur::archive
