#pragma once
// The upload of a packed workspace to a chat session: announced, then sent in chunks whose
// offsets the Hub confirms, resumed from where the Hub says it stands after a failure. A Hub
// without resumable uploads gets the whole archive in one multipart request, up to 25 MiB.
// Memory holds at most one chunk.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "hub/client.hpp"

namespace larkspur::hub {

inline constexpr std::uint64_t kDefaultUploadChunk = 8'388'608;  // 8 MiB
inline constexpr std::uint64_t kMaxUploadChunk = 67'108'864;     // 64 MiB, whatever the Hub asks
inline constexpr std::uint64_t kWholeUploadCap = 26'214'400;     // 25 MiB

struct UploadOptions {
  int max_retries = 5;  // between two chunks that moved the offset forward
  // The pause before retry n (1-based) is retry_base * 2^n: 1, 2, 4, 8, 16 s.
  std::chrono::milliseconds retry_base{500};
  std::function<void(std::chrono::milliseconds)> sleep;  // none: the thread sleeps
};

// Receives each progress line ("uploaded {sent} of {total} MB\n").
using UploadProgress = std::function<void(std::string_view line)>;

// "uploaded {offset / MiB, rounded down} of {size / MiB, rounded up} MB\n".
std::string upload_progress_line(std::uint64_t offset, std::uint64_t size);

// Uploads the archive at `path` to the session under `name` with `purpose` ("preview" or
// "export"). Gives the Hub's record of the stored file.
std::expected<Json, ClientError> upload_session_file(
    const HubClient& client, std::string_view session_id, std::string_view name,
    const std::filesystem::path& path, std::string_view purpose, const UploadProgress& progress,
    const UploadOptions& options = {});

}  // namespace larkspur::hub
