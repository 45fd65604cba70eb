#include "kob/connections_reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <memory>

#include <curl/curl.h>

#include "kob/pages.hpp"
#include "kob/url.hpp"
#include "store/utf8.hpp"

namespace larkspur::kob {

namespace {

struct Role {
  std::string_view path;
  std::string_view marker;
  std::string_view name;
};

constexpr Role kAgentApps{
    "/velmor_plus/unified_tools/content?tab=agent_apps", "connections-filter",
    "the new Agent Apps layout (Tools & Integrations \xe2\x80\xba Connections)"};
constexpr Role kConnections{"/velmor_plus/connections", "connections_side_panel",
                            "the old Connections layout (Create connection)"};
constexpr std::string_view kStatusPath =
    "/velmor_plus/settings/integrations/batch_connection_status";
constexpr std::string_view kSwitcherPage = "/velmor_plus/organization_switcher";
constexpr std::string_view kSwitchPrefix = "/velmor_plus/organization_switcher/update/";

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlShareFree {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

struct Transfer {
  CurlEasy easy;
  CurlSlist headers;
  std::string body;
  std::string reason;
  char error[CURL_ERROR_SIZE] = {};
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

// Keeps the reason phrase of the last status line (the final answer's after redirects).
size_t on_header(char* data, size_t size, size_t n, void* user) {
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto* t = static_cast<Transfer*>(user);
    t->reason.clear();
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == line.npos ? line.npos : line.find(' ', sp1 + 1);
    if (sp2 != line.npos) {
      std::string_view r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n'))
        r.remove_suffix(1);
      t->reason = r;
    }
  }
  return size * n;
}

void curl_global() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string_view without_one_dot(std::string_view domain) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  return domain;
}

std::string final_path(const FetchedPage& page) {
  auto url = parse_url(page.final_url);
  return url ? url->path : std::string();
}

}  // namespace

struct PageClient::Impl {
  HttpOptions options;
  CurlShare share;
};

PageClient::PageClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PageClient::PageClient(PageClient&&) noexcept = default;
PageClient& PageClient::operator=(PageClient&&) noexcept = default;
PageClient::~PageClient() = default;

std::expected<PageClient, std::string> PageClient::make(
    const std::vector<std::pair<std::string, std::string>>& cookies, const std::string& host,
    HttpOptions options) {
  curl_global();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->share.reset(curl_share_init());
  if (!impl->share) return std::unexpected(std::string("http client: out of memory"));
  curl_share_setopt(impl->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // The jar is filled through one handle that shares it; every request later shares the same.
  CurlEasy jar(curl_easy_init());
  if (!jar) return std::unexpected(std::string("http client: out of memory"));
  curl_easy_setopt(jar.get(), CURLOPT_SHARE, impl->share.get());
  curl_easy_setopt(jar.get(), CURLOPT_COOKIEFILE, "");
  for (const auto& [name, value] : cookies) {
    // Netscape form: host only, path "/", Secure, no expiry.
    const std::string line = fmt::format("{}\tFALSE\t/\tTRUE\t0\t{}\t{}", host, name, value);
    if (curl_easy_setopt(jar.get(), CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK)
      return std::unexpected(std::string("http client: the cookie jar refused a cookie"));
  }
  return PageClient(std::move(impl));
}

std::vector<PageAnswer> PageClient::get_all(const std::vector<Get>& requests) {
  std::vector<PageAnswer> answers(requests.size(), std::unexpected(std::string("not sent")));
  std::vector<std::unique_ptr<Transfer>> transfers;
  CurlMulti multi(curl_multi_init());
  if (!multi) {
    for (auto& a : answers)
      a = std::unexpected(std::string("http client: out of memory"));
    return answers;
  }
  const auto& o = impl_->options;
  for (const auto& r : requests) {
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    CURL* c = t->easy.get();
    if (!c) {
      transfers.push_back(std::move(t));
      continue;
    }
    curl_slist* h =
        curl_slist_append(nullptr, r.json ? "Accept: application/json" : "Accept: text/html");
    t->headers.reset(h);
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_SHARE, impl_->share.get());
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers.get());
    // https only, redirects included: a page that sends the reader to plain http is not read.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((r.json ? o.json_timeout : o.timeout).count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_pem.empty()) {
      curl_blob ca{const_cast<char*>(o.ca_pem.data()), o.ca_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_multi_add_handle(multi.get(), c);
    transfers.push_back(std::move(t));
  }
  int running = 0;
  do {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running) curl_multi_poll(multi.get(), nullptr, 0, 200, nullptr);
  } while (running);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      Transfer& t = *transfers[i];
      if (t.easy.get() != m->easy_handle) continue;
      if (m->data.result != CURLE_OK) {
        answers[i] =
            std::unexpected(std::string(t.error[0] ? t.error : curl_easy_strerror(m->data.result)));
        break;
      }
      FetchedPage page;
      char* effective = nullptr;
      curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
      page.final_url = effective ? effective : requests[i].url;
      curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &page.status);
      page.reason = std::move(t.reason);
      page.body = store::lossy_utf8(t.body);
      answers[i] = std::move(page);
      break;
    }
  }
  for (auto& t : transfers)
    if (t->easy) curl_multi_remove_handle(multi.get(), t->easy.get());
  return answers;
}

std::optional<std::string> read_org_switch_links(std::string_view body, std::string_view org) {
  const std::string needle = "\"Switch organization: " + html_escape(org) + "\"";
  const auto at = body.find(needle);
  if (at == body.npos) return std::nullopt;
  const auto open = body.substr(0, at).rfind("<a ");
  if (open == body.npos) return std::nullopt;
  const auto close = body.find('>', open);
  if (close == body.npos) return std::nullopt;
  const std::string_view tag = body.substr(open, close - open);
  const auto href = tag.find("href=");
  if (href == tag.npos) return std::nullopt;
  std::string_view rest = tag.substr(href + 5);
  if (!rest.starts_with('"')) return std::nullopt;
  rest.remove_prefix(1);
  const std::string_view value = rest.substr(0, rest.find('"'));
  if (!value.starts_with(kSwitchPrefix) || value.size() == kSwitchPrefix.size())
    return std::nullopt;
  for (char c : value.substr(kSwitchPrefix.size()))
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(value);
}

Assembled assemble_kob_connections(const Fetched& apps, const Fetched& connections,
                                   const Fetched& status, const KobHosts& hosts) {
  (void)hosts;
  Assembled out;
  bool signed_out = false;
  auto judge = [&](const Fetched& f, const Role& role) -> std::optional<std::string> {
    if (!f.answer) {
      out.notes.push_back(fmt::format("{}: not read ({})", role.name, f.answer.error()));
      if (f.answer.error() == "kob_signed_out") signed_out = true;
      return std::nullopt;
    }
    const std::string expected(f.path.substr(0, f.path.find('?')));
    const std::string got = final_path(*f.answer);
    if (got != expected) {
      out.notes.push_back(
          fmt::format("{}: expected {}, KOB answered {}: not in this organization, or moved",
                      role.name, expected, got));
      return std::nullopt;
    }
    if (f.answer->body.find(role.marker) == std::string::npos) {
      out.notes.push_back(fmt::format("{}: {} has no \"{}\" markup: KOB may have changed the page",
                                      role.name, expected, role.marker));
      return std::nullopt;
    }
    return f.answer->body;
  };
  const auto agent_apps = judge(apps, kAgentApps);
  const auto old_connections = judge(connections, kConnections);

  nlohmann::ordered_json status_object = nullptr;
  std::optional<std::string> status_text;
  const std::string status_path(status.path.substr(0, status.path.find('?')));
  if (!status.answer) {
    status_text = fmt::format("not read ({})", status.answer.error());
  } else if (final_path(*status.answer) != status_path) {
    status_text =
        fmt::format("expected {}, KOB answered {}", status_path, final_path(*status.answer));
  } else {
    auto j = nlohmann::ordered_json::parse(status.answer->body, nullptr, false);
    if (!j.is_discarded() && j.is_object())
      status_object = std::move(j);
    else
      status_text = fmt::format("{} answered no JSON object: KOB may have changed it", status_path);
  }
  if (status_text) out.notes.push_back("statuses: " + *status_text);

  if (agent_apps || old_connections) {
    std::vector<std::string_view> names;
    if (agent_apps) names.push_back(kAgentApps.name);
    if (old_connections) names.push_back(kConnections.name);
    out.notes.push_back(fmt::format("layout: read {}", fmt::join(names, " and ")));
    nlohmann::ordered_json result;
    result["agentApps"] = agent_apps ? nlohmann::ordered_json(*agent_apps) : nullptr;
    result["connections"] = old_connections ? nlohmann::ordered_json(*old_connections) : nullptr;
    result["connectionStatus"] = std::move(status_object);
    out.result = std::move(result);
  } else {
    const std::string code = signed_out ? "kob_signed_out" : "kob_connections_unavailable";
    out.notes.push_back(fmt::format("layout: neither found ({})", code));
    out.result = std::unexpected(code);
  }
  return out;
}

namespace {

// One page as the reader asks for it: logged, and "kob_signed_out" once it left the web app host.
PageAnswer judge_answer(const ReaderDeps& deps, std::string_view path, PageAnswer answer) {
  if (!answer) return answer;
  auto final_url = parse_url(answer->final_url);
  const std::string host = final_url ? final_url->host : std::string();
  deps.window_log(fmt::format("connections: GET {} -> {} {} {}://{}{}", path, answer->status,
                              answer->reason, final_url ? final_url->scheme : std::string(), host,
                              final_url ? final_url->path : std::string()));
  if (host != deps.hosts.web_app_host()) return std::unexpected(std::string("kob_signed_out"));
  return answer;
}

std::vector<Fetched> fetch_pages(const ReaderDeps& deps, PageClient& client,
                                 const std::vector<std::pair<std::string_view, bool>>& pages) {
  std::vector<Fetched> out;
  std::vector<PageClient::Get> gets;
  std::vector<std::size_t> sent;
  for (const auto& [path, json] : pages) {
    out.push_back(Fetched{std::string(path), std::unexpected(std::string())});
    auto url = kob_page_url(path, deps.hosts);
    if (!url) {
      out.back().answer = std::unexpected(url.error());
      continue;
    }
    sent.push_back(out.size() - 1);
    gets.push_back(PageClient::Get{*url, json});
  }
  auto answers = client.get_all(gets);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    Fetched& f = out[sent[i]];
    f.answer = judge_answer(deps, f.path, std::move(answers[i]));
  }
  return out;
}

const std::vector<std::pair<std::string_view, bool>> kBatch{
    {kAgentApps.path, false}, {kConnections.path, false}, {kStatusPath, true}};

}  // namespace

std::expected<nlohmann::ordered_json, std::string> read_kob_connections(
    const ReaderDeps& deps, const std::optional<std::string>& org) {
  store::LaunchTimer t0{"kob connections: window and cookies"};
  auto created = deps.ensure_window();
  if (!created) return std::unexpected(created.error());
  int waits = *created ? deps.cookie_waits : 0;
  auto cookies = deps.read_cookies();
  if (!cookies) return std::unexpected(cookies.error());
  auto has_platform_cookie = [&deps](const std::vector<WebCookie>& list) {
    for (const auto& c : list) {
      if (c.domain && deps.hosts.is_platform_cookie_domain(without_one_dot(*c.domain))) return true;
    }
    return false;
  };
  while (waits > 0 && !has_platform_cookie(*cookies)) {
    --waits;
    deps.sleep(deps.cookie_wait);
    cookies = deps.read_cookies();
    if (!cookies) return std::unexpected(cookies.error());
  }
  std::vector<std::pair<std::string, std::string>> jar;
  std::vector<std::string> names;
  for (const auto& c : *cookies) {
    if (!c.domain || !deps.hosts.is_platform_cookie_domain(without_one_dot(*c.domain))) continue;
    jar.emplace_back(c.name, c.value);
    names.push_back(c.name);
  }
  deps.window_log(
      fmt::format("connections: {} cookies for KOB ({})", jar.size(), fmt::join(names, ", ")));
  deps.log_timing(std::move(t0), fmt::format("{} cookies", jar.size()));
  auto client = PageClient::make(jar, deps.hosts.web_app_host(), deps.http);
  if (!client) return std::unexpected(client.error());

  store::LaunchTimer t1{"kob connections: read"};
  auto finish = [&deps, &t1](std::expected<nlohmann::ordered_json, std::string> result,
                             const std::vector<std::string>& notes) {
    for (const auto& n : notes)
      deps.window_log("connections: " + n);
    const char* detail = result                               ? "ok"
                         : result.error() == "kob_signed_out" ? "signed out"
                                                              : "error";
    deps.log_timing(std::move(t1), detail);
    return result;
  };

  std::vector<Fetched> pages;
  if (!org) {
    pages = fetch_pages(deps, *client, kBatch);
  } else {
    auto batch = kBatch;
    batch.insert(batch.begin(), {kSwitcherPage, false});
    auto first = fetch_pages(deps, *client, batch);
    if (!first[0].answer) return finish(std::unexpected(first[0].answer.error()), {});
    const auto path = read_org_switch_links(first[0].answer->body, *org);
    if (!path) {
      pages.assign(std::make_move_iterator(first.begin() + 1),
                   std::make_move_iterator(first.end()));
    } else {
      deps.launch_line("kob connections: switching organization");
      auto switched = fetch_pages(deps, *client, {{*path, false}});
      if (!switched[0].answer) return finish(std::unexpected(switched[0].answer.error()), {});
      pages = fetch_pages(deps, *client, kBatch);
    }
  }
  auto assembled = assemble_kob_connections(pages[0], pages[1], pages[2], deps.hosts);
  return finish(std::move(assembled.result), assembled.notes);
}

}  // namespace larkspur::kob
