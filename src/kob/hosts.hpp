#pragma once
// The host roles of the hosted platform: which hosts the platform window may show, which are the
// platform's own, where its pages and sign-in pages live. Each role is a setting; the platform
// window, the connect flow, the saved session and the connections reader all ask these.

#include <string>
#include <string_view>

#include "kob/url.hpp"

namespace larkspur::kob {

struct KobHosts {
  std::string platform_domain = "velmor.ai";
  // The web app and sign-in hosts may carry a port ("app.example.test:8443"); roles compare
  // hosts only, the port goes into the addresses the program builds.
  std::string web_app = "kob.velmor.ai";
  std::string sign_in = "login.velmor.ai";
  // Empty roles match nothing.
  std::string identity_domain;
  std::string identity_hosted_domain;
  std::string integration_domain = "composio.dev";
  std::string google_account_host = "accounts.google.com";
  std::string youtube_account_host = "accounts.youtube.com";
  std::string microsoft_personal_host = "login.live.com";
  std::string microsoft_work_host = "login.microsoftonline.com";

  // The host part of web_app and sign_in (without their ports).
  std::string web_app_host() const;
  std::string sign_in_host() const;

  bool is_platform_host(std::string_view host) const;  // the domain or a subdomain
  bool is_identity_host(std::string_view host) const;  // a subdomain of either domain
  bool is_integration_host(std::string_view host) const;
  bool is_google_account_host(std::string_view host) const;
  bool is_microsoft_sign_in_host(std::string_view host) const;
  // Cookie domains of the platform: leading dots removed, the platform domain or the web app host.
  bool is_platform_cookie_domain(std::string_view domain) const;
};

// The roles in force: the defaults above, each overridden by the member of the same name in the
// JSON object of LARKSPUR_KOB_HOSTS (read once; an unreadable value leaves the defaults).
const KobHosts& kob_hosts();

// Reads a LARKSPUR_KOB_HOSTS value over the defaults; unknown keys are ignored.
KobHosts hosts_from_json(std::string_view text);

// "host equals domain, or ends with '.' + domain"; an empty domain matches nothing.
bool on_domain(std::string_view host, std::string_view domain);
// "ends with '.' + domain" only.
bool below_domain(std::string_view host, std::string_view domain);

}  // namespace larkspur::kob
