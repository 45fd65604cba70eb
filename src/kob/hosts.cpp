#include "kob/hosts.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace larkspur::kob {

namespace {

std::string host_part(const std::string& authority) {
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']') != std::string::npos) return authority;
  return authority.substr(0, colon);
}

bool two_lower_letters(std::string_view s) {
  return s.size() == 2 && s[0] >= 'a' && s[0] <= 'z' && s[1] >= 'a' && s[1] <= 'z';
}

}  // namespace

bool on_domain(std::string_view host, std::string_view domain) {
  return !domain.empty() && (host == domain || below_domain(host, domain));
}

bool below_domain(std::string_view host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string KobHosts::web_app_host() const {
  return host_part(web_app);
}
std::string KobHosts::sign_in_host() const {
  return host_part(sign_in);
}

bool KobHosts::is_platform_host(std::string_view host) const {
  return on_domain(host, platform_domain);
}

bool KobHosts::is_identity_host(std::string_view host) const {
  return below_domain(host, identity_domain) || below_domain(host, identity_hosted_domain);
}

bool KobHosts::is_integration_host(std::string_view host) const {
  return on_domain(host, integration_domain);
}

bool KobHosts::is_google_account_host(std::string_view host) const {
  // The account host's first two labels ("accounts.google"), a dot, then "com", a country code,
  // or "co"/"com" and a country code.
  const auto first = google_account_host.find('.');
  if (first == std::string::npos) return false;
  const auto second = google_account_host.find('.', first + 1);
  const std::string head =
      google_account_host.substr(0, second == std::string::npos ? std::string::npos : second) + ".";
  if (!host.starts_with(head)) return false;
  const std::string_view rest = host.substr(head.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return rest == "com" || two_lower_letters(rest);
  const std::string_view a = rest.substr(0, dot), b = rest.substr(dot + 1);
  return (a == "co" || a == "com") && two_lower_letters(b);
}

bool KobHosts::is_microsoft_sign_in_host(std::string_view host) const {
  return (!microsoft_personal_host.empty() && host == microsoft_personal_host) ||
         (!microsoft_work_host.empty() && host == microsoft_work_host);
}

bool KobHosts::is_platform_cookie_domain(std::string_view domain) const {
  while (domain.starts_with('.'))
    domain.remove_prefix(1);
  return (!platform_domain.empty() && domain == platform_domain) ||
         (!web_app.empty() && domain == web_app_host());
}

KobHosts hosts_from_json(std::string_view text) {
  KobHosts hosts;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return hosts;
  auto take = [&j](const char* key, std::string& into) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) into = it->get<std::string>();
  };
  take("platform_domain", hosts.platform_domain);
  take("web_app", hosts.web_app);
  take("sign_in", hosts.sign_in);
  take("identity_domain", hosts.identity_domain);
  take("identity_hosted_domain", hosts.identity_hosted_domain);
  take("integration_domain", hosts.integration_domain);
  take("google_account_host", hosts.google_account_host);
  take("youtube_account_host", hosts.youtube_account_host);
  take("microsoft_personal_host", hosts.microsoft_personal_host);
  take("microsoft_work_host", hosts.microsoft_work_host);
  return hosts;
}

const KobHosts& kob_hosts() {
  static const KobHosts hosts = [] {
    const char* v = std::getenv("LARKSPUR_KOB_HOSTS");
    return v && *v ? hosts_from_json(v) : KobHosts{};
  }();
  return hosts;
}

}  // namespace larkspur::kob
