/*
 * Holds the compiled-in settings and derives the window's address, the own-page test and the
 * policy header from them. The settings are built on first use and stay valid for the rest of the
 * run. The origin is chosen when compiling; the window's address and the own-page test both start
 * from it, so the page the window opens counts as the program's own in either kind of build.
 */
#include "context/config.hpp"

#include "context/release_identity.hpp"

namespace larkspur::context {

const AppConfig& app_config() {
  static const AppConfig config{
      .identity =
          {
              .product_name = "Larkspur",
              .version = release_version(),
              .identifier = "ai.velmor.larkspur",
              .package_name = "larkspur",
              .package_version = release_version(),
              .description = "Larkspur, a chat backed by Velmor's conversational flow",
          },
      .window =
          {
              .label = "main",
              .url = "index.html",
              .title = "Larkspur",
              .width = 1100,
              .height = 760,
              .min_width = 640,
              .min_height = 480,
          },
      // IPC does not travel over a URL here, so connect-src names no origin at all; workspace
      // pages are framed through their own scheme.
      .csp =
          {
              {"base-uri", "'self'"},
              {"connect-src", "'none'"},
              {"default-src", "'self'"},
              {"font-src", "'self' data:"},
              {"form-action", "'none'"},
              {"frame-src", "larkspur-page: http: https:"},
              {"img-src", "'self' data: blob:"},
              {"object-src", "'none'"},
              {"script-src", "'self'"},
              {"style-src", "'self' 'unsafe-inline'"},
          },
      .dev_url = "http://localhost:1420/",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.png"},
      .deep_link_schemes = {kDeepLinkScheme},
      .updater_pubkey = release_updater_pubkey(),
  };
  return config;
}

std::string_view app_origin() {
#ifdef LARKSPUR_DEV_SERVER
  // The development URL without its final "/".
  static const std::string origin = [] {
    std::string url(app_config().dev_url);
    while (url.ends_with('/'))
      url.pop_back();
    return url;
  }();
  return origin;
#else
  return kAppOrigin;
#endif
}

std::string main_window_url() {
  return std::string(app_origin()) + "/" + std::string(app_config().window.url);
}

std::string content_security_policy(std::span<const std::string> script_hashes) {
  std::string out;
  for (const auto& [directive, sources] : app_config().csp) {
    // The separator goes between directives only, giving "base-uri 'self'; connect-src 'none';
    // ..." with none at the end.
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    if (directive == "script-src") {
      // Each hash is written as it stands, so it must arrive with its single quotes, as in
      // "script-src 'self' 'sha256-...'".
      for (const auto& hash : script_hashes) {
        out += ' ';
        out += hash;
      }
    }
  }
  return out;
}

bool is_app_page_uri(std::string_view uri) {
  const std::string origin = std::string(app_origin()) + "/";
  return uri.starts_with(origin);
}

}  // namespace larkspur::context
