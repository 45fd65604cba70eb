#pragma once
// The one reader of small text files: settings, registries, instructions, SKILL.md.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/utf8.hpp"

namespace larkspur::store {

// The largest text file the program reads, and what read_file_capped reads at most (one byte
// more, so a file at the limit can be told from one past it).
inline constexpr std::size_t kTextFileLimit = 262'144;
inline constexpr std::size_t kReadCap = kTextFileLimit + 1;

enum class TextFileCode { too_large, not_utf8 };

struct TextFileError {
  TextFileCode code;
  std::string detail;  // left empty here; callers add the file's name

  // "too_large" or "not_utf8".
  std::string_view code_text() const;
};

// Reads at most kReadCap bytes from the start of the file. Fails with "{path}: {system error}".
std::expected<std::string, std::string> read_file_capped(const std::filesystem::path& path);

// Same read, failing with the errno value, for callers that branch on ENOENT.
std::expected<std::string, int> read_file_capped_errno(const std::filesystem::path& path);

// Same read of a file that must be a regular one: opened without following a link in its last
// component and without blocking, then judged by fstat on what was opened, so a FIFO or device
// swapped in after any earlier check never stalls the caller. Fails with the errno value (ELOOP
// for a link, ENOENT when missing), or 0 when it is not a regular file.
std::expected<std::string, int> read_regular_file_capped(const std::filesystem::path& path);

// The text of read_regular_file_capped's failure: "{path}: a link; Larkspur won't write through
// it", "{path}: not a regular file" or "{path}: {system error}".
std::string regular_file_error_text(const std::filesystem::path& path, int err);

// Refuses more than kTextFileLimit bytes and invalid UTF-8, drops a byte-order mark, and turns
// CR LF and lone CR into LF.
std::expected<std::string, TextFileError> decode_text_file(std::string_view bytes);

}  // namespace larkspur::store
