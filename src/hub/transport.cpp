/*
 * Runs an HTTP exchange as a loop of hops, each with its own curl easy and multi handle, and
 * blocks the calling thread until an answer, an abort or an error. Within a hop the curl callbacks
 * record the head, body and stop reasons in one shared HopState, while the poll loop watches the
 * head deadline and the caller's `check`. After the transfer that state is turned into a result or
 * an error, in a fixed order of tests. A redirect that may be followed rewrites the request copy
 * and starts the next hop, so origin and token are judged afresh for every URL.
 */
#include "hub/transport.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "hub/curl_handles.hpp"

namespace larkspur::hub {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The multi handle removes the easy handle before either is freed.
struct MultiAttachment {
  CURLM* multi;
  CURL* easy;
  ~MultiAttachment() { curl_multi_remove_handle(multi, easy); }
};

// State shared with curl's callbacks for one hop.
struct HopState {
  // These pointers are borrowed: the request copy, the hooks and the easy handle all outlive the
  // hop's transfer.
  const TransportRequest* request = nullptr;
  const TransportHooks* hooks = nullptr;
  CURL* easy = nullptr;
  // Set only by a head with status 200 or above. From then on the response time-out no longer
  // applies, and a later transfer error gives a `failed` result instead of a ClientError.
  bool head_done = false;
  long status = 0;
  // Set when one of our callbacks ended the transfer on purpose, which tells that
  // CURLE_WRITE_ERROR from a real one.
  bool stopped = false;
  // Set together with `stopped`, so it has to be tested first when the end of the exchange is
  // chosen.
  bool over_cap = false;
  // Where the next read of a BodySource starts, and when it last handed bytes over: the wait for
  // the answer's head begins once the body is sent.
  std::uint64_t body_offset = 0;
  Clock::time_point last_send{};
  // Whether a 3xx answer of this hop may still be followed (hops left).
  bool follows_redirect = false;
  std::string body;
  TransportHeaders headers;  // of the head being received
};

// Line ends are cut only at the back, because curl hands over each header line with its CR LF
// still on it.
std::string_view trim_header_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// curl calls this once per complete header line. Any return value other than `n` makes curl end
// the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    hop->headers.clear();  // a new head: an interim one, or the next hop's
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    hop->headers.emplace_back(std::string(trim_header_space(line.substr(0, colon))),
                              std::string(trim_header_space(line.substr(colon + 1))));
  }
  // The blank line closes a head, so the status and the collected headers are complete only here.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx head is followed by the real one.
    if (code >= 200) {
      hop->head_done = true;
      hop->status = code;
      const bool will_follow = hop->follows_redirect && (code == 301 || code == 302 ||
                                                         code == 303 || code == 307 || code == 308);
      if (!will_follow && hop->hooks->on_head) hop->hooks->on_head(code);
      if (!will_follow && hop->hooks->on_headers) hop->hooks->on_headers(hop->headers);
      // curl reports -1 when no Content-Length was sent, so `on_length` is skipped then, while an
      // announced length of 0 is still passed on.
      curl_off_t announced = -1;
      if (!will_follow && code <= 299 && hop->hooks->on_length &&
          curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
              CURLE_OK &&
          announced >= 0 && !hop->hooks->on_length(static_cast<std::uint64_t>(announced))) {
        hop->stopped = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR, read as `stopped`
      }
    }
  }
  return n;
}

// Body bytes go one of two ways: 2xx pieces of a stream go to `on_body` and are not kept,
// everything else gathers in `hop->body`. The cap is applied to gathered 2xx bodies only, so an
// error answer keeps its text.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const std::size_t n = size * count;
  if (hop->status == 0) curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &hop->status);
  const bool success = hop->status >= 200 && hop->status <= 299;
  if (success && hop->request->stream && hop->hooks->on_body) {
    if (!hop->hooks->on_body(std::string_view(data, n))) {
      hop->stopped = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR, read as `stopped`
    }
    return n;
  }
  const auto cap = hop->request->max_body;
  if (success && cap && hop->body.size() + n > *cap) {
    // Keeps exactly one byte more than the cap as proof that it was passed. With a cap of 10, 8
    // bytes held and 5 arriving, 13 > 10, so 10 + 1 - 8 = 3 bytes are added and 11 are held.
    hop->body.append(data, static_cast<std::size_t>(*cap + 1 - hop->body.size()));
    hop->over_cap = true;
    hop->stopped = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR, read as `too_large`
  }
  hop->body.append(data, n);
  return n;
}

// curl asks for the next piece of the body; `body_offset` carries the position from call to call,
// and 0 tells curl the body is finished.
std::size_t on_read(char* out, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const BodySource& source = *hop->request->body_source;
  if (hop->body_offset >= source.size) return 0;
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(size * count, source.size - hop->body_offset));
  const std::size_t got = source.read(hop->body_offset, std::span<char>(out, want));
  // Before the declared size is reached, 0 would read as an early end of the body, and more than
  // `want` would exceed the buffer. Both abort the transfer.
  if (got == 0 || got > want) return CURL_READFUNC_ABORT;
  hop->body_offset += got;
  // Each piece sent moves the head deadline on, so a long upload does not use up the time allowed
  // for the answer.
  hop->last_send = Clock::now();
  return got;
}

// curl calls this when it must send the body again, for instance from the start. An offset equal
// to the size is accepted; the next read then gives 0.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* hop = static_cast<HopState*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::uint64_t>(offset) > hop->request->body_source->size)
    return CURL_SEEKFUNC_CANTSEEK;
  hop->body_offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Whole seconds are shown as such: 30000 ms gives "30 s", 1500 ms gives "1500 ms".
std::string seconds_text(milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  // The flag lets a URL with a scheme unknown to curl still parse, so the caller can judge that
  // scheme itself.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    // curl allocates each part it returns; the owner frees it once the text is copied.
    CurlString owned(raw);
    return std::string(raw);
  };
  UrlOrigin origin;
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  if (!scheme || !host) return std::nullopt;
  origin.scheme = *scheme;
  // Scheme and host are lowered because origins are compared as plain text. The unsigned char
  // parameter keeps bytes above 127 from reaching tolower as negative values, which is undefined.
  std::transform(origin.scheme.begin(), origin.scheme.end(), origin.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  origin.host = *host;
  std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Schemes curl does not know have no default port; their origin is then scheme and host.
  origin.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return origin;
}

// Only the step down from https to http is refused between the two schemes; http to http, http to
// https and https to https pass, whatever the host.
bool is_redirect_allowed(const UrlOrigin& from, const UrlOrigin& to) {
  if (to.scheme != "http" && to.scheme != "https") return false;
  return !(from.scheme == "https" && to.scheme == "http");
}

std::expected<TransportResult, ClientError> perform_hub_exchange(const HubClient& client,
                                                                 const TransportRequest& request,
                                                                 const TransportHooks& hooks) {
  ensure_curl_global();
  const HubClientOptions& options = client.options();
  // Authorization belongs to the Hub's own origin: a redirect elsewhere goes without it.
  const std::optional<UrlOrigin> hub_origin = url_origin(request.url);

  // A copy, because a redirect changes the URL and perhaps the method and body. The callbacks and
  // curl point into it, so it must not change while a transfer runs.
  TransportRequest hop_request = request;
  for (int hop_count = 0;; ++hop_count) {
    CurlEasy easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected(ClientError::unreachable("curl: out of memory"));
    CURL* c = easy.get();

    // Fresh for each hop: status, headers and body of a followed redirect are dropped, and a body
    // sent again starts at offset 0.
    HopState hop;
    hop.request = &hop_request;
    hop.hooks = &hooks;
    hop.easy = c;
    hop.follows_redirect = hop_count < options.max_redirects;
    char errbuf[CURL_ERROR_SIZE] = {};

    const auto current_origin = url_origin(hop_request.url);
    // All three origin parts must match. A port left out equals the scheme's default written out,
    // so https without a port and with :443 count as the same origin.
    const bool send_token =
        !client.token().empty() && current_origin && hub_origin && *current_origin == *hub_origin;

    CurlSlist headers;
    auto add_header = [&](const std::string& h) {
      // Append returns the head of the list, which is the same pointer once the list has an entry.
      // The old pointer is therefore released before the reset, which would otherwise free the
      // list still in use.
      curl_slist* next = curl_slist_append(headers.get(), h.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    if (send_token) add_header("Authorization: Bearer " + client.token());
    if (!hop_request.accept.empty()) add_header("Accept: " + hop_request.accept);
    for (const auto& h : hop_request.headers)
      add_header(h);
    // Without a body there is no content type either (curl would add a form type to a POST).
    const bool has_body = hop_request.body || hop_request.body_source;
    add_header(has_body ? "Content-Type: " + hop_request.content_type : "Content-Type:");
    // curl adds these on its own; the Hub gets exactly the headers named above.
    add_header("Expect:");

    curl_easy_setopt(c, CURLOPT_URL, hop_request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself: the loop decides on each one, so the token and the
    // scheme rule are checked again for every hop.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl writes here during the transfer, so the buffer has to live as long as the handle is in
    // use. It stays empty when curl has no details.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (!options.ca_pem.empty()) {
      curl_blob ca{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    // A stream may rightly be silent for long stretches, which the low-speed limit would take for
    // a dead connection.
    if (!hop_request.stream) {
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options.low_speed_time.count()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    switch (hop_request.method) {
      case HubMethod::Get:
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        break;
      case HubMethod::Post:
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        break;
      default:
        // This replaces only the method name in the request line. curl copies the string, so the
        // temporary may end with the statement.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST,
                         std::string(hub_method_name(hop_request.method)).c_str());
        break;
    }
    if (hop_request.body_source) {
      // POSTFIELDSIZE with a read function sends the declared length, not a chunked body.
      if (hop_request.method != HubMethod::Post) curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &hop);
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, &hop);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(hop_request.body_source->size));
    } else if (hop_request.body) {
      // curl does not copy these bytes, so the body in `hop_request` must stay untouched until the
      // transfer ends. The size is given explicitly, so the body may contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop_request.body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(hop_request.body->size()));
    } else if (hop_request.method == HubMethod::Post) {
      // Without an empty field curl would try to read the POST body through its read function,
      // which is standard input by default.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    if (curl_multi_add_handle(multi.get(), c) != CURLM_OK) {
      return std::unexpected(ClientError::unreachable("curl: the request could not be started"));
    }
    // Declared after both handles and the header list, so it is destroyed first on every return
    // and the easy handle is detached while all of them still exist.
    MultiAttachment attachment{multi.get(), c};

    const auto started = Clock::now();
    hop.last_send = started;
    bool head_timed_out = false;
    bool aborted = false;
    CURLcode code = CURLE_OK;
    // Each round lets curl work, then tests for the end, the head deadline and `check`, and only
    // then sleeps. A finished transfer thus wins over a deadline that passed in the same round.
    for (;;) {
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        }
        break;
      }
      milliseconds wait{1000};
      const auto now = Clock::now();
      if (!hop.head_done) {
        // Counted from the last piece a BodySource handed over, or from the start if there was
        // none. With a time-out of 30 s and the last piece at 12 s, the deadline is at 42 s.
        const auto head_deadline = std::max(started, hop.last_send) + options.response_timeout;
        if (now >= head_deadline) {
          head_timed_out = true;
          break;
        }
        // Rounded up, because a remainder such as 0.4 ms would become a wait of 0 and make the
        // loop spin until the deadline.
        wait = std::min(wait, std::chrono::ceil<milliseconds>(head_deadline - now));
      }
      if (hooks.check) {
        auto next = hooks.check();
        if (!next) {
          aborted = true;
          break;
        }
        // At least 1 ms, so a hook that answers zero or less does not turn the loop into a busy
        // one.
        wait = std::min(wait, std::max(*next, milliseconds(1)));
      }
      // Returns early when the connection has activity, so `wait` is only the longest pause.
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    TransportResult result;
    result.status = hop.status;
    result.headers = hop.headers;
    {
      // The text belongs to the easy handle, so it is copied into the result before the handle
      // goes away.
      char* effective = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
      result.final_url = effective ? effective : hop_request.url;
    }
    if (head_timed_out) {
      return std::unexpected(ClientError::unreachable("no answer from the Hub within " +
                                                      seconds_text(options.response_timeout)));
    }
    if (aborted) {
      result.end = TransportEnd::aborted;
      result.body = std::move(hop.body);
      return result;
    }
    // A write error that our own callbacks caused is a normal end. Any other error is judged by
    // whether the head had arrived: before it there is no answer to return, after it the partial
    // body is kept. A redirect answer that breaks off is returned as `failed` and not followed.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.stopped)) {
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
      if (!hop.head_done) return std::unexpected(ClientError::unreachable(std::move(text)));
      result.end = TransportEnd::failed;
      result.error = std::move(text);
      result.body = std::move(hop.body);
      return result;
    }
    result.end = hop.over_cap  ? TransportEnd::too_large
                 : hop.stopped ? TransportEnd::stopped
                               : TransportEnd::complete;
    result.body = std::move(hop.body);

    // With max_redirects at 5, hops 0 to 4 may be followed and hop 5 returns its answer even if it
    // is a 3xx, so at most six requests are made.
    if (!is_redirect_status(result.status) || hop_count >= options.max_redirects) return result;
    char* location = nullptr;
    // curl gives the target as an absolute URL, already resolved against the current one, or null
    // when the answer named no location.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!location) return result;
    const std::string next_url = location;
    const auto next_origin = url_origin(next_url);
    // A redirect we don't follow is handed back as the 3xx answer it is.
    if (!current_origin || !next_origin || !is_redirect_allowed(*current_origin, *next_origin)) {
      return result;
    }
    hop_request.url = next_url;
    // As browsers do: 303 always, and 301/302 after a POST, continue as a GET without the body.
    if (result.status == 303 ||
        ((result.status == 301 || result.status == 302) && hop_request.method == HubMethod::Post)) {
      // Both body forms are cleared, so the next hop also sends no content type. A 307 or 308
      // skips this and repeats the method and body at the new URL.
      hop_request.method = HubMethod::Get;
      hop_request.body.reset();
      hop_request.body_source.reset();
    }
  }
}

}  // namespace larkspur::hub
