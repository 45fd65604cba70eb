#pragma once
// The commands that connect the program to a Hub (settings, device sign-in, sign-out, token
// rotation) and the relay through which the front end makes every other REST call.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_table.hpp"
#include "signin/hub_credentials.hpp"
#include "store/home.hpp"
#include "store/launch_log.hpp"

namespace larkspur::signin {

// The name this computer gives itself to the Hub: COMPUTERNAME, else HOSTNAME (a variable that
// is set but blank gives the fallback and stops the search), else the host name; white space
// trimmed, at most 60 characters; "this computer" when nothing is left.
std::string device_name(const store::EnvLookup& env = store::process_env(),
                        const std::function<std::optional<std::string>()>& host_name = {});

// Whether `path` is the token rotation, which the relay never forwards: its path part (before
// "?" or "#"), with percent-escapes of unreserved characters decoded, runs of "/" collapsed and
// trailing "/" removed, is exactly "/auth/refresh".
bool is_token_rotation_path(std::string_view path);

struct SigninDeps {
  HubCredentials& credentials = hub_credentials();
  store::EnvLookup env = store::process_env();
  store::LaunchLog& log = store::launch_log();
  // Forgets the hosted platform's saved session; its outcome is not looked at. By default it
  // removes that session's keyring item.
  std::function<void()> forget_platform_session;
  // Brings the main window forward after a device sign-in; failures are the callee's to drop.
  std::function<void()> show_main_window;
};

// load_settings, save_settings, login_poll, sign_out, refresh_token and hub_request.
void register_signin_commands(ipc::CommandTable& table, SigninDeps deps = {});

}  // namespace larkspur::signin
