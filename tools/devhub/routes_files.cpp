// Chat files: uploads and their content.
#include "devhub/state.hpp"

namespace larkspur::devhub {

void add_file_routes(DevHub::State& hub) {
  auto& s = hub.server;
  // Chat hub.files.
  s.Post("/files", hub.logged([&hub](auto& req, auto& res) {
    if (!req.has_file("file")) return send_detail(res, 422, "no file part");
    const auto part = req.get_file_value("file");
    const std::string session_id =
        req.has_file("session_id") ? req.get_file_value("session_id").content : "";
    StoredFile f;
    f.name = part.filename.empty() ? "file" : part.filename;
    f.mime = part.content_type.empty() ? "application/octet-stream" : part.content_type;
    f.content = part.content;
    std::lock_guard lock(hub.m);
    f.id = hub.next_name("file-");
    if (!session_id.empty()) hub.sessions[session_id].file_ids.push_back(f.id);
    const auto chars = f.content.size();
    const std::string id = f.id;
    hub.files[id] = std::move(f);
    send_json(res, {{"file_id", id}, {"chars", chars}});
  }));
  s.Get(R"(/files/([^/]+)/content)", hub.logged([&hub](auto& req, auto& res) {
    std::lock_guard lock(hub.m);
    auto it = hub.files.find(req.matches[1]);
    if (it == hub.files.end()) return send_detail(res, 404, "no such file");
    res.set_content(it->second.content, it->second.mime.c_str());
  }));
}

}  // namespace larkspur::devhub
