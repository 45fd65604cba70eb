#include "hub/client.hpp"

#include <memory>

#include <curl/curl.h>

#include "hub/curl_handles.hpp"
#include "hub/transport.hpp"
#include "store/json_text.hpp"
#include "store/utf8.hpp"

namespace larkspur::hub {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_dot_segment(std::string_view segment) {
  std::string s;
  s.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        ascii_lower(segment[i + 2]) == 'e') {
      s.push_back('.');
      i += 2;
    } else {
      s.push_back(ascii_lower(segment[i]));
    }
  }
  return s == "." || s == "..";
}

bool is_bad_code_point(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == '\\') return true;  // controls, space, NBSP
  switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Invalid UTF-8 counts as bad too: such a path can't be a URL of ours.
bool has_bad_character(std::string_view path) {
  for (std::size_t i = 0; i < path.size();) {
    auto cp = store::next_code_point(path, i);
    if (!cp || is_bad_code_point(*cp)) return true;
  }
  return false;
}

bool is_host_origin_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::string percent_encode_non_ascii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

ClientError not_a_hub_path(std::string_view path) {
  return ClientError::refused(std::string(path) + " is not a Hub path");
}

bool is_blank_body(std::string_view body) {
  return body.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

HubClient::HubClient(std::string_view base, std::string_view token, HubClientOptions options)
    : base_(strip_trailing_slashes(base)), token_(token), options_(options) {}

HubClient new_hub_client(std::string_view base, std::string_view token) {
  return HubClient(base, token);
}

std::expected<HubMethod, ClientError> parse_hub_method(std::string_view method) {
  if (method == "GET") return HubMethod::Get;
  if (method == "PUT") return HubMethod::Put;
  if (method == "POST") return HubMethod::Post;
  if (method == "PATCH") return HubMethod::Patch;
  if (method == "DELETE") return HubMethod::Delete;
  return std::unexpected(ClientError::refused("method " + std::string(method)));
}

std::string_view hub_method_name(HubMethod method) {
  switch (method) {
    case HubMethod::Get:
      return "GET";
    case HubMethod::Put:
      return "PUT";
    case HubMethod::Post:
      return "POST";
    case HubMethod::Patch:
      return "PATCH";
    case HubMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

std::expected<std::string, ClientError> build_hub_url(std::string_view base,
                                                      std::string_view path) {
  const std::string_view path_part = path.substr(0, path.find_first_of("?#"));
  bool dot_segment = false;
  for (std::size_t start = 0; start <= path_part.size();) {
    auto slash = path_part.find('/', start);
    if (slash == std::string_view::npos) slash = path_part.size();
    if (is_dot_segment(path_part.substr(start, slash - start))) dot_segment = true;
    start = slash + 1;
  }
  if (path_part.empty() || !path_part.starts_with('/') || path_part.starts_with("//") ||
      dot_segment || has_bad_character(path)) {
    return std::unexpected(not_a_hub_path(path));
  }

  const std::string base_text(base);
  CurlUrl base_url(curl_url());
  if (!base_url) return std::unexpected(ClientError::unreachable(base_text + ": out of memory"));
  if (auto rc =
          curl_url_set(base_url.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::unexpected(ClientError::unreachable(base_text + ": " + curl_url_strerror(rc)));
  }
  auto base_origin = url_origin(base_text);
  if (!base_origin || !is_host_origin_scheme(base_origin->scheme)) {
    return std::unexpected(not_a_hub_path(path));
  }

  const std::string joined = percent_encode_non_ascii(base_text + std::string(path));
  auto joined_origin = url_origin(joined);
  if (!joined_origin || *joined_origin != *base_origin) {
    return std::unexpected(not_a_hub_path(path));
  }
  return joined;
}

std::string encode_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a server that decodes percent-escapes before it routes could read `id` as something
// other than one plain segment: "." or "..", or a "/", "\" or NUL, once decoded.
bool names_another_path(std::string_view id) {
  std::string decoded;
  decoded.reserve(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '%' && i + 2 < id.size() && hex_digit(id[i + 1]) >= 0 &&
        hex_digit(id[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_digit(id[i + 1]) * 16 + hex_digit(id[i + 2])));
      i += 2;
    } else {
      decoded.push_back(id[i]);
    }
  }
  if (decoded == "." || decoded == "..") return true;
  for (char c : decoded)
    if (c == '/' || c == '\\' || c == '\0') return true;
  return false;
}

}  // namespace

std::expected<std::string, ClientError> hub_path(std::string_view pattern,
                                                 std::initializer_list<std::string_view> ids) {
  std::string encoded;
  std::string raw;
  bool refused = false;
  auto id = ids.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && id != ids.end()) {
      if (id->empty() || names_another_path(*id)) refused = true;
      encoded += encode_path_segment(*id);
      raw += *id;
      ++id;
      ++i;
    } else {
      encoded.push_back(pattern[i]);
      raw.push_back(pattern[i]);
    }
  }
  if (refused) return std::unexpected(not_a_hub_path(raw));
  return encoded;
}

std::optional<ClientError> check_hub_status(long status, std::string_view final_url,
                                            std::string_view body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  const auto code = static_cast<std::uint16_t>(status);
  switch (status) {
    case 409:
    case 413:
    case 415:
    case 422:
    case 502:
    case 503: {
      Json parsed = Json::parse(body, nullptr, false);
      if (parsed.is_object()) {
        if (auto it = parsed.find("detail"); it != parsed.end() && it->is_string()) {
          return ClientError::rejected(code, it->get<std::string>());
        }
      }
      return ClientError::rejected(code, "The Hub rejected the request.");
    }
    case 401:
      return ClientError::auth();
    case 404:
      return ClientError::not_found(std::string(final_url));
    default:
      return ClientError::http(code, store::lossy_utf8(body));  // error texts are always valid text
  }
}

std::expected<TransportResult, ClientError> perform_whole_exchange(
    const HubClient& client, const TransportRequest& request) {
  auto result = perform_hub_exchange(client, request);
  if (!result) return std::unexpected(result.error());
  // An error answer whose body broke off is judged as if it had none.
  const bool body_broke = result->end == TransportEnd::failed;
  if (auto error = check_hub_status(result->status, result->final_url,
                                    body_broke ? std::string_view() : result->body))
    return std::unexpected(*error);
  if (body_broke) return std::unexpected(ClientError::stream(result->error));
  return result;
}

std::expected<Json, ClientError> send_hub_request(const HubClient& client, std::string_view method,
                                                  std::string_view path,
                                                  const std::optional<Json>& body,
                                                  BlankAnswer blank) {
  auto parsed_method = parse_hub_method(method);
  if (!parsed_method) return std::unexpected(parsed_method.error());
  auto url = build_hub_url(client.base(), path);
  if (!url) return std::unexpected(url.error());

  TransportRequest request;
  request.method = *parsed_method;
  request.url = std::move(*url);
  if (body && !body->is_null()) {
    request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    request.content_type = "application/json";
  }
  auto result = perform_whole_exchange(client, request);
  if (!result) return std::unexpected(result.error());
  if (blank == BlankAnswer::null && is_blank_body(result->body)) return Json(nullptr);
  try {
    return Json::parse(result->body);
  } catch (const Json::exception& e) {
    return std::unexpected(ClientError::stream(store::json_parser_message(e)));
  }
}

Json error_body_message(const ClientError& error) {
  Json out = Json::object();
  out["message"] = store::client_error_display(error);
  if (auto status = error.reported_status()) {
    out["status"] = *status;
  } else {
    out["status"] = nullptr;
  }
  out["detail"] = nullptr;
  if (error.kind == ClientErrorKind::Rejected) {
    out["detail"] = error.text;
  } else if (error.kind == ClientErrorKind::Http) {
    Json parsed = Json::parse(error.text, nullptr, false);
    if (parsed.is_object()) {
      if (auto it = parsed.find("detail"); it != parsed.end() && it->is_string()) {
        out["detail"] = *it;
      }
    }
  }
  return out;
}

}  // namespace larkspur::hub
