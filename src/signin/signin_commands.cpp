/*
 * Carries out the sign-in commands and relays other requests to the Hub. The table entries check
 * arguments and call one shared Signin, whose methods reach the address and the token through
 * deps.credentials. save_settings, login_poll and refresh_token can store a token, and sign_out
 * removes it; a successful login_poll or refresh_token doesn't hand the new token to its caller.
 * hub_request fails with the relay's error object, the other commands with plain text.
 */
#include "signin/signin_commands.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <unistd.h>
#include <vector>

#include "hub/transport.hpp"
#include "store/text_file.hpp"

namespace larkspur::signin {
namespace {

using hub::ClientError;
using hub::ClientErrorKind;
using ipc::Args;
using ipc::CommandKind;
using ipc::CommandResult;
using ipc::Json;

constexpr std::string_view kThisComputer = "this computer";
// Counted in code points, not bytes.
constexpr std::size_t kDeviceNameMax = 60;

// Decodes the code point at `i` of valid UTF-8 and moves past it.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For E2 82 AC
  // two follow: E2 & 0F is 2, adding 82 makes 0x82, adding AC makes 0x20AC, the euro sign.
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
  ++i;
  // The size check keeps a sequence cut short at the end of the text from being read past it.
  for (int k = 0; k < extra && i < s.size(); ++k, ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// The code points with Unicode's White_Space property, so no-break and ideographic spaces are
// trimmed like plain ones.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Works on whole code points but remembers their byte ranges, so the cut can't split a character.
std::string trimmed_and_cut(std::string_view s) {
  struct Char {
    std::size_t begin, end;
    bool blank;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t begin = i;
    char32_t c = decode_at(s, i);
    chars.push_back({begin, i, is_white_space(c)});
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && chars[first].blank)
    ++first;
  while (last > first && chars[last - 1].blank)
    --last;
  // Empty or all blank; the indexing below needs at least one character.
  if (first == last) return {};
  // The limit counts from the first kept character: with 3 leading blanks and 70 letters, first is
  // 3 and last drops from 73 to 63, which leaves 60 letters.
  last = std::min(last, first + kDeviceNameMax);
  return std::string(s.substr(chars[first].begin, chars[last - 1].end - chars[first].begin));
}

std::optional<std::string> system_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // gethostname() may leave a name that was cut short without a terminator; the zeroed last byte,
  // which it isn't told about, supplies one.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  // decode_at() relies on valid UTF-8, so a name that isn't counts as none.
  if (name.empty() || !store::is_valid_utf8(name)) return std::nullopt;
  return name;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters that RFC 3986 calls unreserved: written plainly or percent-encoded, they mean the
// same in a URL.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string_view path_part(std::string_view path) {
  // find() gives npos, the largest value, for a missing mark, so the minimum is the first mark
  // present or the whole text: "/a?b#c" gives "/a".
  return path.substr(0, std::min(path.find('?'), path.find('#')));
}

Json error_text(std::string text) {
  return Json(std::move(text));
}

// One request whose answer only has to pass the status check; its body is not read as JSON.
std::expected<void, store::ClientError> exchange_for_status(
    const hub::HubClient& client, hub::HubMethod method, std::string_view path,
    std::optional<Json> body = std::nullopt) {
  auto url = hub::build_hub_url(client.base(), path);
  if (!url) return std::unexpected(url.error());
  hub::TransportRequest request;
  request.method = method;
  request.url = std::move(*url);
  if (body) {
    request.body = body->dump();
    request.content_type = "application/json";
  }
  auto result = hub::perform_hub_exchange(client, request);
  if (!result) return std::unexpected(result.error());
  if (auto error = hub::check_hub_status(result->status, result->final_url, result->body))
    return std::unexpected(*error);
  return {};
}

std::string shown(const store::ClientError& e) {
  return store::client_error_display(e);
}

// The work of each command; the table entries below only read arguments.
struct Signin {
  SigninDeps deps;

  CommandResult load_settings() {
    store::LaunchTimer timer{"load_settings"};
    auto settings = deps.credentials.load();
    if (!settings) return std::unexpected(error_text(settings.error()));
    if (!*settings) {
      store::log_timing(std::move(timer), "not configured", deps.log);
      return Json(nullptr);
    }
    // A keyring that can't be read shows as has_token false, not as an error.
    const bool has_token = deps.credentials.tokens().read().has_value();
    store::log_timing(std::move(timer), has_token ? "token" : "no token", deps.log);
    return Json{{"hub_url", (*settings)->hub_url}, {"has_token", has_token}};
  }

  // Tries the pair out before storing it: /health without a token shows that the address answers,
  // /sessions that the token is accepted there. If either fails, the saved pair stays as it was.
  CommandResult save_settings(const std::string& hub_url, const std::string& token) {
    auto open = deps.credentials.client_for(hub_url, "");
    if (auto health = exchange_for_status(open, hub::HubMethod::Get, "/health"); !health)
      return std::unexpected(error_text(shown(health.error())));
    auto signed_in = deps.credentials.client_for(hub_url, token);
    if (auto sessions = exchange_for_status(signed_in, hub::HubMethod::Get, "/sessions"); !sessions)
      return std::unexpected(error_text(shown(sessions.error())));
    if (auto saved = deps.credentials.save(hub_url, token); !saved)
      return std::unexpected(error_text(saved.error()));
    return Json(nullptr);
  }

  // Asks once whether the login is complete; repeating the poll is up to the caller. Only an
  // answer with state "ok" stores a token.
  CommandResult login_poll(const std::string& hub_url, const std::string& login_id) {
    auto client = deps.credentials.client_for(hub_url, "");
    Json body{{"login_id", login_id}, {"device", device_name(deps.env)}};
    // The poll's answer is an object to act on: an empty one is as unreadable as any other
    // body that isn't JSON.
    auto answer = hub::send_hub_request(client, "POST", "/auth/login/poll", body,
                                        hub::BlankAnswer::stream_error);
    if (!answer) return std::unexpected(error_text(shown(answer.error())));
    // An answer of another shape or state goes to the caller unchanged.
    if (!answer->is_object()) return *answer;
    auto state = answer->find("state");
    if (state == answer->end() || *state != "ok") return *answer;
    auto token = answer->find("token");
    if (token == answer->end() || !token->is_string())
      return std::unexpected(error_text("sign-in: no token in the answer"));
    if (auto saved = deps.credentials.save(hub_url, token->get<std::string>()); !saved)
      return std::unexpected(error_text(saved.error()));
    // The token is in the keyring by now; the caller gets the rest of the answer.
    answer->erase("token");
    if (deps.show_main_window) deps.show_main_window();
    return *answer;
  }

  // The Hub is told first, since that request needs the token deleted below. Without a saved
  // address or token that step is skipped and the local part still runs. The Hub address stays in
  // settings.json.
  CommandResult sign_out(bool everywhere) {
    if (auto client = deps.credentials.client_from_settings()) {
      auto out = exchange_for_status(*client, hub::HubMethod::Post, "/auth/logout",
                                     Json{{"everywhere", everywhere}});
      // A Hub that is gone or no longer knows the token can't keep the user signed in.
      if (!out && out.error().kind != store::ClientErrorKind::Unreachable &&
          out.error().kind != store::ClientErrorKind::Auth)
        return std::unexpected(error_text(shown(out.error())));
    }
    if (deps.forget_platform_session) deps.forget_platform_session();
    if (auto removed = deps.credentials.remove_token(); !removed)
      return std::unexpected(error_text(removed.error()));
    return Json(nullptr);
  }

  // Answers true when the new token was stored, and false when the Hub replied 409 or the saved
  // address changed meanwhile; other failures are errors.
  CommandResult refresh_token() {
    auto client = deps.credentials.client_from_settings();
    if (!client) return std::unexpected(error_text(client.error()));
    auto answer = hub::send_hub_request(*client, "POST", "/auth/refresh", std::nullopt);
    if (!answer) {
      const auto& e = answer.error();
      if (e.kind == store::ClientErrorKind::Rejected && e.status == 409) return Json(false);
      return std::unexpected(error_text(shown(e)));
    }
    // contains() is asked first because operator[] on a Json that isn't const would add a missing
    // key.
    const Json* token =
        answer->is_object() && answer->contains("token") ? &(*answer)["token"] : nullptr;
    if (!token || !token->is_string())
      return std::unexpected(error_text("refresh: no token in the answer"));
    // The new token belongs to the Hub that issued it; if the user moved to another Hub while
    // the request ran, it is dropped rather than paired with the new address.
    auto replaced = deps.credentials.replace_token(client->base(), token->get<std::string>());
    if (!replaced) return std::unexpected(error_text(replaced.error()));
    return Json(*replaced);
  }

  CommandResult hub_request(const std::string& method, const std::string& path,
                            std::optional<Json> body, const std::optional<std::string>& hub_url) {
    // The answer on this path carries a new token. Relayed, it would go to the caller while the
    // keyring kept the old one.
    if (is_token_rotation_path(path)) {
      return std::unexpected(hub::error_body_message(
          store::ClientError::refused(path + " is not relayed: refresh_token rotates the token")));
    }
    // Fills in the device name that login_poll() sends too; a body given by the caller is left
    // alone.
    if (path == "/auth/login/start" && !body) body = Json{{"device", device_name(deps.env)}};
    // The query and fragment are left out of the name that is logged.
    store::LaunchTimer timer{method + " " + std::string(path_part(path))};
    std::optional<hub::HubClient> client;
    if (hub_url) {
      // An address given by the caller gets no token; the stored one goes only to the saved Hub.
      client = deps.credentials.client_for(*hub_url, "");
    } else {
      auto saved = deps.credentials.client_from_settings();
      if (!saved) {
        store::log_timing(std::move(timer), "not configured", deps.log);
        return std::unexpected(hub::error_body_message(store::ClientError::message(saved.error())));
      }
      client = std::move(*saved);
    }
    auto answer = hub::send_hub_request(*client, method, path, body);
    store::log_timing(std::move(timer), answer ? "ok" : "error", deps.log);
    if (!answer) return std::unexpected(hub::error_body_message(answer.error()));
    return std::move(*answer);
  }
};

}  // namespace

// The first source that gives a name ends the search, even if that name is blank: a blank
// COMPUTERNAME leads to "this computer" without a look at HOSTNAME. An empty `host_name` means the
// system is asked.
std::string device_name(const store::EnvLookup& env,
                        const std::function<std::optional<std::string>()>& host_name) {
  std::optional<std::string> name = env("COMPUTERNAME");
  if (!name) name = env("HOSTNAME");
  if (!name) name = host_name ? host_name() : system_host_name();
  std::string kept = name ? trimmed_and_cut(*name) : std::string();
  return kept.empty() ? std::string(kThisComputer) : kept;
}

// Brings the path to one spelling before comparing. In "//auth/%72efresh/?x=1" the query is
// dropped, the second slash is skipped, %72 becomes 7 * 16 + 2 = 114, the letter r, and the final
// slash is removed, which leaves "/auth/refresh".
bool is_token_rotation_path(std::string_view path) {
  std::string_view part = path_part(path);
  std::string decoded;
  for (std::size_t i = 0; i < part.size(); ++i) {
    // Both digits must lie inside the text; a "%" too near the end is kept as it is.
    if (part[i] == '%' && i + 2 < part.size()) {
      int hi = hex_value(part[i + 1]), lo = hex_value(part[i + 2]);
      // Other escapes stay encoded, because decoding them could change the path's meaning: %2F is
      // not a separator.
      if (hi >= 0 && lo >= 0 && is_unreserved(static_cast<char>(hi * 16 + lo))) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
        continue;
      }
    }
    if (part[i] == '/' && !decoded.empty() && decoded.back() == '/') continue;
    decoded.push_back(part[i]);
  }
  while (!decoded.empty() && decoded.back() == '/')
    decoded.pop_back();
  return decoded == "/auth/refresh";
}

void register_signin_commands(ipc::CommandTable& table, SigninDeps deps) {
  // Used only when the caller supplied no function of its own. The result of the removal is
  // dropped, so a failure there doesn't stop sign_out().
  if (!deps.forget_platform_session) {
    deps.forget_platform_session = [] {
      (void)os::secret_service_store()->remove(kCredentialService, "kob-session-cookies");
    };
  }
  // Each handler holds a share, so the Signin lives as long as any of them.
  auto signin = std::make_shared<Signin>(Signin{std::move(deps)});
  auto text_error = [](std::string e) -> CommandResult {
    return std::unexpected(Json(std::move(e)));
  };

  table.add("load_settings", CommandKind::async,
            [signin](const Args&) { return signin->load_settings(); });
  // Arguments are checked in order, and the first bad one is the answer; nothing is sent to the
  // Hub before all have passed.
  table.add("save_settings", CommandKind::async, [signin, text_error](const Args& a) {
    auto hub_url = a.get<std::string>("hubUrl");
    if (!hub_url) return text_error(hub_url.error());
    auto token = a.get<std::string>("token");
    if (!token) return text_error(token.error());
    return signin->save_settings(*hub_url, *token);
  });
  table.add("login_poll", CommandKind::async, [signin, text_error](const Args& a) {
    auto hub_url = a.get<std::string>("hubUrl");
    if (!hub_url) return text_error(hub_url.error());
    auto login_id = a.get<std::string>("loginId");
    if (!login_id) return text_error(login_id.error());
    return signin->login_poll(*hub_url, *login_id);
  });
  table.add("sign_out", CommandKind::async, [signin, text_error](const Args& a) {
    auto everywhere = a.get<bool>("everywhere");
    if (!everywhere) return text_error(everywhere.error());
    return signin->sign_out(*everywhere);
  });
  table.add("refresh_token", CommandKind::async,
            [signin](const Args&) { return signin->refresh_token(); });
  table.add("hub_request", CommandKind::async, [signin](const Args& a) -> CommandResult {
    // Even a malformed call answers with the relay's error object.
    auto fail = [](std::string text) -> CommandResult {
      return std::unexpected(hub::error_body_message(store::ClientError::message(std::move(text))));
    };
    auto method = a.get<std::string>("method");
    if (!method) return fail(method.error());
    auto path = a.get<std::string>("path");
    if (!path) return fail(path.error());
    // Two layers: the outer one fails for a malformed value, the inner one is empty when the
    // argument is absent.
    auto body = a.get_optional<Json>("body");
    if (!body) return fail(body.error());
    auto hub_url = a.get_optional<std::string>("hubUrl");
    if (!hub_url) return fail(hub_url.error());
    return signin->hub_request(*method, *path, std::move(*body), *hub_url);
  });
}

}  // namespace larkspur::signin
