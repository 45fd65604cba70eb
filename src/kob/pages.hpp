#pragma once
// The addresses of platform pages and sign-in pages that the program opens.

#include <expected>
#include <string>
#include <string_view>

#include "kob/hosts.hpp"

namespace larkspur::kob {

// A page of the web app host: the path begins with one "/" (not "//"), keeps its query and
// fragment, and may not lead off the host. Fails with "not an KOB path: {path}" or the URL
// parser's text.
std::expected<std::string, std::string> kob_page_url(std::string_view path, const KobHosts& hosts);

// An https page of the sign-in host. Fails with "not a Velmor login page: {url}" (the URL as
// parsed) or the URL parser's text.
std::expected<std::string, std::string> kob_login_url(std::string_view text, const KobHosts& hosts);

}  // namespace larkspur::kob
