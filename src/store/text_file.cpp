/*
 * Reads small files whole and turns their bytes into clean text. The readers open a path, let
 * read_capped fill a buffer and report failures as errno values or text. decode_text_file works on
 * bytes already read, so a caller reads first and decodes second.
 */
#include "store/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fd.hpp"

namespace larkspur::store {

std::string_view TextFileError::code_text() const {
  return code == TextFileCode::too_large ? "too_large" : "not_utf8";
}

std::expected<std::string, std::string> read_file_capped(const std::filesystem::path& path) {
  auto r = read_file_capped_errno(path);
  if (!r) return std::unexpected(path.string() + ": " + os::errno_text(r.error()));
  return std::move(*r);
}

namespace {

// read may return fewer bytes than asked, so the loop goes on until end of file or a full buffer.
// A file over the limit comes back as kReadCap bytes, one more than decode_text_file accepts, and
// is refused there.
std::expected<std::string, int> read_capped(int fd) {
  auto fail = [](int err) { return std::unexpected(err); };
  std::string out(kReadCap, '\0');
  std::size_t got = 0;
  while (got < kReadCap) {
    ssize_t n = os::retry_eintr([&] { return ::read(fd, out.data() + got, kReadCap - got); });
    if (n < 0) return fail(errno);  // EISDIR lands here for a folder
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::expected<std::string, int> read_file_capped_errno(const std::filesystem::path& path) {
  os::UniqueFd fd(os::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::unexpected(errno);
  return read_capped(fd.get());
}

std::expected<std::string, int> read_regular_file_capped(const std::filesystem::path& path) {
  os::UniqueFd fd(os::retry_eintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd) return std::unexpected(errno);
  // Judged on what was opened: whatever the path names by now is what is read, or refused.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  // 0 is no errno value, so it can stand for the wrong kind of file.
  if (!S_ISREG(st.st_mode)) return std::unexpected(0);
  return read_capped(fd.get());
}

std::string regular_file_error_text(const std::filesystem::path& path, int err) {
  if (err == ELOOP) return path.string() + ": a link; Larkspur won't write through it";
  if (err == 0) return path.string() + ": not a regular file";
  return path.string() + ": " + os::errno_text(err);
}

std::expected<std::string, TextFileError> decode_text_file(std::string_view bytes) {
  // The limit counts the raw bytes, byte-order mark and CRs included.
  if (bytes.size() > kTextFileLimit)
    return std::unexpected(TextFileError{TextFileCode::too_large, {}});
  if (!is_valid_utf8(bytes)) return std::unexpected(TextFileError{TextFileCode::not_utf8, {}});
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CR LF pair, so "a\r\n\rb" becomes "a\n\nb".
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace larkspur::store
