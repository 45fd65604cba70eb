#pragma once
// The program's fixed configuration: identity, the window "main", the content security policy of
// the front end, the schemes and the plugin settings. Every value is compiled in.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspur::context {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view package_version;
  std::string_view description;
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // the page of the asset table the window opens
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

// The scheme that serves the front end from the asset table, and its one host.
inline constexpr std::string_view kAppScheme = "larkspur-app";
inline constexpr std::string_view kAppOrigin = "larkspur-app://localhost";
// Workspace pages: an untrusted scheme that frames of the front end may show.
inline constexpr std::string_view kPageScheme = "larkspur-page";
// Links of the desktop that the program handles.
inline constexpr std::string_view kDeepLinkScheme = "larkspur";

struct AppConfig {
  Identity identity;
  WindowConfig window;
  // Directive and sources, in the order written into the header.
  std::vector<std::pair<std::string_view, std::string_view>> csp;
  std::string_view dev_url;
  std::vector<std::string_view> bundle_icons;
  std::vector<std::string_view> deep_link_schemes;
  // The update-signing public key: Base64 of the 32 bytes of an Ed25519 public key, nothing
  // around them; empty when the build was given none, in which case no update package can verify.
  std::string_view updater_pubkey;
};

const AppConfig& app_config();

// The origin of the program's own pages: the app scheme's, or in a development build (configured
// with LARKSPUR_DEV_SERVER) the development server's, from which such a build loads the front end.
std::string_view app_origin();

// The window's URL: the app origin with the configured page.
std::string main_window_url();

// The policy header for a page: every directive, with `script_hashes` appended to script-src.
// style-src is left exactly as configured.
std::string content_security_policy(std::span<const std::string> script_hashes);

// True when `uri` is one of the program's own pages: under app_origin(), by scheme, host and port.
bool is_app_page_uri(std::string_view uri);

}  // namespace larkspur::context
