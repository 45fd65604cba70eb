#pragma once
// Links that replies and pages carry to files of the chat's folder: a path, a relative link or
// a file: URL. Each becomes one existing file of the folder, or a short refusal that names the
// link exactly as it arrived. Nothing here changes anything on disk.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspur::pages {

namespace fs = std::filesystem;

// Percent-decodes a link: "%" and two hexadecimal digits (or "+" and one) give one byte; any
// other "%" stays. The result must be UTF-8 without NUL: else "the link is not a valid path".
std::expected<std::string, std::string> percent_decode_link(std::string_view text);

// The path a link names below the canonical folder `folder`, before any check of what is
// there. `home` is the user's home folder ("~" links); nullopt refuses them with "no home
// folder".
std::expected<fs::path, std::string> link_to_path(const fs::path& folder, std::string_view link,
                                                  const std::optional<fs::path>& home);

// The canonical path of the regular file of `folder` that `link` names, of one of the types an
// answer may open (pages, documents, images, text), never through a link out of the folder and
// never inside ".git". Fails with the refusal text.
std::expected<fs::path, std::string> resolve_local_link(const fs::path& folder,
                                                        std::string_view link,
                                                        const std::optional<fs::path>& home);

// Whether the path names a page: its extension, in ASCII lower case, is "htm" or "html".
bool is_page_link(const fs::path& path);

// The extension of a file name in ASCII lower case: the text after its last "." when that "."
// is not the name's first character; empty otherwise.
std::string lower_extension(std::string_view file_name);

}  // namespace larkspur::pages
