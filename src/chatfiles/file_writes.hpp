#pragma once
// How chat files reach the local disk. A file that may already exist is replaced through a
// temporary file beside it and a rename, so a failed write leaves the old file whole; a new file
// of the Larkspur folder is created exclusively, never through a link. A new file is 0644 less
// the umask; a replaced one keeps its mode without execute bits.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace larkspur::chatfiles {

namespace fs = std::filesystem;

// The name a text gets in the application cache: every "/", ":" and "\" becomes "_"; a result
// that is empty or only "." characters is "file".
std::string cache_file_name(std::string_view text);

// Writes `bytes` as the whole new content of `path`, in a folder that must exist. Fails with the
// operating system's error text.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes);

// Creates `name` in the existing folder `folder` (the folder itself no link) with `bytes`;
// nothing that exists there is replaced. A failure removes what it created and gives the
// operating system's error text.
std::expected<void, std::string> create_new_file(const fs::path& folder, const std::string& name,
                                                 std::string_view bytes);

}  // namespace larkspur::chatfiles
