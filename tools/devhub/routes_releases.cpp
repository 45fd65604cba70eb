// The program's releases: the latest release, the update manifest and the downloads.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devhub/state.hpp"

namespace larkspur::devhub {

namespace {

// Gives the file's bytes whole, or nullopt when no release folder is set, the name is empty, holds
// a slash or starts with a dot, or the file does not open. So "app.tar.gz" is looked up in the
// folder, while "../app.tar.gz" and ".hidden" are turned down before the disk is read.
std::optional<std::string> read_release_file(const DevHub::State& hub, const std::string& name) {
  if (hub.options.release_dir.empty() || name.empty() || name.find('/') != std::string::npos ||
      name.starts_with('.'))
    return std::nullopt;
  std::ifstream in(std::filesystem::path(hub.options.release_dir) / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // For an empty file this sets the fail bit of `bytes`, yet str() still gives an empty string, so
  // the file counts as found.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

void add_release_routes(DevHub::State& hub) {
  auto& s = hub.server;
  s.Get("/releases/latest", hub.logged(
                                [&hub](auto&, auto& res) {
                                  auto text = read_release_file(hub, "release.json");
                                  if (!text) return send_detail(res, 404, "no release");
                                  res.set_content(*text, "application/json");
                                },
                                false));
  s.Get(R"(/updates/([^/]+)/([^/]+)/([^/]+))",
        hub.logged(
            [&hub](auto&, auto& res) {
              auto text = read_release_file(hub, "manifest.json");
              // A missing manifest is an empty 204 here, not the 404 of the other two routes. The
              // three path parts are not read.
              if (!text) {
                res.status = 204;
                return;
              }
              Json manifest = Json::parse(*text, nullptr, false);
              // A url kept as a path gets base_url() in front, so the manifest on disk need not
              // know the port; other urls go out as written.
              if (manifest.is_object() && manifest.value("url", "").starts_with("/"))
                manifest["url"] = hub.base_url() + manifest.value("url", "");
              send_json(res, manifest);
            },
            false));
  s.Get(R"(/downloads/([^/]+))", hub.logged(
                                     [&hub](auto& req, auto& res) {
                                       const std::string name = req.matches[1];
                                       // Both JSON files lie in the same folder as the archives,
                                       // so they are refused by name, with the answer a missing
                                       // file gets.
                                       if (name == "release.json" || name == "manifest.json")
                                         return send_detail(res, 404, "no such download");
                                       auto bytes = read_release_file(hub, name);
                                       if (!bytes) return send_detail(res, 404, "no such download");
                                       res.set_content(*bytes, "application/gzip");
                                     },
                                     false));
}

}  // namespace larkspur::devhub
