#pragma once
// An installed release in a temporary folder, packages made in memory, and a loopback server that
// hands a package over whole, cut, too long or stalled.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include "support/temp_dir.hpp"
#include "update/installer.hpp"

namespace larkspur::test {

namespace fs = std::filesystem;

struct PackageEntry {
  std::string name;
  std::string content;
  mode_t mode = 0644;
  unsigned type = AE_IFREG;  // AE_IFDIR, AE_IFLNK (content is the target) ...
};

// A gzip-compressed tar of `entries`, as the release script writes one.
inline std::string make_package(const std::vector<PackageEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_gnutar(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A program that writes "{version} {args}" into $UPDATE_TEST_MARK and, unless told not to, says it
// has started.
inline std::string fake_program(const std::string& version, bool says_ready = true) {
  std::string script = "#!/bin/sh\necho \"" + version + " $*\" > \"$UPDATE_TEST_MARK\"\n";
  if (says_ready) script += "eval \"printf 'ready\\n' >&$LARKSPUR_READY_FD\"\n";
  return script;
}

inline std::string good_package(const std::string& version, bool says_ready = true) {
  return make_package({{"./bin", "", 0755, AE_IFDIR},
                       {"./bin/larkspur", fake_program(version, says_ready), 0755},
                       {"./share/doc/README", "Larkspur " + version + "\n"}});
}

// <root>/versions/0.3.24/bin/larkspur, with <root>/current pointing at it.
struct InstalledRelease {
  TempDir dir;
  update::InstallLayout layout{dir.path()};
  fs::path program;

  InstalledRelease() {
    fs::create_directories(layout.versions() / "0.3.24" / "bin");
    program = layout.versions() / "0.3.24" / "bin" / "larkspur";
    write_file(program, fake_program("0.3.24"));
    fs::permissions(program, fs::perms(0755));
    fs::create_directory_symlink("versions/0.3.24", layout.current_link());
  }

  // Every name under the root, sorted: what an update left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir.path());
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) it.disable_recursion_pending();
      out.push_back(it->path().lexically_relative(dir.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Serves /p (the package whole), /cut (half, then the connection ends), /long (the package and
// more), /stall (half, then silence until stopped) and /missing (404).
class PackageServer {
 public:
  explicit PackageServer(std::string package) : package_(std::move(package)) {
    server_.Get("/p", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/gzip");
    });
    server_.Get("/long", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_ + "and more", "application/gzip");
    });
    server_.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(package_.size(), "application/gzip",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(package_.data(), package_.size() / 2);
                                 return false;
                               });
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/gzip", [this](size_t, httplib::DataSink& sink) {
        sink.write(package_.data(), package_.size() / 2);
        while (!stopping_ && sink.is_writable())
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PackageServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void replace(std::string package) { package_ = std::move(package); }

 private:
  std::string package_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace larkspur::test
