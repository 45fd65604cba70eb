/*
 * Finds a file's content type by scanning a fixed table for its extension.
 */
#include "store/content_type.hpp"

#include <utility>

namespace larkspur::store {
namespace {

// Each extension appears once, so the order of rows has no effect on the result. The entries view
// string literals, so a returned type stays valid for the whole run.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
};

}  // namespace

// Compares exactly, without folding case or dropping a dot: "html" is found, while "HTML" and
// ".html" give nullopt. The caller has to prepare the extension.
std::optional<std::string_view> content_type_of_extension(std::string_view extension) {
  for (const auto& [ext, type] : kContentTypes)
    if (ext == extension) return type;
  return std::nullopt;
}

}  // namespace larkspur::store
