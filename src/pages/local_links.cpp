/*
 * Turns a link from an answer into a checked path on disk. link_to_path works on text alone: it
 * strips a file: prefix and any query or fragment, decodes escapes and picks the starting folder.
 * resolve_local_link then asks the file system and applies the refusals to the canonical path, not
 * to the link as written. Callers that touch a file should use the latter, since link_to_path
 * accepts paths outside the folder.
 */
#include "pages/local_links.hpp"

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

#include "policy/unicode_text.hpp"
#include "store/ascii_text.hpp"
#include "store/path_text.hpp"
#include "store/utf8.hpp"

namespace larkspur::pages {
namespace {

// The file types an answer's link may open.
constexpr std::array<std::string_view, 13> kOpenableTypes = {
    "md", "htm", "pdf", "png", "jpg", "gif", "svg", "txt", "csv", "html", "jpeg", "webp", "json"};

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

using store::iequals_ascii;

}  // namespace

std::expected<std::string, std::string> percent_decode_link(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs three characters, so the "%" ending "100%" stays as it is; so does one
    // followed by other characters, as in "%zz".
    if (text[i] == '%' && text.size() - i >= 3) {
      const char a = text[i + 1], b = text[i + 2];
      std::optional<int> value;
      if (auto hi = hex_value(a), lo = hex_value(b); hi && lo) {
        value = *hi * 16 + *lo;
      } else if (a == '+' && hex_value(b)) {
        // A plus sign followed by one hex digit counts as that digit's value: "%+A" gives byte 10.
        value = *hex_value(b);
      }
      if (value) {
        out += static_cast<char>(*value);
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Checked on the finished text, because one character can span several escapes, as in "%C3%A9".
  // A NUL would end the path early in C calls such as stat.
  if (!store::is_valid_utf8(out) || out.find('\0') != std::string::npos)
    return std::unexpected(std::string("the link is not a valid path"));
  return out;
}

std::expected<fs::path, std::string> link_to_path(const fs::path& folder, std::string_view link,
                                                  const std::optional<fs::path>& home) {
  const std::string_view trimmed = policy::trim_unicode(link);
  std::string_view path_text = trimmed;
  bool file_url = false;
  if (trimmed.size() >= 7 && iequals_ascii(trimmed.substr(0, 7), "file://")) {
    file_url = true;
    const std::string_view rest = trimmed.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      return std::unexpected(fmt::format("{}: not a file's address", link));
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals_ascii(host, "localhost"))
      return std::unexpected(fmt::format("{}: a file on another computer", link));
    path_text = rest.substr(slash);
  }
  // Cut before decoding, so an escaped mark stays in the name: "a%23b.md#top" becomes "a%23b.md",
  // then "a#b.md".
  path_text = path_text.substr(0, path_text.find_first_of("?#"));
  auto decoded = percent_decode_link(path_text);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->empty()) return std::unexpected(fmt::format("{}: no file named", link));
  if (file_url || decoded->front() == '/') return fs::path(*decoded);
  if (*decoded == "~" || decoded->starts_with("~/")) {
    if (!home) return std::unexpected(std::string("no home folder"));
    std::string_view rest = std::string_view(*decoded).substr(1);
    // Without this, "~//x" would join home with the absolute "/x" and lose home.
    while (!rest.empty() && rest.front() == '/')
      rest.remove_prefix(1);
    return *home / fs::path(rest);
  }
  return folder / fs::path(*decoded);
}

std::expected<fs::path, std::string> resolve_local_link(const fs::path& folder,
                                                        std::string_view link,
                                                        const std::optional<fs::path>& home) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(fmt::format("the folder is not available: {}", ec.message()));
  auto named = link_to_path(root, link, home);
  if (!named) return std::unexpected(named.error());
  // canonical resolves ".." and symbolic links and requires the file to exist, so a missing file
  // already ends here.
  const fs::path file = fs::canonical(*named, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory)
      return std::unexpected(fmt::format("{}: no such file in the folder", link));
    return std::unexpected(fmt::format("{}: {}", link, ec.message()));
  }
  // Compared after links were resolved, so a link inside the folder that leads out is refused.
  if (!store::is_within(file, root))
    return std::unexpected(fmt::format("{}: outside the chat's folder", link));
  // Each component below the root is compared without regard to case, so "sub/.GIT/config" is
  // refused as well.
  for (const auto& part : file.lexically_relative(root))
    if (iequals_ascii(part.native(), ".git"))
      return std::unexpected(fmt::format("{}: git's own files are not opened", link));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("{}: not a file", link));
  // The type is that of the resolved file: a link named "a.txt" that points to "run.sh" counts as
  // "sh". The table is compared exactly, so its entries must be lower case.
  const std::string type = lower_extension(file.filename().native());
  bool openable = false;
  for (auto t : kOpenableTypes)
    openable = openable || t == type;
  if (!openable)
    return std::unexpected(fmt::format(
        "{}: Larkspur opens only pages, documents, images and text files from an answer", link));
  return file;
}

std::string lower_extension(std::string_view file_name) {
  // Only the part after the last dot counts: "a.tar.GZ" gives "gz". A name with no dot, or only a
  // leading one, gives an empty type, which matches no entry in the table.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return store::ascii_lower(file_name.substr(dot + 1));
}

bool is_page_link(const fs::path& path) {
  const std::string type = lower_extension(path.filename().native());
  return type == "htm" || type == "html";
}

}  // namespace larkspur::pages
