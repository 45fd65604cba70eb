// Chat files: uploads (read slowly on request, so a client's progress can be watched), their
// content, and each chat's list of files.
#include <thread>

#include "devhub/state.hpp"

namespace larkspur::devhub {

// Takes uploads in piece by piece, keeps them in memory and serves them back by id or by chat. The
// upload route collects the form's parts, then passes the file to store_file, which names it,
// links it to its session if one was given, and moves it into hub.files. store_file takes no lock
// itself, so its caller must hold hub.m, as the upload route does. A session id not seen before
// gets a new session entry.
std::string DevHub::State::store_file(const std::string& session_id, StoredFile file) {
  file.id = next_name("file-");
  const std::string id = file.id;
  if (!session_id.empty()) sessions[session_id].file_ids.push_back(id);
  files[id] = std::move(file);
  return id;
}

void add_file_routes(DevHub::State& hub) {
  auto& s = hub.server;
  s.Post("/files", [&hub](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read) {
    // Logged once the body has been read, with its size, as other requests are.
    std::size_t received = 0;
    // The destructor records the request on every way out, the early 401 and 422 answers included.
    // It holds a reference to received, so it logs the final count. The lock taken at the end of
    // the handler is declared later and so released first: record runs without hub.m held.
    struct LogOnExit {
      DevHub::State& hub;
      const httplib::Request& req;
      const std::size_t& bytes;
      ~LogOnExit() { hub.record(req, bytes); }
    } log{hub, req, received};
    if (!hub.authorized(req)) return send_detail(res, 401, "the token is not valid");
    int pause_ms = 0;
    {
      std::lock_guard lock(hub.m);
      pause_ms = hub.faults.upload_pause_ms;
    }
    if (!req.is_multipart_form_data()) return send_detail(res, 422, "expected a multipart form");
    std::map<std::string, httplib::MultipartFormData> parts;
    std::string current;
    std::size_t since_pause = 0;
    read(
        [&](const httplib::MultipartFormData& header) {
          current = header.name;
          // A repeated part name replaces the earlier part, so the last one counts.
          parts[current] = header;
          return true;
        },
        [&](const char* data, std::size_t n) {
          parts[current].content.append(data, n);
          received += n;
          since_pause += n;
          // Sleeps after each MiB or so: with pieces of 16 KiB, after every 64th. The counter
          // restarts at zero, so any excess over 1 MiB is not carried over.
          if (pause_ms > 0 && since_pause >= (1u << 20)) {
            since_pause = 0;
            std::this_thread::sleep_for(milliseconds(pause_ms));
          }
          return true;
        });
    auto file = parts.find("file");
    if (file == parts.end()) return send_detail(res, 422, "no file part");
    StoredFile f;
    f.name = file->second.filename.empty() ? "file" : file->second.filename;
    f.mime =
        file->second.content_type.empty() ? "application/octet-stream" : file->second.content_type;
    f.content = std::move(file->second.content);
    // Taken before f is moved away below. It counts bytes.
    const auto chars = f.content.size();
    const auto session = parts.find("session_id");
    const std::string session_id = session == parts.end() ? "" : session->second.content;
    std::lock_guard lock(hub.m);
    const std::string id = hub.store_file(session_id, std::move(f));
    send_json(res, {{"file_id", id}, {"chars", chars}});
  });
  s.Get(R"(/files/([^/]+)/content)", hub.logged([&hub](auto& req, auto& res) {
    std::lock_guard lock(hub.m);
    auto it = hub.files.find(req.matches[1]);
    if (it == hub.files.end()) return send_detail(res, 404, "no such file");
    res.set_content(it->second.content, it->second.mime.c_str());
  }));
  s.Get(R"(/sessions/([^/]+)/files)", hub.logged([&hub](auto& req, auto& res) {
    Json list = Json::array();
    std::lock_guard lock(hub.m);
    // An unknown session gives an empty list, not a 404.
    if (auto it = hub.sessions.find(req.matches[1]); it != hub.sessions.end()) {
      for (const auto& id : it->second.file_ids) {
        const auto& f = hub.files[id];
        list.push_back({{"file_id", f.id},
                        {"name", f.name},
                        {"mime", f.mime},
                        {"size", f.content.size()},
                        {"kind", f.kind}});
      }
    }
    send_json(res, list);
  }));
}

}  // namespace larkspur::devhub
