/*
 * Hands out addresses for pages and answers requests for them from two bounded tables in memory.
 * Mounting adds or renews an entry and returns a URL that holds its id; a later request is split
 * back into that id, which finds either bytes kept in memory or a folder with a file path below
 * it. A folder request passes the path checks first and then a second check on the opened file.
 * Each table has its own mutex, which is released before a file is read or an answer is built.
 */
#include "pages/page_scheme.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fd.hpp"
#include "pages/local_links.hpp"
#include "policy/secret_files.hpp"
#include "store/content_type.hpp"
#include "store/path_text.hpp"
#include "store/random.hpp"
#include "tools/file_access.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::pages {
namespace {

constexpr std::string_view kNoSniff = "nosniff";
constexpr std::string_view kNoStore = "no-store";

// A clock set before 1970 gives a negative count, which would wrap to a huge value in the unsigned
// cast, so it becomes 0.
std::uint64_t clock_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// An empty result is no failure for mount_page, which then builds the id from the clock and the
// counter.
std::optional<std::array<std::uint8_t, 16>> urandom16() {
  std::array<std::uint8_t, 16> out{};
  if (!store::fill_random(out)) return std::nullopt;
  return out;
}

// The request path of a scheme URI without its query or fragment: what follows the authority.
std::string_view uri_path(std::string_view uri) {
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    uri.remove_prefix(scheme_end + 3);
    const std::size_t slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

// Tests each component, so a file deep inside a refused folder is refused too. The path must be
// relative to the root, or the names of folders above the root would count as well.
bool is_git_or_secret(const fs::path& below) {
  for (const auto& part : below) {
    if (tools::is_git_name(part.native()) || policy::is_secret_file_name(part.native()))
      return true;
  }
  return false;
}

PageAnswer ok_answer(std::string content_type, std::string body) {
  PageAnswer a;
  a.content_type = std::move(content_type);
  a.body = std::move(body);
  return a;
}

}  // namespace

PageAnswer no_such_page() {
  PageAnswer a;
  a.status = 404;
  a.reason = "Not Found";
  a.content_type = "text/plain";
  a.body = "no such page";
  return a;
}

// The bytes are read as unsigned so that both halves index the table from 0 to 15: "é" (C3 A9)
// becomes "%C3%A9". A slash is escaped too, so a path must be split at its slashes first.
std::string percent_encode_unreserved(std::string_view segment) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<PageFile> resolve_page_file(const fs::path& root, std::string_view request_path) {
  // Decoding comes before the checks, so ".." written as "%2e%2e" is seen as "..".
  auto decoded = percent_decode_link(request_path);
  if (!decoded) return std::nullopt;
  std::string_view rest = *decoded;
  // Joining a root with an absolute path would discard the root, so leading slashes have to go.
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  // Only a whole component equal to ".." is refused; "a..b" passes. For the last component end is
  // npos, and substr cuts the oversized length to what is left.
  for (std::size_t start = 0;;) {
    const std::size_t end = rest.find('/', start);
    if (rest.substr(start, end - start) == "..") return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  // Links must be resolved before the comparison with the root: a link inside the folder may point
  // out of it. A path that doesn't exist fails here as well.
  const fs::path file = fs::canonical(root / fs::path(rest), ec);
  if (ec || !store::is_within(file, root)) return std::nullopt;
  // Works on the resolved path, so a link with a harmless name that leads into ".git" is refused.
  if (is_git_or_secret(file.lexically_relative(root))) return std::nullopt;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxMountFileBytes) return std::nullopt;
  // The type follows the resolved file's extension, not that of a link leading to it.
  auto type = store::content_type_of_extension(lower_extension(file.filename().native()));
  if (!type) return std::nullopt;
  return PageFile{file, std::string(*type)};
}

// Calling an empty std::function throws, so missing sources are filled in once here and the other
// methods call them unchecked.
PageTables::PageTables(PageSources sources) : sources_(std::move(sources)) {
  if (!sources_.now_ns) sources_.now_ns = clock_ns;
  if (!sources_.random16) sources_.random16 = urandom16;
}

std::string PageTables::page_mount_url(std::shared_ptr<const std::string> bytes) {
  const std::uint64_t now = sources_.now_ns();
  // The counter keeps ids apart even when two clock readings are equal; the clock adds its low 48
  // bits. The first page at clock value 0x1234 gets "p1-1234".
  std::string id = fmt::format("p{}-{:x}", next_counter(), now & 0xFFFF'FFFF'FFFFull);
  {
    std::lock_guard lock(pages_m_);
    pages_.push_back({id, std::move(bytes)});
    // The ninth page pushes out the oldest one. A request that already holds the shared bytes can
    // still finish.
    while (pages_.size() > kMaxTableEntries)
      pages_.pop_front();
  }
  return fmt::format("{}/{}", kPageOrigin, id);
}

std::string PageTables::mount_page(const fs::path& root, std::string_view relative) {
  std::string id;
  {
    // One lock covers both the search and the insertion, so two callers mounting the same folder
    // at once get the same id.
    std::lock_guard lock(mounts_m_);
    auto same = std::find_if(mounts_.begin(), mounts_.end(), [&](const PageMount& m) {
      return std::equal(m.root.begin(), m.root.end(), root.begin(), root.end());
    });
    if (same != mounts_.end()) {
      // The entry is moved out before erase, which invalidates the iterator. It keeps its id, so
      // addresses given out earlier still work, and at the back of the queue it is the last to be
      // dropped.
      PageMount found = std::move(*same);
      mounts_.erase(same);
      id = found.id;
      mounts_.push_back(std::move(found));
    } else {
      auto bytes = sources_.random16();
      if (!bytes) {
        // The clock with a counter value in the upper half, little-endian.
        const std::uint64_t low = sources_.now_ns(), high = next_counter();
        std::array<std::uint8_t, 16> b{};
        for (int i = 0; i < 8; ++i) {
          b[i] = static_cast<std::uint8_t>(low >> (8 * i));
          b[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
        }
        bytes = b;
      }
      // Two digits for each byte, zero-padded, make an id of 32 characters.
      for (std::uint8_t v : *bytes)
        id += fmt::format("{:02x}", v);
      mounts_.push_back({id, root});
      while (mounts_.size() > kMaxTableEntries)
        mounts_.pop_front();
    }
  }
  std::string path;
  // Segments are encoded one by one so that the slashes stay separators: "css/a b.css" becomes
  // "css/a%20b.css". The path is not checked here; that happens when it is requested.
  for (std::size_t start = 0;;) {
    const std::size_t end = relative.find('/', start);
    path += percent_encode_unreserved(relative.substr(start, end - start));
    if (end == std::string_view::npos) break;
    path += '/';
    start = end + 1;
  }
  return fmt::format("{}/f/{}/{}", kPageOrigin, id, path);
}

PageAnswer PageTables::serve_page_request(std::string_view method, std::string_view uri) const {
  std::string_view rest = uri_path(uri);
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  if (method != "GET") return no_such_page();
  // File page ids start with "p", so none can be mistaken for the "f/" prefix of a mount.
  if (rest.size() >= 2 && rest.starts_with("f/")) return serve_mount(rest.substr(2));
  return serve_file_page(rest);
}

PageAnswer PageTables::serve_file_page(std::string_view id) const {
  std::shared_ptr<const std::string> bytes;
  {
    // Only the pointer is copied under the lock; the page text is copied into the answer after it
    // is released.
    std::lock_guard lock(pages_m_);
    for (const auto& p : pages_)
      if (p.id == id) bytes = p.bytes;
  }
  if (!bytes) return no_such_page();
  PageAnswer a = ok_answer("text/html; charset=utf-8", *bytes);
  a.headers = {{"Content-Security-Policy", std::string(kSandboxPolicy)},
               {"X-Content-Type-Options", std::string(kNoSniff)},
               {"Cache-Control", std::string(kNoStore)}};
  return a;
}

PageAnswer PageTables::serve_mount(std::string_view rest) const {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return no_such_page();
  const std::string_view id = rest.substr(0, slash);
  fs::path root;
  {
    // The root is copied out so that the mount may be dropped while its file is being read. A root
    // still empty afterwards means the id is unknown.
    std::lock_guard lock(mounts_m_);
    for (const auto& m : mounts_)
      if (m.id == id) root = m.root;
  }
  if (root.empty()) return no_such_page();
  auto file = resolve_page_file(root, rest.substr(slash + 1));
  if (!file) return no_such_page();
  // What is read is what was checked: the canonical path opened component by component without
  // following a link, non-blocking, and only as a regular file within the size limit.
  struct stat st {};
  auto fd = tools::open_regular_nofollow(file->path, st);
  if (!fd || static_cast<std::uint64_t>(st.st_size) > kMaxMountFileBytes) return no_such_page();
  std::string body;
  // Asking for one byte more than the limit tells a file of exactly the limit from one that has
  // grown past it since its size was taken.
  if (tools::read_fd_into(fd->get(), body, kMaxMountFileBytes + 1) != 0 ||
      body.size() > kMaxMountFileBytes)
    return no_such_page();
  // Compares prefixes, so a type followed by a charset still gets the policy.
  const bool sandboxed =
      file->content_type.starts_with("text/html") || file->content_type.starts_with("image/svg");
  PageAnswer a = ok_answer(file->content_type, std::move(body));
  a.headers = {{"X-Content-Type-Options", std::string(kNoSniff)},
               {"Cache-Control", std::string(kNoStore)}};
  if (sandboxed) a.headers.emplace_back("Content-Security-Policy", std::string(kSandboxPolicy));
  return a;
}

// Built on the first call; the language makes that initialization safe when several threads arrive
// together.
PageTables& page_tables() {
  static PageTables tables;
  return tables;
}

}  // namespace larkspur::pages
