/*
 * Turns settings.json into a Settings and back. Loading reads, decodes and parses in turn and
 * gives nullopt at the first step that fails. Saving makes the folder, moves an unusable file
 * aside and then writes the new one. Both judge a file's text with parse_settings_text(), so text
 * that loading would refuse isn't overwritten by saving.
 */
#include "signin/hub_settings.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>

#include "os/fd.hpp"
#include "store/path_text.hpp"
#include "store/record_codec.hpp"
#include "store/state_file.hpp"
#include "store/text_file.hpp"

namespace larkspur::signin {
namespace {

std::string with_path(const fs::path& p, int err) {
  return p.string() + ": " + os::errno_text(err);
}

long long unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves an unusable settings.json out of the way. Only a file that is there and that can't be
// read as settings is moved; a missing file is fine as it is.
std::expected<void, std::string> set_aside_if_unreadable(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    // Any other error means the file's state is unknown, and the save stops here.
    if (errno == ENOENT) return {};
    return std::unexpected(with_path(file, errno));
  }
  // lstat looks at the name itself, so only a regular file can count as usable; a symbolic link or
  // a folder goes on to the rename. So does a file that fails to read, decode or parse.
  if (S_ISREG(st.st_mode)) {
    auto bytes = store::read_file_capped(file);
    if (bytes) {
      auto text = store::decode_text_file(*bytes);
      if (text && parse_settings_text(*text)) return {};
    }
  }
  const std::string base =
      file.filename().string() + ".unreadable-" + std::to_string(unix_seconds());
  fs::path aside = file.parent_path() / base;
  // rename() would replace a file of the same name, so a free one is looked for: at second
  // 1700000000 first "settings.json.unreadable-1700000000", then the same with ".2", ".3" and so
  // on. When ".100" is taken as well, n is 101 and the search ends with EEXIST.
  for (int n = 2;; ++n) {
    auto taken = store::is_name_taken(aside);
    if (!taken) return std::unexpected(with_path(aside, taken.error()));
    if (!*taken) break;
    if (n > 100) return std::unexpected(with_path(aside, EEXIST));
    aside = file.parent_path() / (base + "." + std::to_string(n));
  }
  if (std::rename(file.c_str(), aside.c_str()) != 0) return std::unexpected(with_path(file, errno));
  return {};
}

}  // namespace

std::string migrate_hub_url(std::string_view stored) {
  std::string_view trimmed = stored;
  // Only the copy used for comparing is trimmed; an address that isn't in the table is returned
  // with its trailing "/".
  while (!trimmed.empty() && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  for (const auto& row : kHubUrlMigrations)
    if (trimmed == row.retired) return std::string(row.replacement);
  return std::string(stored);
}

std::optional<Settings> parse_settings_text(std::string_view text) {
  auto doc = store::parse_record_json(text);
  if (!doc) return std::nullopt;
  auto reader = store::RecordReader::open(*doc, "struct Settings", {"hub_url"});
  if (!reader) return std::nullopt;
  auto url = reader->text("hub_url");
  if (!url) return std::nullopt;
  return Settings{std::move(*url)};
}

std::string settings_file_text(const Settings& settings) {
  store::OrderedJson doc = store::OrderedJson::object();
  doc["hub_url"] = settings.hub_url;
  return store::json_pretty_text(doc);
}

std::optional<Settings> load_settings_file(const fs::path& folder) {
  auto bytes = store::read_file_capped(folder / kSettingsFileName);
  if (!bytes) return std::nullopt;
  auto text = store::decode_text_file(*bytes);
  if (!text) return std::nullopt;
  auto settings = parse_settings_text(*text);
  if (!settings) return std::nullopt;
  // Only the value in memory changes, so a retired address is replaced again at each load until a
  // save writes the new one.
  settings->hub_url = migrate_hub_url(settings->hub_url);
  return settings;
}

std::expected<void, std::string> save_settings_file(const fs::path& folder,
                                                    const Settings& settings) {
  // A failure to make the folder or to write the file is the system's own text, nothing more.
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists is no error.
  if (ec) return std::unexpected(ec.message());
  const fs::path file = folder / kSettingsFileName;
  // Has to come before the write, which would replace the old file.
  if (auto aside = set_aside_if_unreadable(file); !aside) return aside;
  auto written = store::write_state_file_errno(file, settings_file_text(settings));
  if (!written) return std::unexpected(os::errno_text(written.error()));
  return {};
}

}  // namespace larkspur::signin
