/*
 * Uploads a local file to the Hub as a multipart form and fetches a stored file's bytes. An upload
 * checks the file and reads it whole into memory before the exchange starts, then offers head,
 * file and tail as one body that the transport reads by offset. Progress is reported from inside
 * those reads, and the reply is parsed as JSON. Failures come back as values: display text from
 * the upload, a ClientError from the fetch.
 */
#include "hub/chat_files.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hub/transport.hpp"
#include "os/fd.hpp"
#include "store/json_text.hpp"
#include "store/random.hpp"

namespace larkspur::hub {
namespace {

namespace fs = std::filesystem;

std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

// A multipart boundary no file is likely to hold: 32 random hexadecimal digits.
std::string new_boundary() {
  return "larkspur-" + store::random_hex(16);
}

// A file name inside a quoted form-data parameter: quotes and line breaks escaped as browsers do.
std::string quoted_file_name(std::string_view name) {
  // A raw quote would end the parameter and a raw line break would end the header line. A name
  // such as a"b.txt is sent as a%22b.txt.
  std::string out;
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// The body of the upload: the form's head, the file in pieces, its tail. Progress is told once a
// piece has been handed over whole; a rewind or a repeated hop tells nothing twice.
class UploadBody {
 public:
  // The file is held by reference and must outlive this object; head and tail are owned.
  UploadBody(std::string head, const std::string& file, std::string tail, ipc::Channel* progress)
      : head_(std::move(head)), file_(file), tail_(std::move(tail)), progress_(progress) {}

  std::uint64_t size() const { return head_.size() + file_.size() + tail_.size(); }

  // One call copies from one part only, so a count below the room offered is normal and does not
  // mean the end. The offset must not exceed size(), because copy() subtracts it from the part's
  // length; at exactly size() the result is 0.
  std::size_t read(std::uint64_t offset, std::span<char> out) {
    if (offset < head_.size()) return copy(head_, offset, out.size(), out.data());
    offset -= head_.size();
    if (offset < file_.size()) {
      // The next piece border after the offset, or the end of the file if that is nearer. With
      // pieces of 100 bytes and a file of 250, offset 120 gives 200 and offset 210 gives 250.
      // Reads stop at this border, so the test for a finished piece can be an exact comparison.
      const std::uint64_t piece_end = std::min<std::uint64_t>(
          (offset / kUploadPieceBytes + 1) * kUploadPieceBytes, file_.size());
      const std::size_t n =
          copy(file_, offset,
               static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), piece_end - offset)),
               out.data());
      // told_ is the furthest border reported. After a rewind to 0 the earlier borders are not
      // above it and stay silent until new ground is reached. An empty file never gets here and
      // reports nothing.
      if (offset + n == piece_end && piece_end > told_) {
        told_ = piece_end;
        if (progress_) progress_->send(Json{{"sent", piece_end}, {"total", file_.size()}});
      }
      return n;
    }
    offset -= file_.size();
    return copy(tail_, offset, out.size(), out.data());
  }

 private:
  static std::size_t copy(std::string_view from, std::uint64_t offset, std::size_t max, char* to) {
    const std::size_t n =
        std::min<std::size_t>(max, from.size() - static_cast<std::size_t>(offset));
    std::memcpy(to, from.data() + offset, n);
    return n;
  }

  std::string head_;
  const std::string& file_;
  std::string tail_;
  ipc::Channel* progress_;
  std::uint64_t told_ = 0;
};

}  // namespace

// "/a/b.txt" gives "b.txt"; a path ending in "/" has no last part and gives "file".
std::string upload_name(std::string_view path) {
  const std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return "file";
  return name;
}

std::expected<Json, std::string> upload_chat_file(const ClientSource& client,
                                                  std::string_view session_id,
                                                  const std::string& path, ipc::Channel* progress) {
  const std::string name = upload_name(path);
  // Non-blocking and regular only, so a FIFO or a device never holds the upload up.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("{}: {}", path, os::errno_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(fmt::format("{}: {}", path, os::errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Judged by the reported size, so a file already too large is refused before a byte is read.
  if (size > kMaxUploadBytes)
    return std::unexpected(fmt::format("{} is {} MB; the limit is 25 MB.", path, megabytes(size)));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  // Reads to the end instead of trusting the size above, as the file can change in between. The
  // body's length is later taken from these bytes, so it matches what is sent.
  for (;;) {
    const ssize_t n = os::retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(fmt::format("{}: {}", path, os::errno_text(errno)));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxUploadBytes) break;  // it grew since: one byte past the cap is enough
  }
  fd.reset();

  auto hub = client();
  if (!hub) return std::unexpected(store::client_error_display(hub.error()));
  // Catches a file that grew past the limit during the read.
  if (bytes.size() > kMaxUploadBytes) {
    return std::unexpected(store::client_error_display(ClientError::too_large(
        fmt::format("{} is {} MB; the limit is 25 MB.", name, megabytes(bytes.size())))));
  }
  auto url = build_hub_url(hub->base(), "/files");
  if (!url) return std::unexpected(store::client_error_display(url.error()));

  const std::string boundary = new_boundary();
  // The head ends with the blank line that closes the file part's headers, so the file's bytes
  // follow at once. The line break that opens the tail belongs to the boundary, not to the file.
  std::string head = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"session_id\"\r\n\r\n{1}\r\n"
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{2}\"\r\n\r\n",
      boundary, session_id, quoted_file_name(name));
  UploadBody body(std::move(head), bytes, fmt::format("\r\n--{}--\r\n", boundary), progress);

  TransportRequest request;
  request.method = HubMethod::Post;
  request.url = std::move(*url);
  request.content_type = "multipart/form-data; boundary=" + boundary;
  // The callback borrows body, which borrows bytes, so both must stay alive until the exchange
  // returns.
  request.body_source = BodySource{body.size(), [&body](std::uint64_t offset, std::span<char> out) {
                                     return body.read(offset, out);
                                   }};
  auto result = perform_whole_exchange(*hub, request);
  if (!result) return std::unexpected(store::client_error_display(result.error()));
  // A reply that is not JSON becomes an error value here, so the parser's exception does not reach
  // the caller.
  try {
    return Json::parse(result->body);
  } catch (const Json::exception& e) {
    return std::unexpected(
        store::client_error_display(ClientError::stream(store::json_parser_message(e))));
  }
}

std::expected<std::string, ClientError> fetch_file_content(const HubClient& client,
                                                           std::string_view file_id,
                                                           std::optional<std::uint64_t> max_bytes) {
  auto path = hub_path("/files/{}/content", {file_id});
  if (!path) return std::unexpected(path.error());
  auto url = build_hub_url(client.base(), *path);
  if (!url) return std::unexpected(url.error());
  TransportRequest request;
  request.method = HubMethod::Get;
  request.url = std::move(*url);
  // Without a value, no limit is set here.
  request.max_body = max_bytes;
  auto result = perform_whole_exchange(client, request);
  if (!result) return std::unexpected(result.error());
  // Passing the limit arrives as a result, not as an error, so without this test its body would be
  // returned as the file. The message reads max_bytes, so this end relies on a limit having been
  // set; 2147483648 bytes read as 2048 MB.
  if (result->end == TransportEnd::too_large)
    return std::unexpected(
        ClientError::too_large(fmt::format("the file is over {} MB", *max_bytes / 1048576)));
  return std::move(result->body);
}

}  // namespace larkspur::hub
