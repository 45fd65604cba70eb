#pragma once
// Zip export of a folder: the walk (folder_walk.hpp), git's history on request, the deployment
// guide unless the folder has its own DEPLOY.md, and the archive written under a temporary name
// through a writer that holds it under a byte cap. Every entry has the same settings (deflate,
// mode 0644, 1980-01-01 00:00:00), so two exports of one folder are the same bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_error.hpp"
#include "archive/folder_walk.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kCommandExportCap = 4'294'967'296;  // 4096 MiB
inline constexpr std::uint64_t kCallExportCap = 2'097'152'000;     // 2000 MiB

// The archive under its temporary name: deleted when dropped, unless it was put in place.
class TempZipFile {
 public:
  TempZipFile() = default;
  explicit TempZipFile(fs::path path) : path_(std::move(path)) {}
  TempZipFile(TempZipFile&& o) noexcept;
  TempZipFile& operator=(TempZipFile&& o) noexcept;
  ~TempZipFile();

  const fs::path& path() const { return path_; }
  void mark_placed() { placed_ = true; }

 private:
  fs::path path_;
  bool placed_ = false;
};

struct ZipExport {
  TempZipFile zip_file;
  std::vector<std::string> files;  // packed, in order; "DEPLOY.md" last when generated
  WalkedFiles left;                // what was left out (its `files` unused)
  std::string deploy_md;           // "kept" or "generated"
  std::uint64_t size = 0;          // the archive's length
  std::uint64_t bytes = 0;         // bytes read from the packed files, plus the guide's
  bool include_git = false;
};

// Packs `folder` (canonical) into a new archive in `zip_dir`. `name` is the project's name for
// the guide. Refuses more than 100000 files and an archive over `cap` ("the zip would be over
// {cap MiB} MB (at {label}): leave out large files, or ask for it without git's history");
// fails with the texts of the walk and "{label}: {error}" (a full disk among them).
std::expected<ZipExport, ArchiveError> export_folder_zip(const fs::path& folder,
                                                         std::string_view name, bool include_git,
                                                         std::uint64_t cap,
                                                         const fs::path& zip_dir);

// Renames the archive onto `destination` (replacing a file there); when that fails, copies it
// there through a temporary file beside it, and deletes the archive either way. Fails with the
// copy's errno.
std::expected<void, int> move_zip_into_place(TempZipFile zip_file, const fs::path& destination);

// {bytes, deploy_md, files (count), include_git, left_out {folders, gitignore, links, other,
// secrets}, name, size}; the two lists hold at most 30 paths, each cut at 120 characters.
Json zip_export_summary_to_json(const ZipExport& exported, std::string_view name);

}  // namespace larkspur::archive
