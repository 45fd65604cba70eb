#include "kob/pages.hpp"

#include <fmt/format.h>

#include "kob/url.hpp"

namespace larkspur::kob {

std::expected<std::string, std::string> kob_page_url(std::string_view path, const KobHosts& hosts) {
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/'))
    return std::unexpected(fmt::format("not an KOB path: {}", path));
  auto url = parse_url("https://" + hosts.web_app + std::string(path));
  if (!url) return std::unexpected(url.error());
  if (url->host != hosts.web_app_host())
    return std::unexpected(fmt::format("not an KOB path: {}", path));
  return url->serialize();
}

std::expected<std::string, std::string> kob_login_url(std::string_view text,
                                                      const KobHosts& hosts) {
  auto url = parse_url(text);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "https" || url->host != hosts.sign_in_host())
    return std::unexpected(fmt::format("not a Velmor login page: {}", url->serialize()));
  return url->serialize();
}

}  // namespace larkspur::kob
