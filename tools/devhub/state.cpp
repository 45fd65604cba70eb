/*
 * Holds what the routes lean on: request logging and the token check, JSON answers, ids, and the
 * faults that make the Hub fail on demand. A handler wrapped by logged() runs only after its
 * request was recorded and, where asked, its token matched. Recording takes `m` and releases it
 * again, so the handler can lock `m` itself. Names come from one counter that `m` guards, so
 * next_name needs the lock held while next_call_id takes it.
 */
#include "devhub/state.hpp"

#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace larkspur::devhub {

namespace {

int socket_port(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  // Other socket families, such as Unix sockets, have no port; -1 matches no real one.
  return -1;
}

}  // namespace

std::optional<std::uint64_t> numeric_id(std::string_view id) {
  // Only one plus is dropped: "+5" is 5, while "+" alone and "++5" are refused.
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap. With v at 1844674407370955161, a last digit of
    // 5 gives exactly 2^64-1 and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void send_json(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

void send_detail(httplib::Response& res, int status, const std::string& detail) {
  send_json(res, Json{{"detail", detail}}, status);
}

// A count of 0 means every time, a positive one that many times, and a negative one used up. That
// is why the last use sets -1 and not 0: from 2, two calls give true and the third false. Callers
// hold the lock that guards the count.
bool take(int& times_left, bool enabled) {
  if (!enabled) return false;
  if (times_left == 0) return true;  // every time
  if (times_left < 0) return false;
  if (--times_left == 0) times_left = -1;
  return true;
}

// The server keeps no handle of the connection for its handlers, so it is found among the
// process's descriptors by its two ports. The descriptor is pointed at /dev/null rather than
// closed: the server still owns the number and will close it, and its writes of the answer go
// nowhere instead of raising SIGPIPE.
bool drop_connection(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    // Passes over descriptors that are not sockets, and the listening socket, which has no peer.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    // Connections to the server share its local port, so the peer's port tells them apart. A
    // client in this same process has the two ports the other way round and does not match.
    if (socket_port(local) != req.local_port || socket_port(peer) != req.remote_port) continue;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return false;
    const bool done = dup2(null_fd, fd) == fd;
    // The number fd keeps /dev/null open by itself, so the extra descriptor can go.
    close(null_fd);
    return done;
  }
  return false;
}

std::string DevHub::State::next_name(std::string_view prefix) {
  // The counter is shared by all prefixes: after "s-{tag}-1" the next upload is "upload-{tag}-2".
  return std::string(prefix) + run_tag + "-" + std::to_string(++counter);
}

std::string DevHub::State::next_call_id() {
  // m is not recursive, so a caller that already holds it must use next_name instead.
  std::lock_guard lock(m);
  return next_name("call-");
}

std::string DevHub::State::base_url() const {
  return "http://" + options.host + ":" + std::to_string(port);
}

bool DevHub::State::authorized(const httplib::Request& req) const {
  // The whole header must match, so "bearer" in lower case is refused.
  return req.get_header_value("Authorization") == "Bearer " + options.token;
}

void DevHub::State::record(const httplib::Request& req, std::size_t streamed_bytes) {
  // The entry tells whether a token came and matched, but does not hold the header's text.
  Json entry{{"method", req.method},
             {"path", req.target},
             {"has_authorization", req.has_header("Authorization")},
             {"authorized", authorized(req)},
             {"accept", req.get_header_value("Accept")},
             {"content_type", req.get_header_value("Content-Type")}};
  if (req.has_header("Upload-Offset"))
    entry["upload_offset"] = req.get_header_value("Upload-Offset");
  Json body = Json::parse(req.body, nullptr, false);
  // A JSON body is logged as it is, another one only by its size, and an empty one by the streamed
  // size if there is any.
  if (!body.is_discarded()) {
    entry["body"] = std::move(body);
  } else if (!req.body.empty()) {
    entry["body_bytes"] = req.body.size();
  } else if (streamed_bytes > 0) {
    entry["body_bytes"] = streamed_bytes;
  }
  std::lock_guard lock(m);
  log.push_back(std::move(entry));
}

DevHub::State::Handler DevHub::State::logged(Handler h, bool needs_token) {
  return
      [this, h = std::move(h), needs_token](const httplib::Request& req, httplib::Response& res) {
        // Comes before the token check, so refused requests are in the log too.
        record(req);
        if (needs_token && !authorized(req)) {
          send_detail(res, 401, "the token is not valid");
          return;
        }
        h(req, res);
      };
}

}  // namespace larkspur::devhub
