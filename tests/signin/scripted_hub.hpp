/*
 * Runs an HTTP server on its own thread for tests that need a Hub to talk to. A test sets replies
 * with on, points the code under test at url, and reads back the recorded requests. The server
 * thread and the test share the replies and the record under one mutex, and a route without a
 * reply answers 404.
 */
#pragma once
// A Hub on 127.0.0.1 that answers each "METHOD /path" from a script and records every request.

#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

namespace larkspur::test {

class ScriptedHub {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  struct Seen {
    std::string method, target, authorization, body;
  };

  ScriptedHub() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // target keeps the query and path doesn't: "/me?x=1" is recorded whole but answered by the
      // reply for "GET /me".
      seen_.push_back({req.method, req.target, req.get_header_value("Authorization"), req.body});
      auto it = replies_.find(req.method + " " + req.path);
      Reply reply = it != replies_.end() ? it->second : Reply{404, R"({"detail":"no route"})"};
      res.status = reply.status;
      if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    server_.Patch(".*", handle);
    server_.Delete(".*", handle);
    // Binding comes before the thread starts, so the port is known by the time url can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the server loop, so that requests and the stop in the destructor find it running.
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedHub() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on(const std::string& method_and_path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[method_and_path] = std::move(reply);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // "METHOD target" of every request so far.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // seen takes the mutex itself, so this must not hold it.
    for (const auto& s : seen())
      out.push_back(s.method + " " + s.target);
    return out;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

// An address where nothing listens: a loopback port that was bound (never listened on) and
// released again, so connecting is refused at once.
inline std::string closed_hub_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one; getsockname then reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace larkspur::test
