/*
 * Sends an archive to a session in chunks, trusting the Hub's reported offset over its own count
 * of bytes sent. upload_session_file opens the file, announces it, then loops: read a chunk at the
 * offset, send it, take the new offset from the answer. After a retryable failure it pauses and
 * asks for the status before sending again. An announcement answered with NotFound goes to
 * upload_whole, which sends one multipart body. Requests go through exchange, and answer_json
 * turns a bad status or an unreadable body into a ClientError.
 */
#include "hub/workspace_upload.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "hub/transport.hpp"
#include "os/fd.hpp"
#include "store/random.hpp"

namespace larkspur::hub {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Json keeps non-negative and signed integers as different types, so both are tried: 7 is accepted
// in either form, while -1, 7.0, "7" and a missing key give nullopt.
std::optional<std::uint64_t> whole_number(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The pointer leads into `value`, so callers copy the record out before their answer goes out of
// scope.
const Json* file_of(const Json& value) {
  if (!value.is_object()) return nullptr;
  auto it = value.find("file");
  return it == value.end() ? nullptr : &*it;
}

std::expected<Json, ClientError> parse_json(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // The Stream kind makes an unreadable answer to a chunk retryable, see is_retryable.
    return std::unexpected(ClientError::stream(e.what()));
  }
}

// Tells a passing trouble from a final refusal: a lost connection or a 503 is worth another try, a
// 403 is not, nor is a Rejected or Http error that carries no status.
bool is_retryable(const ClientError& e) {
  switch (e.kind) {
    case store::ClientErrorKind::Unreachable:
    case store::ClientErrorKind::Stream:
      return true;
    case store::ClientErrorKind::Rejected:
    case store::ClientErrorKind::Http:
      return e.status && *e.status >= 500;
    default:
      return false;
  }
}

struct Exchange {
  long status = 0;
  std::string body;
};

// One request; a response of any status is an Exchange, no answer at all is unreachable.
std::expected<Exchange, ClientError> exchange(const HubClient& client, HubMethod method,
                                              const std::string& path,
                                              std::optional<std::string> body,
                                              std::string content_type,
                                              std::vector<std::string> headers = {}) {
  auto url = build_hub_url(client.base(), path);
  if (!url) return std::unexpected(url.error());
  TransportRequest request;
  request.method = method;
  request.url = std::move(*url);
  request.body = std::move(body);
  request.content_type = std::move(content_type);
  request.headers = std::move(headers);
  auto result = perform_hub_exchange(client, request);
  if (!result) return std::unexpected(result.error());
  // A response that broke off is an error even if a status had arrived, so a partial body is never
  // taken for an answer.
  if (result->end == TransportEnd::failed)
    return std::unexpected(ClientError::stream(result->error));
  return Exchange{result->status, std::move(result->body)};
}

// The outcome of a request through the Hub's status rules, then its body as JSON.
std::expected<Json, ClientError> answer_json(std::expected<Exchange, ClientError> got,
                                             const std::string& url_for_errors) {
  if (!got) return std::unexpected(got.error());
  // The status is checked before the body is parsed, so an error page that is not JSON is still
  // reported by its status.
  if (auto error = check_hub_status(got->status, url_for_errors, got->body))
    return std::unexpected(*error);
  return parse_json(got->body);
}

// Makes a file name fit between the quotes of a header parameter: a"b becomes a\"b, and line
// breaks are dropped because they would end the header line.
std::string quoted_header_value(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out;
}

// The open archive and its size as measured once at opening. Reads use pread with an explicit
// offset, so there is no file position to restore when a chunk is read again.
class ArchiveFile {
 public:
  static std::expected<ArchiveFile, ClientError> open(const std::filesystem::path& path,
                                                      std::string_view name) {
    ArchiveFile f;
    f.name_ = name;
    int fd = os::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(f.error(errno));
    f.fd_ = os::UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(f.error(errno));
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return f;
  }

  std::uint64_t size() const { return size_; }

  // Exactly `count` bytes from `offset`.
  std::expected<std::string, ClientError> read(std::uint64_t offset, std::uint64_t count) const {
    std::string out(count, '\0');
    std::size_t done = 0;
    // pread may give less than asked, so each round continues after the bytes already read.
    while (done < count) {
      ssize_t n = os::retry_eintr([&] {
        return ::pread(fd_.get(), out.data() + done, count - done,
                       static_cast<off_t>(offset + done));
      });
      if (n < 0) return std::unexpected(error(errno));
      // End of file before `count` bytes: callers cut their ranges from the size taken at opening,
      // so the file has shrunk since.
      if (n == 0)
        return std::unexpected(ClientError::stream(fmt::format("{}: the file got shorter", name_)));
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

  // Everything from the start, but at most `limit` bytes.
  std::expected<std::string, ClientError> read_up_to(std::uint64_t limit) const {
    std::string out;
    char buffer[65536];
    while (out.size() < limit) {
      // The last read is trimmed so that `out` never passes the limit: with 26,214,401 bytes
      // allowed, 400 full buffers are followed by a read of one byte.
      std::size_t want = std::min<std::uint64_t>(sizeof buffer, limit - out.size());
      ssize_t n = os::retry_eintr(
          [&] { return ::pread(fd_.get(), buffer, want, static_cast<off_t>(out.size())); });
      if (n < 0) return std::unexpected(error(errno));
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  ClientError error(int err) const {
    return ClientError::stream(fmt::format("{}: {}", name_, os::errno_text(err)));
  }

 private:
  os::UniqueFd fd_;
  std::string name_;
  std::uint64_t size_ = 0;
};

std::expected<Json, ClientError> upload_whole(const HubClient& client, const std::string& path,
                                              std::string_view name, const ArchiveFile& file) {
  if (file.size() > kWholeUploadCap)
    return std::unexpected(ClientError::too_large(
        fmt::format("{} is over 25 MB, the most this Larkspur server takes", name)));
  // One byte more than the cap is asked for, so a file that has grown past it shows as too large
  // instead of being cut off at the cap unnoticed.
  auto bytes = file.read_up_to(kWholeUploadCap + 1);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kWholeUploadCap)  // it grew since it was measured
    return std::unexpected(
        ClientError::too_large(fmt::format("{} is over the Hub's 25 MB limit", name)));
  std::string boundary = "----larkspur-" + store::random_hex(8);
  std::string body = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\nContent-Type: "
      "application/zip\r\n\r\n",
      boundary, quoted_header_value(name));
  body += *bytes;
  // The line break before the closing boundary belongs to the boundary, not to the archive's
  // bytes.
  body += fmt::format("\r\n--{}--\r\n", boundary);
  // This URL only names the request in error texts; exchange builds its own and reports a failure
  // to do so.
  auto url = build_hub_url(client.base(), path);
  return answer_json(exchange(client, HubMethod::Post, path, std::move(body),
                              "multipart/form-data; boundary=" + boundary),
                     url ? *url : path);
}

}  // namespace

// For example, offset 1,572,864 of size 10,485,761 reads "uploaded 1 of 11 MB"; rounding the total
// up keeps a tiny file from showing a total of 0.
std::string upload_progress_line(std::uint64_t offset, std::uint64_t size) {
  return fmt::format("uploaded {} of {} MB\n", offset / kMiB, (size + kMiB - 1) / kMiB);
}

std::expected<Json, ClientError> upload_session_file(
    const HubClient& client, std::string_view session_id, std::string_view name,
    const std::filesystem::path& path, std::string_view purpose, const UploadProgress& progress,
    const UploadOptions& options) {
  auto file = ArchiveFile::open(path, name);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t size = file->size();
  auto collection = hub_path("/sessions/{}/workspace-zips/uploads", {session_id});
  if (!collection) return std::unexpected(collection.error());
  auto collection_url = build_hub_url(client.base(), *collection);
  if (!collection_url) return std::unexpected(collection_url.error());

  Json create = {{"name", std::string(name)}, {"size", size}, {"purpose", std::string(purpose)}};
  auto created =
      answer_json(exchange(client, HubMethod::Post, *collection, create.dump(), "application/json"),
                  *collection_url);
  if (!created) {
    // Only NotFound leads to the single request; any other error ends the upload here, without a
    // retry.
    if (created.error().kind != store::ClientErrorKind::NotFound)
      return std::unexpected(created.error());
    auto whole = hub_path("/sessions/{}/workspace-zips", {session_id});
    if (!whole) return std::unexpected(whole.error());
    return upload_whole(client, *whole, name, *file);
  }
  // The object check must come first, since operator[] with a name throws on an array. On an
  // object it adds a missing key as null, which then fails is_string.
  if (!created->is_object() || !(*created)["upload_id"].is_string())
    return std::unexpected(ClientError::stream("no upload_id"));
  auto one = hub_path("/sessions/{}/workspace-zips/uploads/{}",
                      {session_id, (*created)["upload_id"].get_ref<const std::string&>()});
  if (!one) return std::unexpected(one.error());
  auto one_url = build_hub_url(client.base(), *one);
  if (!one_url) return std::unexpected(one_url.error());

  std::uint64_t chunk = whole_number(*created, "chunk").value_or(0);
  // A zero chunk would send empty bodies and never move the offset, so it counts as not given.
  if (chunk == 0) chunk = kDefaultUploadChunk;
  if (chunk > kMaxUploadChunk) chunk = kMaxUploadChunk;  // a Hub can't make us hold more
  // The Hub may already hold part of the archive; sending then starts from there.
  std::uint64_t offset = whole_number(*created, "offset").value_or(0);
  auto report = [&] {
    if (progress) progress(upload_progress_line(offset, size));
  };
  auto status_query = [&] {
    return answer_json(exchange(client, HubMethod::Get, *one, std::nullopt, ""), *one_url);
  };
  auto pause = [&](int retry) {
    auto d = options.retry_base * (1 << retry);
    if (options.sleep)
      options.sleep(d);
    else
      std::this_thread::sleep_for(d);
  };

  int retries = 0;
  // An answer only counts as progress when it moves the offset forward: a Hub that keeps
  // answering with the same (or an earlier) offset uses up the retries instead of looping for
  // ever.
  auto realign = [&](std::uint64_t to) {
    // From offset 8,388,608 an answer of 16,777,216 clears the retries. An answer of 0 does not,
    // but the offset still follows it, so the next chunk starts where the Hub stands.
    bool moved = to > offset;
    offset = to;
    if (moved) retries = 0;
    return moved;
  };
  // The inner loop sends until the offset reaches the size. An empty file, or one the Hub already
  // has whole, skips it and goes straight to the status query below.
  for (;;) {
    while (offset < size) {
      std::optional<ClientError> failure;
      // The last chunk is what remains: 20,000,000 bytes in chunks of 8,388,608 end with one of
      // 3,222,784.
      auto bytes = file->read(offset, std::min(size - offset, chunk));
      if (!bytes) return std::unexpected(bytes.error());
      auto sent =
          exchange(client, HubMethod::Patch, *one, std::move(*bytes),
                   "application/offset+octet-stream", {fmt::format("Upload-Offset: {}", offset)});
      // A 409 is taken before the status rules see it, because its body may say which offset the
      // Hub expects.
      if (sent && sent->status == 409) {
        // An unreadable body becomes an empty object, which has no offset and so ends in the
        // branch for a plain rejection.
        Json body = parse_json(sent->body).value_or(Json::object());
        if (auto at = whole_number(body, "offset")) {
          bool moved = realign(*at);
          report();
          if (moved) continue;
          failure = ClientError::rejected(409, "");
        } else {
          std::string detail =
              body.is_object() && body.contains("detail") && body["detail"].is_string()
                  ? body["detail"].get<std::string>()
                  : "";
          failure = ClientError::rejected(409, detail);
        }
      } else {
        auto answer = answer_json(std::move(sent), *one_url);
        // A final refusal ends the upload at once; a retryable error is kept in `failure` for the
        // retry step below.
        if (!answer && !is_retryable(answer.error())) return std::unexpected(answer.error());
        if (answer) {
          if (const Json* stored = file_of(*answer)) {
            // The record means the Hub has everything, so the last progress line shows the full
            // size.
            offset = size;
            report();
            return *stored;
          }
          auto at = whole_number(*answer, "offset");
          if (!at) return std::unexpected(ClientError::stream("no offset"));
          bool moved = realign(*at);
          report();
          if (moved) continue;
          failure = ClientError::stream("the upload did not move on");
        } else {
          failure = answer.error();
        }
      }
      // Each path that gets here has set `failure`. With max_retries at 5, the sixth failure
      // without progress between is returned.
      if (++retries > options.max_retries) return std::unexpected(*failure);
      pause(retries);
      // The failed request may still have stored its bytes, or even completed the file, so the Hub
      // is asked before anything is sent again. If the query fails too, the same offset is tried
      // once more.
      if (auto where = status_query()) {
        if (const Json* stored = file_of(*where)) return *stored;
        if (auto at = whole_number(*where, "offset")) realign(*at);
      }
      report();
    }
    auto final_answer = status_query();
    if (!final_answer) return std::unexpected(final_answer.error());
    if (const Json* stored = file_of(*final_answer)) return *stored;
    std::uint64_t at = whole_number(*final_answer, "offset").value_or(0);
    // With all bytes there and no record, sending more could not help, so this is an error.
    if (at >= size)
      return std::unexpected(ClientError::stream(
          fmt::format("{}: the server has it whole but made no file of it", name)));
    // Back below the size: the Hub lost part of it. That is no progress either.
    offset = at;
    if (++retries > options.max_retries)
      return std::unexpected(ClientError::stream(
          fmt::format("{}: the server has it whole but made no file of it", name)));
  }
}

}  // namespace larkspur::hub
