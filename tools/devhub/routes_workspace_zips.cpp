// Workspace zips: the resumable upload (announce, chunks at the confirmed offset, the status of
// an upload) and the whole-archive upload of older Hubs. A finished zip becomes a chat file.
#include "devhub/state.hpp"

namespace larkspur::devhub {
namespace {

// Files the finished upload as a chat file of its session; callers hold `m`.
Json store_zip(DevHub::State& hub, const std::string& session_id, const std::string& name,
               std::string content) {
  StoredFile f;
  f.name = name.empty() ? "workspace.zip" : name;
  f.mime = "application/zip";
  f.content = std::move(content);
  const std::string id = hub.store_file(session_id, std::move(f));
  // The content was moved out of f, so name and size are read from the stored file.
  const StoredFile& stored = hub.files[id];
  return Json{{"file_id", id}, {"name", stored.name}, {"size", stored.content.size()}};
}

// Has two shapes: the file once the upload is stored, and before that the offset the next chunk
// must start at. Callers hold `m`, as it reads hub.files.
Json upload_state(DevHub::State& hub, const ZipUpload& u) {
  if (!u.file_id.empty()) {
    const auto& f = hub.files[u.file_id];
    return {{"file", {{"file_id", f.id}, {"name", f.name}, {"size", f.content.size()}}}};
  }
  return {{"offset", u.data.size()}};
}

}  // namespace

void add_workspace_zip_routes(DevHub::State& hub) {
  auto& s = hub.server;
  s.Post(R"(/sessions/([^/]+)/workspace-zips/uploads)", hub.logged([&hub](auto& req, auto& res) {
    Json body = Json::parse(req.body, nullptr, false);
    // A missing size becomes null and fails the same test as -1, 1.5 or "12"; only a whole number
    // from 0 up passes.
    if (!body.is_object() || !body.value("size", Json()).is_number_unsigned())
      return send_detail(res, 422, "name, size and purpose");
    std::lock_guard lock(hub.m);
    // Gives the 404 of a Hub that lacks this route, so a client can turn to the whole-archive
    // upload below.
    if (hub.faults.zip_uploads_whole) return send_detail(res, 404, "no resumable uploads here");
    ZipUpload u;
    u.session_id = req.matches[1];
    u.name = body.value("name", "");
    u.size = body["size"].get<std::uint64_t>();
    u.purpose = body.value("purpose", "");
    const std::string id = hub.next_name("upload-");
    // With nothing to send, no chunk would come to complete the upload, so an empty zip is stored
    // at once. This must stay above the move of u.
    if (u.size == 0) u.file_id = store_zip(hub, u.session_id, u.name, "")["file_id"];
    hub.zip_uploads[id] = std::move(u);
    Json answer{{"upload_id", id}, {"offset", 0}};
    // Told only when a chunk size is set; otherwise the answer has no `chunk` member.
    if (hub.faults.upload_chunk > 0) answer["chunk"] = hub.faults.upload_chunk;
    send_json(res, answer, 201);
  }));
  s.Patch(R"(/sessions/([^/]+)/workspace-zips/uploads/([^/]+))",
          hub.logged([&hub](auto& req, auto& res) {
            std::lock_guard lock(hub.m);
            auto it = hub.zip_uploads.find(req.matches[2]);
            if (it == hub.zip_uploads.end()) return send_detail(res, 404, "no such upload");
            ZipUpload& u = it->second;
            // Compared as text, so after 1000 bytes the header must be exactly "1000". A missing
            // or different one changes nothing and gets 409 with the real offset, from which the
            // client can go on.
            if (req.get_header_value("Upload-Offset") != std::to_string(u.data.size()))
              return send_json(res, {{"offset", u.data.size()}}, 409);
            // A chunk cut on its way: half of it arrived, the answer did not.
            if (hub.faults.upload_cut_times > 0) {
              --hub.faults.upload_cut_times;
              // At offset 2000 a chunk of 1001 bytes leaves 2500. A client repeating it at 2000
              // then gets the 409 above and learns to go on from 2500.
              u.data += req.body.substr(0, req.body.size() / 2);
              return send_detail(res, 503, "the chunk was cut");
            }
            u.data += req.body;
            if (u.data.size() > u.size) return send_detail(res, 413, "more than announced");
            // The file_id test keeps an empty chunk sent after the end from storing the zip twice.
            // The data is copied, not moved, since its size is still the offset later requests are
            // checked against.
            if (u.data.size() == u.size && u.file_id.empty())
              u.file_id = store_zip(hub, u.session_id, u.name, u.data)["file_id"];
            send_json(res, upload_state(hub, u));
          }));
  s.Get(R"(/sessions/([^/]+)/workspace-zips/uploads/([^/]+))",
        hub.logged([&hub](auto& req, auto& res) {
          std::lock_guard lock(hub.m);
          auto it = hub.zip_uploads.find(req.matches[2]);
          if (it == hub.zip_uploads.end()) return send_detail(res, 404, "no such upload");
          send_json(res, upload_state(hub, it->second));
        }));
  s.Post(R"(/sessions/([^/]+)/workspace-zips)", hub.logged([&hub](auto& req, auto& res) {
    if (!req.has_file("file")) return send_detail(res, 422, "no file part");
    // The part is copied out before the lock is taken; its filename, if there is one, names the
    // chat file.
    const auto part = req.get_file_value("file");
    std::lock_guard lock(hub.m);
    send_json(res, store_zip(hub, req.matches[1], part.filename, part.content));
  }));
}

}  // namespace larkspur::devhub
