#pragma once
// The front end's files, compressed into the program at build time, and how the app scheme serves
// them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace larkspur::context {

// One file of the front end's output folder: "/index.html", its Brotli stream and its size.
struct AssetRecord {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
  std::size_t plain_size;
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetRecord> records, std::vector<std::string> script_hashes);

  // The table compiled into this program.
  static const AssetTable& embedded();

  const AssetRecord* find(std::string_view key) const;
  std::size_t size() const { return index_.size(); }
  std::span<const AssetRecord> records() const { return records_; }
  // "'sha256-…'" of every script file, for script-src.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetRecord> records_;
  std::unordered_map<std::string_view, const AssetRecord*> index_;
  std::vector<std::string> script_hashes_;
};

// The plain bytes of a record; nullopt when the stream is corrupt or has another size.
std::optional<std::string> decompress(const AssetRecord& record);

// The content type for a key by its extension.
std::string_view content_type_for(std::string_view key);

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What the app scheme answers for a path: the file with its content type, the policy and
// "nosniff"; a missing key is a 404.
HttpResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace larkspur::context
