/*
 * Saves one new file into the workspace folder, either streamed from a link or fetched whole from
 * the chat's files on the Hub. download_to_folder picks the way from the arguments. A link is
 * checked hop by hop, first its URL and then the addresses of its host, and its body goes to a
 * temporary file beside the destination, which gets its final name only after the size checks, the
 * sync and the undo note. A chat file must be in the session's list, is fetched under a byte cap
 * and then handed to save_file_task. Failures come back as a CallOutcome.
 */
#include "tools/downloads.hpp"

#include <arpa/inet.h>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "hub/chat_files.hpp"
#include "os/fd.hpp"
#include "store/archive_kind.hpp"
#include "store/size_text.hpp"
#include "store/utf8.hpp"
#include "tools/changes.hpp"
#include "tools/file_access.hpp"
#include "tools/workspace_paths.hpp"
#include "tools/writes.hpp"

namespace larkspur::tools {

namespace {

using Clock = std::chrono::steady_clock;

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  // Shifting a 32-bit value by 32 is undefined in C++, so a zero prefix gets its mask by hand.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
  return (a & mask) == net;
}

// Takes the address with its first octet in the top byte, as is_public_address builds it. A new
// refused range needs a row in the table and a larger array size.
bool is_public_v4(std::uint32_t a) {
  static constexpr std::array<std::pair<std::uint32_t, int>, 13> kRefused{{
      {0x00000000, 8},
      {0x0A000000, 8},
      {0x64400000, 10},
      {0x7F000000, 8},
      {0xA9FE0000, 16},
      {0xAC100000, 12},
      {0xC0000000, 24},
      {0xC0000200, 24},
      {0xC0586300, 24},
      {0xC0A80000, 16},
      {0xC6120000, 15},
      {0xC6336400, 24},
      {0xCB007100, 24},
  }};
  if ((a >> 24) >= 224) return false;  // multicast, reserved and broadcast
  for (const auto& [net, bits] : kRefused)
    if (in_v4(a, net, bits)) return false;
  return true;
}

// Tells a literal address from a host name, so that download_link looks up names only. A literal
// still goes through the public-address test.
bool is_ip_address(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// A missing key, a value that is not a string and arguments that are not an object all read as
// empty text, so callers need one test for all of them.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Looks at presence alone: a null or a number under the key counts too, unlike with text_arg.
bool has_key(const Json& args, const char* key) {
  return args.is_object() && args.contains(key);
}

// The name the file has at its destination, for the temporary file and the reported name.
std::string file_name_of(std::string_view path_text) {
  // "docs/a.txt" gives "a.txt"; a path without a slash is its own name, and one ending in a slash
  // gives an empty name.
  const auto slash = path_text.find_last_of('/');
  return store::lossy_utf8(slash == std::string_view::npos ? path_text
                                                           : path_text.substr(slash + 1));
}

// The field is left out, not set to empty text, when the name has no known archive ending.
Json with_archive(Json result, std::string_view name) {
  if (auto kind = archive_kind_by_name(name); !kind.empty()) result["archive"] = kind;
  return result;
}

// The temporary file of one link download, removed unless it was given its name.
struct TempDownload {
  // Borrowed: this struct never closes it. Below zero, or with an empty name, there is nothing to
  // remove.
  int dirfd = -1;
  std::string name;
  os::UniqueFd file;
  bool placed = false;
  ~TempDownload() {
    // Closes the file before its name goes. Every early return after the file is created passes
    // through here, so the failure paths need no cleanup of their own.
    file.reset();
    if (!placed && dirfd >= 0 && !name.empty()) ::unlinkat(dirfd, name.c_str(), 0);
  }
};

}  // namespace

bool is_public_address(std::string_view address) {
  const std::string text(address);
  unsigned char b[16];
  if (inet_pton(AF_INET, text.c_str(), b) == 1)
    return is_public_v4((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                        (std::uint32_t(b[2]) << 8) | b[3]);
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  const bool mapped = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  if (mapped)
    return is_public_v4((std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                        (std::uint32_t(b[14]) << 8) | b[15]);
  // Keeps first bytes 0x20 to 0x3F. Loopback ::1, unique local fc00::/7, link-local fe80::/10 and
  // multicast ff00::/8 fall outside, so they need no tests of their own.
  if ((b[0] & 0xE0) != 0x20) return false;  // outside 2000::/3
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // 2001::/32
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // 2001:db8::/32
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x02 && b[4] == 0 && b[5] == 0)
    return false;                                  // 2001:2::/48
  if (b[0] == 0x20 && b[1] == 0x02) return false;  // 2002::/16
  return true;
}

// Runs for the first link and again for each redirect target, so a redirect can't lead away from
// https or port 443. Only the link's form is judged here; the caller checks the addresses behind
// the returned host.
std::expected<std::string, CallOutcome> check_link_url(std::string_view url) {
  auto parts = hub::link_parts(url);
  if (!parts) return std::unexpected(CallOutcome::refused("not a link that can be downloaded"));
  if (parts->scheme != "https")
    return std::unexpected(CallOutcome::refused("only an https link is downloaded"));
  if (!parts->user.empty() || parts->has_password)
    return std::unexpected(
        CallOutcome::refused("a link with a user or a password in it is not downloaded"));
  // A link without a port passes, as does one that spells out 443.
  if (parts->port && *parts->port != 443)
    return std::unexpected(
        CallOutcome::refused("only a link on the standard https port (443) is downloaded"));
  if (parts->host.empty()) return std::unexpected(CallOutcome::refused("the link has no host"));
  return parts->host;
}

// The fallback is read from a default DownloadLimits, so changing that member changes this too.
std::uint64_t max_download_bytes() {
  return store::env_u64_or("LARKSPUR_MAX_DOWNLOAD", DownloadLimits{}.max_link_bytes);
}

// Adding half a MiB before the shift rounds to the nearest: 1,572,864 + 524,288 = 2,097,152, which
// shifts to 2 MB, while 524,287 bytes gives 0 MB. Counts whose sum would wrap take a fixed result
// instead.
std::string megabytes(std::uint64_t bytes) {
  const std::uint64_t mb =
      bytes > UINT64_MAX - 524288 ? (UINT64_MAX >> 20) : (bytes + 524288) >> 20;
  return fmt::format("{} MB", mb);
}

std::string archive_kind_by_name(std::string_view name) {
  auto match = store::archive_kind_by_suffix(name);
  return match ? std::string(store::archive_kind_name(match->kind)) : std::string();
}

// `now` is in seconds since the epoch, on the same scale as expires_at. The steps run from cheap
// to costly: arguments, destination, temporary file, hops, placing. A return before the placing
// leaves no temporary file, as its guard removes it.
CallOutcome download_link(const fs::path& folder_in, const Json& args,
                          const std::optional<fs::path>& change_folder, std::uint64_t now,
                          const LinkNetwork& network, const DownloadProgress& progress,
                          DownloadLimits limits) {
  auto folder = check_folder_available(folder_in);
  if (!folder) return folder.error();

  // The ticket, its link and its time, before the destination is looked at.
  if (text_arg(args, "ticket").empty())
    return CallOutcome::refused(
        "a link is downloaded only with the Larkspur server's ticket for it");
  const std::string url_text = text_arg(args, "url");
  if (url_text.empty()) return CallOutcome::refused("the ticket came without its link");
  {
    const Json* expires = args.contains("expires_at") ? &args["expires_at"] : nullptr;
    // Accepts an unsigned number or a signed one that isn't negative; a missing, negative,
    // fractional or text time is treated as expired.
    const bool whole =
        expires && (expires->is_number_unsigned() ||
                    (expires->is_number_integer() && expires->get<std::int64_t>() >= 0));
    // The comparison is strict: with expires_at 1000 the call passes at now 1000 and is refused at
    // 1001.
    if (!whole || expires->get<std::uint64_t>() < now)
      return CallOutcome::refused(
          "the download's ticket expired: read the file with the app again");
  }

  const std::string path_text = text_arg(args, "path");
  auto target = check_write_path(*folder, path_text);
  if (!target) return target.error();
  const std::string& display = target->display;
  std::error_code ec;
  auto taken = [&] {
    std::error_code e;
    // Doesn't follow links, so a dangling link at the destination counts as taken too.
    auto st = fs::symlink_status(target->full, e);
    return !e && st.type() != fs::file_type::not_found;
  };
  if (taken()) return CallOutcome::refused(display + " exists: pick another path");
  // The name given in the arguments wins over the one in the path, and the archive kind follows
  // it: path "a.bin" with name "report.zip" is reported as a zip.
  std::string reported = text_arg(args, "name");
  if (reported.empty()) reported = file_name_of(path_text);
  if (!target->full.has_parent_path())
    return CallOutcome::failed(display + ": no folder around it");
  auto parent = open_parent_nofollow(target->full, true);
  if (!parent)
    return CallOutcome::failed(fmt::format("{}: {}", display, os::errno_text(parent.error())));

  // Declared after parent, so it is destroyed first, while the directory descriptor it needs for
  // the unlink is still open.
  TempDownload temp;
  temp.dirfd = parent->fd.get();
  const std::string dest_name = file_name_of(path_text);
  // ".{name}.larkspur-download-{pid}-{ns}": a name another download never takes.
  const TempNamer namer = [&](std::string_view) -> std::string {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return fmt::format(".{}.larkspur-download-{}-{}", dest_name, ::getpid(), ns);
  };
  // Created through the same directory descriptor that later places it, so the file stays within
  // one directory from start to end.
  auto file = create_temp_at(parent->fd.get(), parent->name, temp.name, namer);
  if (!file)
    return CallOutcome::failed(fmt::format("{}: {}", display, os::errno_text(file.error())));
  temp.file = std::move(*file);

  if (!hub::link_parts(url_text)) return CallOutcome::refused("not a link that can be downloaded");
  std::string url = url_text;
  std::optional<hub::LinkHead> head;
  std::uint64_t count = 0;
  bool over_limit = false;
  int write_error = 0;
  auto noted = Clock::now();
  // Hop 0 is the link itself and hops 1 to 3 are redirects, so at most four fetches run; a
  // redirect answered on hop 3 ends the download.
  for (int hop = 0;; ++hop) {
    auto host = check_link_url(url);
    if (!host) return host.error();
    std::vector<std::string> addresses;
    if (is_ip_address(*host)) {
      addresses.push_back(*host);
    } else {
      auto found = network.lookup(*host);
      if (!found) return CallOutcome::failed("couldn't find the link's server: " + found.error());
      addresses = std::move(*found);
      if (addresses.empty())
        return CallOutcome::failed("couldn't find the link's server: " + *host);
    }
    // One refused address refuses the host, even beside public ones. fetch gets this same list, so
    // what was checked is what it is told to connect to.
    for (const auto& a : addresses)
      if (!network.is_public(a))
        return CallOutcome::refused(
            *host +
            " is a private or reserved address: links are downloaded only from the internet");

    // Drops the previous hop's head, so a fetch that ends before a head arrives is reported as
    // failed and not read as the earlier redirect.
    head.reset();
    bool redirect = false;
    // A callback returns false to stop the fetch and leaves the reason in redirect, over_limit,
    // write_error or the head's status, all read after the call.
    const auto result = network.fetch(
        url, addresses,
        [&](const hub::LinkHead& h) {
          head = h;
          if (h.status >= 300 && h.status <= 399) {
            redirect = true;
            return false;  // the body of a redirect is not read
          }
          if (h.status < 200 || h.status > 299) return false;
          // An announced size over the limit stops the download before any body is written; a size
          // equal to the limit passes. Without an announced size, the chunk test below has to
          // catch it.
          if (h.length && *h.length > limits.max_link_bytes) {
            over_limit = true;
            return false;
          }
          noted = Clock::now();
          if (progress) progress(0, h.length);
          return true;
        },
        [&](std::string_view chunk) {
          // count never exceeds the limit, so the subtraction can't wrap, whereas a sum could.
          // With a limit of 100 and 90 bytes written, a chunk of 10 passes and one of 11 stops the
          // download with none of it written.
          if (chunk.size() > limits.max_link_bytes - count) {
            over_limit = true;
            return false;
          }
          count += chunk.size();
          if ((write_error = os::write_all(temp.file.get(), chunk.data(), chunk.size())))
            return false;
          // Chunks that come sooner than progress_every after the last report are counted but not
          // reported; the final count is sent after the loop.
          if (progress && Clock::now() - noted >= limits.progress_every) {
            noted = Clock::now();
            progress(count, head ? head->length : std::nullopt);
          }
          return true;
        });
    if (result.end == hub::LinkFetchEnd::head_timeout)
      return CallOutcome::failed("the link's server didn't answer in time");
    if (!head) return CallOutcome::failed("the download failed: " + result.error);
    if (redirect) {
      if (!head->location)
        return CallOutcome::failed(
            fmt::format("the link answered {} without saying where to", head->status));
      if (hop == kMaxRedirects)
        return CallOutcome::failed(
            fmt::format("the link redirects more than {} times", kMaxRedirects));
      // Resolved against the current URL, not the first one, so a relative location belongs to the
      // hop that sent it. The result is checked again at the top of the loop.
      auto next = hub::resolve_link(url, *head->location);
      if (!next) return CallOutcome::failed("the link redirects to something that isn't a link");
      url = std::move(*next);
      continue;
    }
    // The status and the reasons noted by the callbacks are read before result.end, so a stop they
    // asked for is reported by its cause and not as a broken connection.
    if (head->status < 200 || head->status > 299) {
      const bool expired = head->status == 401 || head->status == 403 || head->status == 410;
      return CallOutcome::failed(fmt::format(
          "the link answered {}{}", head->status,
          expired ? " (the app's link may have expired: read the file with the app again)" : ""));
    }
    if (over_limit)
      return CallOutcome::refused(
          fmt::format("the file is over {} (LARKSPUR_MAX_DOWNLOAD): not downloaded",
                      megabytes(limits.max_link_bytes)));
    if (write_error)
      return CallOutcome::failed("couldn't write the file: " + os::errno_text(write_error));
    if (result.end == hub::LinkFetchEnd::stalled)
      return CallOutcome::failed("the download stalled (30 s without a byte)");
    if (result.end != hub::LinkFetchEnd::complete)
      return CallOutcome::failed("the download broke off: " + result.error);
    break;
  }
  // Catches a fetch that ended as complete with fewer bytes than announced. Without an announced
  // length there is nothing to compare.
  if (head->length && count < *head->length)
    return CallOutcome::failed(fmt::format("the download broke off at {} of {}", megabytes(count),
                                           megabytes(*head->length)));
  // Files the program downloads are run by no one and readable as the umask allows.
  if (::fchmod(temp.file.get(), saved_file_mode()) != 0 || ::fsync(temp.file.get()) != 0)
    return CallOutcome::failed("couldn't write the file: " + os::errno_text(errno));
  if (progress) progress(count, head->length);
  // The content is synced by now. dirfd and name stay set, so the guard still removes the file if
  // a step below fails.
  temp.file.reset();

  // Looks again, because the download may have taken long enough for something else to take the
  // path.
  if (taken())
    return CallOutcome::refused(display + " appeared while it downloaded: pick another path");
  // The undo note comes before the file appears: if it can't be kept, nothing is saved. Its
  // counterpart runs only once the file is in place.
  if (change_folder) {
    if (auto kept = note_before_change(*change_folder, display, target->full); !kept)
      return CallOutcome::failed(
          display + ": couldn't keep it for undo, so it wasn't saved: " + kept.error());
  }
  // The result is inverted: a value is the failure to return, and empty means the file was placed.
  if (auto placed = place_new_file_at(parent->fd.get(), temp.name, parent->name, display))
    return *placed;
  // From here on the guard must not unlink anything.
  temp.placed = true;
  if (change_folder) note_after_change(*change_folder, display, target->full);
  return CallOutcome::ok(with_archive(Json{{"bytes", count},
                                           {"created", true},
                                           {"name", reported},
                                           {"path", display},
                                           {"source", "link"}},
                                      reported));
}

CallOutcome save_chat_file(const fs::path& folder_in, const Json& args,
                           const std::optional<fs::path>& change_folder,
                           const std::string& session_id, const HubClientSource& hub_source) {
  const std::string file_id = text_arg(args, "file_id");
  const std::string path_text = text_arg(args, "path");
  auto folder = check_folder_available(folder_in);
  if (!folder) return folder.error();
  // An empty source counts as a Hub that isn't configured, and is never called.
  auto client =
      hub_source ? hub_source() : std::unexpected(std::string("settings: not configured"));
  if (!client) return CallOutcome::failed(client.error());

  auto files_path = hub::hub_path("/sessions/{}/files", {session_id});
  auto listed = files_path ? hub::send_hub_request(*client, "GET", *files_path, std::nullopt)
                           : std::unexpected(files_path.error());
  if (!listed)
    return CallOutcome::failed("the chat's files: " + store::client_error_display(listed.error()));
  // Points into listed, which must stay alive and unchanged until the name and size have been
  // read.
  const Json* entry = nullptr;
  if (listed->is_array()) {
    for (const auto& e : *listed) {
      // The type is tested before the comparison, so malformed entries are passed over. An id that
      // isn't in this session's list is refused without fetching anything.
      if (e.is_object() && e.contains("file_id") && e["file_id"].is_string() &&
          e["file_id"] == file_id) {
        entry = &e;
        break;
      }
    }
  }
  if (!entry) return CallOutcome::refused("no file by that id in this chat");
  const std::string name = entry->contains("name") && (*entry)["name"].is_string()
                               ? (*entry)["name"].get<std::string>()
                               : "";
  const std::string over = name + " is over 25 MB";
  // Saves a fetch when the list already shows the size. An entry without a usable size goes on,
  // and the cap on the fetch decides. Exactly 26,214,400 bytes (25 MiB) is allowed.
  if (entry->contains("size") && (*entry)["size"].is_number_unsigned() &&
      (*entry)["size"].get<std::uint64_t>() > kMaxChatFileBytes)
    return CallOutcome::refused(over);

  // The read stops one byte past the cap.
  auto body = hub::fetch_file_content(*client, file_id, kMaxChatFileBytes);
  if (!body) {
    if (body.error().kind == store::ClientErrorKind::TooLarge) return CallOutcome::refused(over);
    return CallOutcome::failed(name + ": " + store::client_error_display(body.error()));
  }

  // Unlike a link download, the whole body is in memory here, bounded by the cap. A failed save
  // goes back as it is; only a success gets the fields below.
  auto saved = save_file_task(*folder, path_text, *body, change_folder);
  if (!saved.is_ok()) return saved;
  saved.value["name"] = name;
  saved.value["source"] = "session";
  saved.value = with_archive(std::move(saved.value), name);
  return saved;
}

// services.network must not be null, as the link branch dereferences it.
CallOutcome download_to_folder(const fs::path& folder, const Json& args,
                               const std::optional<fs::path>& change_folder,
                               const std::string& session_id, const OutputSink& output,
                               const DownloadServices& services) {
  // Presence decides, not content: a call with a url but no ticket is refused by download_link and
  // doesn't fall through to the chat files.
  if (has_key(args, "url") || has_key(args, "ticket")) {
    const auto now_signed = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // A clock set before the epoch gives a negative count, which would turn into a huge unsigned
    // time and make every ticket look expired.
    const std::uint64_t now = now_signed < 0 ? 0 : static_cast<std::uint64_t>(now_signed);
    DownloadLimits limits;
    limits.max_link_bytes = max_download_bytes();
    return download_link(
        folder, args, change_folder, now, *services.network,
        [&](std::uint64_t bytes, std::optional<std::uint64_t> total) {
          if (!output) return;
          // With 1,048,576 of 3,145,728 bytes the line is "downloaded 1 MB of 3 MB"; without a
          // known total it ends after the first figure.
          output("stdout",
                 total ? fmt::format("downloaded {} of {}\n", megabytes(bytes), megabytes(*total))
                       : fmt::format("downloaded {}\n", megabytes(bytes)));
        },
        limits);
  }
  return save_chat_file(folder, args, change_folder, session_id, services.hub);
}

}  // namespace larkspur::tools
