#pragma once
// fs.save: the agent's downloads into the workspace folder. A file of the chat comes from the Hub
// with the user's token; a link the Hub vouched for with a ticket comes from the link's own
// server, and only from public internet addresses: https on port 443 without a user or password,
// every address of its host checked, the connection pinned to the checked addresses, each of at
// most 3 redirects checked again, and size, head and stall limits. Either way the file is new: a
// download never replaces anything, leaves nothing behind when it fails, and is logged for undo.
//
// Threads: any thread but the main one (everything here blocks).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/client.hpp"
#include "hub/link_fetch.hpp"
#include "tools/call_outcome.hpp"
#include "tools/tool_runner.hpp"

namespace larkspur::tools {

namespace fs = std::filesystem;

// Whether a link may be fetched from this address (IPv4 or IPv6 text); false for private,
// loopback, link-local, shared, documentation, multicast and reserved ranges, and for an IPv4
// address hidden in an IPv6 form of those. Not an address at all: false.
bool is_public_address(std::string_view address);

// The host of a link that may be downloaded, or the refusal that says why not.
std::expected<std::string, CallOutcome> check_link_url(std::string_view url);

// How links reach the network; tests hand in their own.
struct LinkNetwork {
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)>
      lookup = hub::lookup_host;
  std::function<hub::LinkFetchResult(const std::string& url,
                                     const std::vector<std::string>& addresses,
                                     const std::function<bool(const hub::LinkHead&)>& on_head,
                                     const std::function<bool(std::string_view)>& on_chunk)>
      fetch =
          [](const std::string& url, const std::vector<std::string>& addresses, const auto& on_head,
             const auto& on_chunk) { return hub::fetch_link(url, addresses, on_head, on_chunk); };
  std::function<bool(std::string_view address)> is_public = is_public_address;
};

struct DownloadLimits {
  std::uint64_t max_link_bytes = 2'147'483'648;  // LARKSPUR_MAX_DOWNLOAD
  std::chrono::milliseconds progress_every{500};
};

inline constexpr std::uint64_t kMaxChatFileBytes = 26'214'400;
inline constexpr int kMaxRedirects = 3;

// LARKSPUR_MAX_DOWNLOAD read as a size text ("500M", "2G", a number of bytes); unset, 0 or
// unreadable: 2 GiB.
std::uint64_t max_download_bytes();

// "{} MB": the byte count to the nearest MiB, halves rounded up.
std::string megabytes(std::uint64_t bytes);

// The kind of archive a name ends with ("tar.gz", "zip", ...), ASCII case ignored; empty: none.
std::string archive_kind_by_name(std::string_view name);

// Progress of a link download: (bytes so far, the total when known).
using DownloadProgress =
    std::function<void(std::uint64_t bytes, std::optional<std::uint64_t> total)>;

CallOutcome download_link(const fs::path& folder, const Json& args,
                          const std::optional<fs::path>& change_folder, std::uint64_t now,
                          const LinkNetwork& network, const DownloadProgress& progress,
                          DownloadLimits limits = {});

// The Hub client of the saved Hub and token, or the text that says why there is none.
using HubClientSource = std::function<std::expected<hub::HubClient, std::string>()>;

CallOutcome save_chat_file(const fs::path& folder, const Json& args,
                           const std::optional<fs::path>& change_folder,
                           const std::string& session_id, const HubClientSource& hub);

struct DownloadServices {
  HubClientSource hub;
  std::shared_ptr<const LinkNetwork> network = std::make_shared<LinkNetwork>();
};

// fs.save: a link download when the arguments hold `url` or `ticket`, else a chat file. Progress
// goes to `output` as "downloaded {} of {}\n" lines on "stdout".
CallOutcome download_to_folder(const fs::path& folder, const Json& args,
                               const std::optional<fs::path>& change_folder,
                               const std::string& session_id, const OutputSink& output,
                               const DownloadServices& services);

}  // namespace larkspur::tools
