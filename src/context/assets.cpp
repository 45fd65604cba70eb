/*
 * Finds compressed front-end files by path and turns them into HTTP responses. The table copies no
 * file: it keeps pointers into the record array, and each request decompresses its file anew.
 * Serving a path joins the lookup, the decompression, the content type and the policy header.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include "context/config.hpp"
#include "store/content_type.hpp"

namespace larkspur::context {

namespace generated {
// Written by the asset embedder from the front end's build.
extern const AssetRecord records[];
extern const std::size_t record_count;
extern const std::string_view script_hashes[];
extern const std::size_t script_hash_count;
}  // namespace generated

// The index points into the caller's array, which must outlive the table. If a key occurs twice,
// emplace keeps the first record.
AssetTable::AssetTable(std::span<const AssetRecord> records, std::vector<std::string> script_hashes)
    : records_(records), script_hashes_(std::move(script_hashes)) {
  index_.reserve(records.size());
  for (const auto& r : records_)
    index_.emplace(r.key, &r);
}

const AssetTable& AssetTable::embedded() {
  static const AssetTable table(
      std::span(generated::records, generated::record_count),
      std::vector<std::string>(generated::script_hashes,
                               generated::script_hashes + generated::script_hash_count));
  return table;
}

const AssetRecord* AssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

std::optional<std::string> decompress(const AssetRecord& record) {
  std::string out(record.plain_size, '\0');
  // Goes in as the room available and comes out as the bytes written. A stream that needs more
  // room fails, and a shorter one is caught by the comparison below.
  std::size_t size = out.size();
  auto rc = BrotliDecoderDecompress(record.brotli.size(), record.brotli.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != record.plain_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  // Without a "/" the search gives npos, and adding 1 wraps to 0, so the whole key is the name.
  // Cutting the folders off first keeps the dot in "/v1.2/readme" from counting as an extension.
  const auto name = key.substr(key.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  return store::content_type_of_extension(name.substr(dot + 1))
      .value_or("application/octet-stream");
}

HttpResponse serve_asset(const AssetTable& table, std::string_view path) {
  HttpResponse r;
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  const AssetRecord* record = table.find(path);
  std::optional<std::string> body;
  if (record) body = decompress(*record);
  // The body is missing for two reasons, and the record tells them apart: none is a 404, one that
  // did not decompress is a 500.
  if (!body) {
    r.status = record ? 500 : 404;
    r.reason = record ? "Internal Server Error" : "Not Found";
    r.content_type = "text/plain; charset=utf-8";
    r.body = record ? "corrupt asset" : "not found";
    return r;
  }
  r.content_type = std::string(content_type_for(path));
  r.headers.emplace_back("Content-Security-Policy", content_security_policy(table.script_hashes()));
  r.body = std::move(*body);
  return r;
}

}  // namespace larkspur::context
