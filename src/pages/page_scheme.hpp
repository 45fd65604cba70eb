#pragma once
// The pages of the larkspur-page scheme: chat files held in memory as file pages, and workspace
// folders mounted under an id so that a page can load its styles, scripts and images through
// relative links. Nothing is written to disk; each table keeps its 8 newest entries.
//
// Every answer carries "nosniff" and "no-store"; pages (and SVG images) also the sandboxing
// policy, so a page runs as an opaque origin that reaches neither the program nor its own
// folder's other pages' storage. Anything not served is the one "no such page" answer.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspur::pages {

namespace fs = std::filesystem;

// Where the web view reaches the scheme.
inline constexpr std::string_view kPageOrigin = "larkspur-page://localhost";
inline constexpr std::size_t kMaxTableEntries = 8;
inline constexpr std::uint64_t kMaxMountFileBytes = 20'971'520;
inline constexpr std::string_view kSandboxPolicy =
    "sandbox allow-scripts allow-forms allow-popups allow-modals";

struct PageAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  // Sent after Content-Type, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool operator==(const PageAnswer&) const = default;
};

// 404, the one header Content-Type "text/plain", the body "no such page".
PageAnswer no_such_page();

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case digits).
std::string percent_encode_unreserved(std::string_view segment);

struct PageFile {
  fs::path path;  // canonical, inside the root
  std::string content_type;
};

// The file below the canonical `root` that a mount's request path names, and its type. nullopt
// for everything that is not served: an invalid escape, "..", a path out of the root (also
// through a link), ".git", a secret file, a folder, a file over 20 MiB, an unknown type.
std::optional<PageFile> resolve_page_file(const fs::path& root, std::string_view request_path);

// Where ids come from. Tests replace them; the defaults read the clock and /dev/urandom.
struct PageSources {
  // Nanoseconds since 1970, 0 for a clock before it.
  std::function<std::uint64_t()> now_ns;
  // 16 random bytes, nullopt when the source can't give them.
  std::function<std::optional<std::array<std::uint8_t, 16>>()> random16;
};

class PageTables {
 public:
  explicit PageTables(PageSources sources = {});

  // Mounts the bytes as a new file page and gives its address. Never fails.
  std::string page_mount_url(std::shared_ptr<const std::string> bytes);
  // Mounts the canonical folder `root` (or finds its mount, which becomes the newest) and gives
  // the address of the "/"-separated `relative` path in it. Never fails.
  std::string mount_page(const fs::path& root, std::string_view relative);

  // The answer to one request of the scheme; every refusal is no_such_page(). Reads the file
  // of a mount with no table lock held.
  PageAnswer serve_page_request(std::string_view method, std::string_view uri) const;

 private:
  struct FilePage {
    std::string id;
    std::shared_ptr<const std::string> bytes;
  };
  struct PageMount {
    std::string id;
    fs::path root;
  };

  std::uint64_t next_counter() { return counter_.fetch_add(1) + 1; }
  PageAnswer serve_file_page(std::string_view id) const;
  PageAnswer serve_mount(std::string_view rest) const;

  PageSources sources_;
  std::atomic<std::uint64_t> counter_{0};
  mutable std::mutex pages_m_;
  std::deque<FilePage> pages_;
  mutable std::mutex mounts_m_;
  std::deque<PageMount> mounts_;
};

// The program's one set of tables, shared by the page commands and the scheme.
PageTables& page_tables();

}  // namespace larkspur::pages
