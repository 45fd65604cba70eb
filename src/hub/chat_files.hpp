#pragma once
// Chat files on the Hub: sending one local file into a chat as a multipart upload with its
// progress, and reading back the bytes of a stored file.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/client.hpp"
#include "ipc/command_table.hpp"

namespace larkspur::hub {

// The largest file a chat takes (25 MiB); a file of exactly this size is sent.
inline constexpr std::uint64_t kMaxUploadBytes = 26'214'400;
// The upload body goes to the HTTP client in pieces of this size, one progress message each.
inline constexpr std::size_t kUploadPieceBytes = 65'536;

// Gives the Hub client of one call, or the error whose text the caller fails with.
using ClientSource = std::function<std::expected<HubClient, ClientError>()>;

// The name a file is uploaded under: the path's last component, "file" when it has none.
std::string upload_name(std::string_view path);

// Reads the file at `path` (exactly as given), refuses one over 25 MiB, and posts it to
// "/files" with the chat's id. After each piece the HTTP client takes, `progress` (may be null)
// gets {"sent", "total"}; an empty file sends none. Gives the Hub's answer unchanged, or the
// failure's text: "{path}: {error}", "{path} is {size} MB; the limit is 25 MB.", the text of
// `client`'s failure, or a ClientError's display text.
std::expected<Json, std::string> upload_chat_file(const ClientSource& client,
                                                  std::string_view session_id,
                                                  const std::string& path, ipc::Channel* progress);

// The bytes of a stored chat file. With `max_bytes`, reading stops one byte past it and fails
// too_large "the file is over {n} MB". Fails with the ClientError of the request.
std::expected<std::string, ClientError> fetch_file_content(
    const HubClient& client, std::string_view file_id,
    std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace larkspur::hub
