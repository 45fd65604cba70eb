#include "hub/link_fetch.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include "hub/curl_handles.hpp"

namespace larkspur::hub {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  CurlString owned(raw);
  return std::string(raw);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

struct Exchange {
  const std::function<bool(const LinkHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  const LinkFetchOptions* options = nullptr;
  CURL* easy = nullptr;
  LinkHead head;
  bool head_done = false;
  bool stopped = false;
  LinkFetchEnd timed_out = LinkFetchEnd::complete;
  Clock::time_point started = Clock::now();
  Clock::time_point last_data = Clock::now();
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    x->head = LinkHead{};  // a new head (after an interim 1xx)
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;
    x->head.status = code;
    x->head_done = true;
    x->last_data = Clock::now();
    if (!(*x->on_head)(x->head)) {
      x->stopped = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = lower(std::string(trim(line.substr(0, colon))));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "location") {
    x->head.location = visible_ascii(value) ? std::optional<std::string>(value) : std::nullopt;
  } else if (name == "content-length") {
    std::uint64_t v = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    x->head.length = ok ? std::optional<std::uint64_t>(v) : std::nullopt;
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  x->last_data = Clock::now();
  if (!(*x->on_chunk)(std::string_view(data, n))) {
    x->stopped = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (!x->head_done && now - x->started > x->options->head) {
    x->timed_out = LinkFetchEnd::head_timeout;
    return 1;
  }
  if (x->head_done && now - x->last_data > x->options->stall) {
    x->timed_out = LinkFetchEnd::stalled;
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<LinkParts> link_parts(std::string_view url) {
  CurlUrl u(curl_url());
  const std::string text(url);
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  LinkParts parts;
  parts.scheme = lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  parts.user = url_part(u.get(), CURLUPART_USER).value_or("");
  parts.has_password = url_part(u.get(), CURLUPART_PASSWORD).has_value();
  if (auto port = url_part(u.get(), CURLUPART_PORT)) {
    try {
      parts.port = std::stoi(*port);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::string host = url_part(u.get(), CURLUPART_HOST).value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  parts.host = lower(std::move(host));
  return parts;
}

std::optional<std::string> resolve_link(std::string_view base, std::string_view reference) {
  CurlUrl u(curl_url());
  const std::string b(base), r(reference);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // A relative reference is resolved against the URL already set.
  if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

std::expected<std::vector<std::string>, std::string> lookup_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = getaddrinfo(host.c_str(), "443", &hints, &raw);
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  if (rc != 0) return std::unexpected(fmt::format("{}: {}", host, gai_strerror(rc)));
  std::vector<std::string> out;
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
        inet_ntop(a->ai_family, where, text, sizeof text) &&
        std::find(out.begin(), out.end(), text) == out.end())
      out.emplace_back(text);
  }
  return out;
}

LinkFetchResult fetch_link(const std::string& url, const std::vector<std::string>& addresses,
                           const std::function<bool(const LinkHead&)>& on_head,
                           const std::function<bool(std::string_view)>& on_chunk,
                           const LinkFetchOptions& options) {
  ensure_curl_global();
  auto parts = link_parts(url);
  if (!parts || addresses.empty())
    return {LinkFetchEnd::failed, "not a link with checked addresses"};

  CurlEasy easy(curl_easy_init());
  if (!easy) return {LinkFetchEnd::failed, "the HTTP client could not start"};
  Exchange x;
  x.on_head = &on_head;
  x.on_chunk = &on_chunk;
  x.options = &options;
  x.easy = easy.get();

  // The host goes only to the checked addresses: curl's own resolver is never asked.
  const int port = options.port.value_or(443);
  std::string pinned = fmt::format("{}:{}:", parts->host, port);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) pinned += ',';
    pinned += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
  }
  CurlSlist resolve(curl_slist_append(nullptr, pinned.c_str()));
  CurlSlist connect_to;
  if (options.port)
    connect_to.reset(
        curl_slist_append(nullptr, fmt::format("{0}:443:{0}:{1}", parts->host, port).c_str()));
  // No header of our own, and none of curl's that it can leave out.
  CurlSlist headers(curl_slist_append(nullptr, "Accept:"));

  char error[CURL_ERROR_SIZE] = {};
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_COPY};
  if (!options.ca_pem.empty()) curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {LinkFetchEnd::complete, {}};
  if (x.stopped) return {LinkFetchEnd::stopped, {}};
  if (x.timed_out != LinkFetchEnd::complete) return {x.timed_out, {}};
  if (rc == CURLE_OPERATION_TIMEDOUT && !x.head_done) return {LinkFetchEnd::head_timeout, {}};
  return {LinkFetchEnd::failed,
          error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))};
}

}  // namespace larkspur::hub
