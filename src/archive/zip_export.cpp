/*
 * Packs a folder into a size-limited zip in a private temporary file, then moves it into place or
 * describes it as JSON. The export walks the folder, adds a source for each file it will pack and
 * lets libzip pull the bytes when the archive is closed, so most reading and writing errors
 * surface only there. Output goes through a writer callback and input through one callback per
 * entry; both share a run record with the current label, the first error and the byte count. The
 * record, writer and sources must outlive the archive handle that calls them.
 */
#include "archive/zip_export.hpp"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "archive/deploy_guide.hpp"
#include "archive/names.hpp"
#include "os/fd.hpp"
#include "store/ascii_text.hpp"
#include "store/path_text.hpp"
#include "tools/file_access.hpp"
#include "tools/tool_text.hpp"

namespace larkspur::archive {
namespace {

constexpr std::string_view kEndLabel = "the end of the zip";
// Writes smaller than this are gathered in memory; a write of this size or more goes straight to
// the file.
constexpr std::size_t kWriteBuffer = 8192;
// 1980-01-01 00:00:00 as MS-DOS date and time.
constexpr zip_uint16_t kDosDate = 0x0021;
constexpr zip_uint16_t kDosTime = 0;
// The upper 16 bits hold a Unix mode, here a regular file with 0644, which gives 0x81A40000. It is
// the same for every entry, so executable bits are not carried over.
constexpr zip_uint32_t kFileAttributes = 0100644u << 16;
// Deflate's own default level (the codec would take 0 as its strongest, 9).
constexpr zip_uint32_t kDeflateLevel = 6;

// What one export is doing, shared by the archive's writer and the entries' readers: the label
// of what is being written, and the first error they met (the codec only says that one failed).
struct ExportRun {
  // Names the entry being written while the archive closes, and falls back to the end label
  // between entries, so a write error can say where it happened.
  std::string label{kEndLabel};
  bool closing = false;
  std::optional<ArchiveError> error;
  std::uint64_t bytes = 0;
  std::uint64_t cap = 0;

  // Later errors are mostly consequences of the first, so only the first is kept.
  void fail(ArchiveError e) {
    if (!error) error = std::move(e);
  }
  ArchiveError over_cap() const {
    return ArchiveError::refusal(fmt::format(
        "the zip would be over {} MB (at {}): leave out large files, or ask for it without git's "
        "history",
        mib(cap), label));
  }
};

// The archive file behind a buffer of 8 KiB, with the cap tested on every write. A seek moves
// the position the cap bounds, so rewriting an entry's header in place counts once.
class CappedWriter {
 public:
  CappedWriter(int fd, ExportRun& run) : fd_(fd), run_(run) {
    zip_error_init(&error_);
    buffer_.reserve(kWriteBuffer);
  }
  ~CappedWriter() { zip_error_fini(&error_); }

  // libzip calls back through a plain function pointer, so the object travels as the untyped
  // pointer given when the source was created.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<CappedWriter*>(self)->command(data, len, cmd);
  }

 private:
  // Records the readable reason in the run and the code for libzip, which asks for it through
  // ZIP_SOURCE_ERROR after a -1.
  zip_int64_t fail_io(int err) {
    run_.fail(ArchiveError::failure(fmt::format("{}: {}", run_.label, os::errno_text(err))));
    zip_error_set(&error_, ZIP_ER_WRITE, err);
    return -1;
  }

  bool flush() {
    if (buffer_.empty()) return true;
    int err = os::write_all(fd_, buffer_.data(), buffer_.size());
    // Emptied even when the write failed, so the same bytes are not sent a second time by a later
    // flush.
    buffer_.clear();
    if (err) {
      fail_io(err);
      return false;
    }
    return true;
  }

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT: {
        // A new, empty archive: nothing to read.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = 0;
        return sizeof(zip_stat_t);
      }
      // None of these needs work. The file is already created and open, a read gives 0 bytes
      // because the archive starts empty, and the writer is a local of the export, so there is
      // nothing to free. Rollback leaves the partial file alone: TempZipFile deletes it.
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        return 0;
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_WRITE: {
        // Written as a subtraction so that the sum can't overflow; the first test keeps the
        // subtraction itself from wrapping. With a cap of 100 and the position at 90, 10 more
        // bytes pass (90 > 90 is false) and 11 are refused (90 > 89).
        if (len > run_.cap || position_ > run_.cap - len) {
          run_.fail(run_.over_cap());
          zip_error_set(&error_, ZIP_ER_WRITE, ENOSPC);
          return -1;
        }
        const char* bytes = static_cast<const char*>(data);
        // Older bytes must reach the file before a large piece bypasses the buffer. With 8000
        // bytes held, a piece of 300 flushes them and is then buffered; a piece of 8192 flushes
        // whatever is held and is written directly.
        if (buffer_.size() + len > kWriteBuffer && !flush()) return -1;
        if (len >= kWriteBuffer) {
          if (int err = os::write_all(fd_, bytes, len)) return fail_io(err);
        } else {
          buffer_.insert(buffer_.end(), bytes, bytes + len);
        }
        position_ += len;
        end_ = std::max(end_, position_);
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
        // Buffered bytes belong at the old offset, so they are written before the file position
        // moves.
        if (!args || !flush()) return -1;
        std::int64_t base = args->whence == SEEK_SET   ? 0
                            : args->whence == SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                       : static_cast<std::int64_t>(end_);
        std::int64_t target = base + args->offset;
        if (target < 0 || ::lseek(fd_, target, SEEK_SET) < 0) {
          zip_error_set(&error_, ZIP_ER_SEEK, errno);
          return -1;
        }
        // The position follows the seek while end_ keeps the furthest point reached. After 900
        // bytes, going back to 500 to rewrite 30 leaves the position at 530 and the end at 900,
        // which is what SEEK_END counts from.
        position_ = static_cast<std::uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_COMMIT_WRITE:
        // The last bytes may still sit in the buffer, and the archive is incomplete without them.
        if (!flush()) return -1;
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  int fd_;
  ExportRun& run_;
  std::vector<char> buffer_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
  zip_error_t error_;
};

// One entry's bytes: a file of the folder, opened only when the codec writes the entry, or the
// guide held in memory.
class EntrySource {
 public:
  EntrySource(ExportRun& run, fs::path full, std::string rel, std::uint64_t size)
      : run_(run), full_(std::move(full)), rel_(std::move(rel)), size_(size) {
    zip_error_init(&error_);
  }
  // Keeps a pointer to the text, not a copy, so the string must stay alive and unchanged until the
  // archive is closed.
  EntrySource(ExportRun& run, const std::string& memory)
      : run_(run), rel_("DEPLOY.md"), size_(memory.size()), memory_(&memory) {
    zip_error_init(&error_);
  }
  ~EntrySource() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<EntrySource*>(self)->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = size_;
        // The codec asks for an entry's size as it starts writing it (and again once written).
        if (run_.closing && !written_) run_.label = rel_;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN: {
        // Opening starts the entry from its beginning, also if it is opened again. A file is
        // opened without following a link, so a path swapped for a link after the walk fails the
        // export instead of packing the link's target.
        at_ = 0;
        if (memory_) return 0;
        struct stat st {};
        auto fd = tools::open_regular_nofollow(full_, st);
        if (!fd) {
          run_.fail(ArchiveError::failure(fmt::format("{}: {}", rel_, fd.error().text())));
          zip_error_set(&error_, ZIP_ER_OPEN, fd.error().err);
          return -1;
        }
        fd_ = std::move(*fd);
        return 0;
      }
      case ZIP_SOURCE_READ: {
        if (memory_) {
          // Bounded by what is left, so the end comes as a read of 0: a guide of 10000 bytes read
          // in pieces of 8192 gives 8192, then 1808, then 0.
          std::size_t n = std::min<std::size_t>(len, memory_->size() - at_);
          std::copy_n(memory_->data() + at_, n, static_cast<char*>(data));
          at_ += n;
          run_.bytes += n;
          return static_cast<zip_int64_t>(n);
        }
        ssize_t n = os::retry_eintr([&] { return ::read(fd_.get(), data, len); });
        if (n < 0) {
          int err = errno;
          run_.fail(ArchiveError::failure(fmt::format("{}: {}", rel_, os::errno_text(err))));
          zip_error_set(&error_, ZIP_ER_READ, err);
          return -1;
        }
        run_.bytes += static_cast<std::uint64_t>(n);
        return n;
      }
      // Releasing the descriptor here keeps a folder of many files from holding many open at once.
      // The written mark stops a later size query from putting this entry's name back as the
      // label.
      case ZIP_SOURCE_CLOSE:
        fd_.reset();
        written_ = true;
        run_.label = std::string(kEndLabel);
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      // The object belongs to the deque in export_folder_zip, so libzip must not destroy it.
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  ExportRun& run_;
  fs::path full_;
  std::string rel_;
  std::uint64_t size_ = 0;
  const std::string* memory_ = nullptr;
  std::size_t at_ = 0;
  bool written_ = false;
  os::UniqueFd fd_;
  zip_error_t error_;
};

// Drops the archive without writing it, which is what an early return from the export needs.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Gives the file's owner and its open descriptor together, so the path is removed if a later step
// fails.
std::expected<std::pair<TempZipFile, os::UniqueFd>, ArchiveError> create_temp_zip(
    const fs::path& zip_dir) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path =
        zip_dir / fmt::format(".larkspur-pack-{}-{}.zip", unique_temp_suffix(), attempt);
    int fd = os::retry_eintr([&] {
      return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd >= 0) return std::pair{TempZipFile(path), os::UniqueFd(fd)};
    // Only a taken name is worth another try; any other error, such as a missing directory or no
    // permission, would come back each time.
    if (errno != EEXIST)
      return std::unexpected(
          ArchiveError::failure(fmt::format("a file for the zip: {}", os::errno_text(errno))));
  }
  return std::unexpected(ArchiveError::failure("a file for the zip: no free name for the zip"));
}

// An archive of no entries: only the end record.
int write_empty_zip(int fd) {
  // The bytes not listed are zero by initialization, so the counts, sizes and comment length of
  // the record are all 0.
  static constexpr unsigned char kEnd[22] = {0x50, 0x4b, 0x05, 0x06};
  return os::write_all(fd, kEnd, sizeof kEnd);
}

Json first_paths(const std::vector<std::string>& paths) {
  Json out = Json::array();
  // Keeps the summary small: at most 30 paths, each shortened. The JSON says nothing of how many
  // more there were.
  for (std::size_t i = 0; i < paths.size() && i < 30; ++i)
    out.push_back(tools::cut_text(paths[i], 120));
  return out;
}

}  // namespace

// The source is left with an empty path, so its destructor has nothing to delete and one object
// alone owns the file.
TempZipFile::TempZipFile(TempZipFile&& o) noexcept
    : path_(std::exchange(o.path_, {})), placed_(o.placed_) {}

// The file held so far is deleted before the new one is taken over, unless it was placed. The
// self-assignment test keeps an object from deleting its own file.
TempZipFile& TempZipFile::operator=(TempZipFile&& o) noexcept {
  if (this != &o) {
    if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(o.path_, {});
    placed_ = o.placed_;
  }
  return *this;
}

TempZipFile::~TempZipFile() {
  if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<ZipExport, ArchiveError> export_folder_zip(const fs::path& folder,
                                                         std::string_view name, bool include_git,
                                                         std::uint64_t cap,
                                                         const fs::path& zip_dir) {
  WalkedFiles walked;
  GitignoreStack stack;
  if (auto ok = walk_folder_files(folder, "", stack, walked); !ok)
    return std::unexpected(ok.error());
  // The history is walked apart from the other files, and only when .git is a real directory. As
  // lstat doesn't follow links, a linked .git is left out, as is the plain .git file that a git
  // worktree has.
  if (include_git) {
    struct stat st {};
    fs::path git = folder / ".git";
    if (::lstat(git.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      walk_git_folder(git, ".git", walked.files, walked);
  }
  // Checked before the temporary file is made, so a refused folder leaves nothing on disk.
  if (walked.files.size() > kMaxPackedFiles)
    return std::unexpected(ArchiveError::refusal(fmt::format(
        "the folder has over {} files to pack: too many for one zip", kMaxPackedFiles)));
  ZipExport out;
  out.include_git = include_git;
  // Compares whole relative paths without regard to ASCII case: "deploy.md" at the top keeps the
  // user's own guide, while "docs/DEPLOY.md" doesn't count and a guide is generated.
  bool kept = std::any_of(walked.files.begin(), walked.files.end(), [](const std::string& rel) {
    return store::iequals_ascii(rel, "DEPLOY.md");
  });
  std::string guide;
  if (!kept) guide = compose_deploy_md(folder, name, walked.files, walked);
  out.deploy_md = kept ? "kept" : "generated";

  auto temp = create_temp_zip(zip_dir);
  if (!temp) return std::unexpected(temp.error());
  // From here the result owns the temporary file, so each early return below deletes it.
  out.zip_file = std::move(temp->first);
  os::UniqueFd fd = std::move(temp->second);

  ExportRun run;
  run.cap = cap;
  CappedWriter writer(fd.get(), run);
  // libzip keeps a pointer to every source until the close. A deque doesn't move its elements when
  // it grows at the end, as a vector would.
  std::deque<EntrySource> sources;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_function_create(&CappedWriter::callback, &writer, &error);
  if (!target) {
    zip_error_fini(&error);
    return std::unexpected(ArchiveError::failure("a file for the zip: can't write it"));
  }
  // Declared after the writer and the sources, so it is destroyed before them; discarding the
  // archive still calls back into them.
  std::unique_ptr<zip_t, ZipDiscard> zip(
      zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) {
    // On success the archive takes over the source; on failure it stays with the caller and has to
    // be freed here.
    zip_source_free(target);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(ArchiveError::failure(fmt::format("a file for the zip: {}", text)));
  }
  zip_error_fini(&error);

  // Registers an entry without reading its content. A source that was not accepted is still ours
  // to free, while an accepted one goes with the archive.
  auto add = [&](EntrySource& source, const std::string& rel) -> std::expected<void, ArchiveError> {
    zip_source_t* src = zip_source_function(zip.get(), &EntrySource::callback, &source);
    zip_int64_t index = src ? zip_file_add(zip.get(), rel.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", rel, zip_strerror(zip.get()))));
    }
    auto i = static_cast<zip_uint64_t>(index);
    // The fixed date and mode keep the entries' metadata independent of the files' own times and
    // permissions.
    if (zip_set_file_compression(zip.get(), i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(zip.get(), i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(zip.get(), i, 0, ZIP_OPSYS_UNIX, kFileAttributes) != 0)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", rel, zip_strerror(zip.get()))));
    return {};
  };

  std::size_t added = 0;
  for (const auto& rel : walked.files) {
    fs::path full = folder / rel;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0)
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", rel, os::errno_text(errno))));
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;  // changed since the walk
    sources.emplace_back(run, full, rel, static_cast<std::uint64_t>(st.st_size));
    if (auto ok = add(sources.back(), rel); !ok) return std::unexpected(ok.error());
    ++added;
  }
  if (!kept) {
    sources.emplace_back(run, guide);
    if (auto ok = add(sources.back(), "DEPLOY.md"); !ok) return std::unexpected(ok.error());
    ++added;
  }

  // A guide is added whenever the walk found none, so this happens only if DEPLOY.md was listed
  // and every listed file has since become a folder or a link.
  if (added == 0) {
    // The codec would remove an archive with no entries instead of writing one.
    if (int err = write_empty_zip(fd.get()))
      return std::unexpected(
          ArchiveError::failure(fmt::format("{}: {}", kEndLabel, os::errno_text(err))));
  } else {
    // Set just before the close, so size queries made while the entries were being added don't
    // change the label.
    run.closing = true;
    // The files are read, compressed and written in this call. On success it frees the archive, so
    // the pointer has to give it up; on failure the archive still exists and is discarded on
    // return.
    if (zip_close(zip.get()) != 0) {
      std::string text = zip_strerror(zip.get());
      // The recorded error names the file and the reason, or the cap; libzip's own text is used
      // when no callback recorded one.
      if (run.error) return std::unexpected(*run.error);
      return std::unexpected(ArchiveError::failure(fmt::format("{}: {}", run.label, text)));
    }
    (void)zip.release();
  }
  // Forces the data out, so a delayed write error is reported here and not after the zip was
  // announced as complete.
  if (::fsync(fd.get()) != 0)
    return std::unexpected(
        ArchiveError::failure(fmt::format("{}: {}", kEndLabel, os::errno_text(errno))));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(
        ArchiveError::failure(fmt::format("the zip: {}", os::errno_text(errno))));
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.files = std::move(walked.files);
  if (!kept) out.files.push_back("DEPLOY.md");
  // A moved-from vector has no promised content, so it is emptied before the rest of the walk
  // becomes the record of what was left out.
  walked.files.clear();
  out.left = std::move(walked);
  // Counts the bytes as read from the sources, before compression, while size above is that of the
  // finished zip.
  out.bytes = run.bytes;
  return out;
}

// Takes the file by value, so it is settled on return: kept if it was renamed, deleted by the
// destructor otherwise. The error is an errno.
std::expected<void, int> move_zip_into_place(TempZipFile zip_file, const fs::path& destination) {
  // The archive was made private while it was written; in place it is an ordinary file.
  ::chmod(zip_file.path().c_str(), tools::default_file_mode());
  // A rename is atomic but can't cross file systems. When it fails, for whatever reason, the copy
  // below is tried and its error is the one reported.
  if (::rename(zip_file.path().c_str(), destination.c_str()) == 0) {
    zip_file.mark_placed();
    return {};
  }
  int src = os::retry_eintr(
      [&] { return ::open(zip_file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (src < 0) return std::unexpected(errno);
  os::UniqueFd in(src);
  // A bare file name has no parent path, and opening an empty path would fail, so the current
  // directory stands for it.
  fs::path dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  int dirfd =
      os::retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirfd < 0) return std::unexpected(errno);
  os::UniqueFd parent(dirfd);
  // A copy goes through a temporary file beside the destination: a failure leaves what was
  // there before.
  int err = tools::replace_at(parent.get(), destination.filename().string(),
                              [&](int out) { return tools::copy_fd(in.get(), out); });
  if (err) return std::unexpected(err);
  return {};
}

// The name comes from the caller, so the temporary file's path doesn't appear in the answer. The
// file count includes a generated guide.
Json zip_export_summary_to_json(const ZipExport& exported, std::string_view name) {
  Json left = Json::object();
  left["secrets"] = first_paths(exported.left.secrets);
  left["folders"] = first_paths(exported.left.folders);
  left["gitignore"] = exported.left.gitignore;
  left["links"] = exported.left.links;
  left["other"] = exported.left.other;
  Json out = Json::object();
  out["name"] = std::string(name);
  out["size"] = exported.size;
  out["files"] = exported.files.size();
  out["bytes"] = exported.bytes;
  out["deploy_md"] = exported.deploy_md;
  out["include_git"] = exported.include_git;
  out["left_out"] = std::move(left);
  return out;
}

}  // namespace larkspur::archive
