#include "archive/tar_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "archive/entry_checks.hpp"
#include "store/utf8.hpp"

namespace larkspur::archive {
namespace {

constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::size_t kFileBuffer = 8192;
// What every reading of a decoder asks of it at once, from the stream's start on. A decoder that
// fails drops what it had decoded towards the read it fails in, so readings that ask in the same
// pieces see a failure after the same bytes.
constexpr std::size_t kDecodedPiece = 65536;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > kMax - a ? kMax : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMax / a ? kMax : a * b;
}

std::atomic<std::uint64_t> decodings_started{0};
std::atomic<std::uint64_t> bytes_decoded{0};

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

std::string archive_text(struct archive* a) {
  const char* t = archive_error_string(a);
  return t ? t : "unknown error";
}

// The file from its start, read in 8 KiB pieces (pread: passes never share a file offset).
struct FileBytes {
  int fd = -1;
  off_t pos = 0;
  std::string err;

  long long read(char* buffer, std::size_t size) {
    ssize_t r = os::retry_eintr([&] { return ::pread(fd, buffer, size, pos); });
    if (r < 0) {
      err = os::errno_text(errno);
      return -1;
    }
    pos += r;
    return r;
  }
};

// One compression filter over the file, handing out the decompressed bytes.
struct Decoder {
  ArchivePtr a{archive_read_new()};
  FileBytes file;
  char input[kFileBuffer];
  std::string err;

  static la_ssize_t feed(struct archive* a, void* self, const void** out) {
    auto* d = static_cast<Decoder*>(self);
    long long n = d->file.read(d->input, sizeof d->input);
    if (n < 0) {
      archive_set_error(a, EIO, "%s", d->file.err.c_str());
      return -1;
    }
    *out = d->input;
    return static_cast<la_ssize_t>(n);
  }

  // Fails with the decoder's text.
  std::expected<void, std::string> start(ArchiveKind kind) {
    int filter = ARCHIVE_FILTER_NONE;
    const char* format_name = "";
    switch (kind) {
      case ArchiveKind::tar_gz:
        archive_read_support_filter_gzip(a.get());
        filter = ARCHIVE_FILTER_GZIP;
        format_name = "gzip";
        break;
      case ArchiveKind::tar_bz2:
        archive_read_support_filter_bzip2(a.get());
        filter = ARCHIVE_FILTER_BZIP2;
        format_name = "bzip2";
        break;
      case ArchiveKind::tar_xz:
        archive_read_support_filter_xz(a.get());
        filter = ARCHIVE_FILTER_XZ;
        format_name = "xz";
        break;
      default:
        return std::unexpected(std::string("no decoder for this kind"));
    }
    archive_read_support_format_raw(a.get());
    decodings_started.fetch_add(1, std::memory_order_relaxed);
    if (archive_read_open(a.get(), this, nullptr, &Decoder::feed, nullptr) != ARCHIVE_OK)
      return std::unexpected(archive_text(a.get()));
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      if (r == ARCHIVE_EOF || archive_filter_code(a.get(), 0) != filter)
        return std::unexpected(fmt::format("not in {} format", format_name));
      return std::unexpected(archive_text(a.get()));
    }
    // With only this one filter offered, data in any other form comes through undecoded.
    if (archive_filter_code(a.get(), 0) != filter)
      return std::unexpected(fmt::format("not in {} format", format_name));
    return {};
  }

  long long read(char* buffer, std::size_t size) {
    la_ssize_t n = archive_read_data(a.get(), buffer, size);
    if (n < 0) {
      err = archive_text(a.get());
      return -1;
    }
    bytes_decoded.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    return n;
  }
};

// Bytes handed out until `left` reaches 0; then one probe byte tells a stream that ends there
// (fine) from one that goes on (the limit's message).
struct Limited {
  std::function<long long(char*, std::size_t)> inner;
  std::function<std::string()> inner_error;
  std::uint64_t left = 0;
  std::string message;
  std::string err;

  long long read(char* buffer, std::size_t size) {
    if (left > 0) {
      std::size_t want = size < left ? size : static_cast<std::size_t>(left);
      long long n = inner(buffer, want);
      if (n < 0) {
        err = inner_error();
        return -1;
      }
      left -= static_cast<std::uint64_t>(n);
      return n;
    }
    char probe;
    long long n = inner(&probe, 1);
    if (n < 0) {
      err = inner_error();
      return -1;
    }
    if (n > 0) {
      err = message;
      return -1;
    }
    return 0;
  }
};

std::expected<os::UniqueFd, std::string> open_archive_file(const fs::path& path) {
  int fd = os::retry_eintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) return std::unexpected(os::errno_text(errno));
  os::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  return owned;
}

}  // namespace

DecodeCounts decode_counts() {
  return {decodings_started.load(std::memory_order_relaxed),
          bytes_decoded.load(std::memory_order_relaxed)};
}

ArchiveError map_stream_error(std::string_view e) {
  if (e.find(kOverLimit) != std::string_view::npos)
    return ArchiveError::refusal(fmt::format("refused: {}", kOverLimit));
  if (e == kOverRatio) return make_refusal("the archive", 100);
  return ArchiveError::failure(fmt::format("not an archive that can be read: {}", e));
}

// The decoded stream of a compressed archive, made on a thread of its own a block at a time and
// handed to the pass in order, a few blocks ahead of it at most. The pass gets the bytes that a
// reading through the limit gets, up to the same byte, then the same failure.
struct DecodedBlocks {
  static constexpr std::size_t kBlock = 16 * kDecodedPiece;
  static constexpr std::size_t kAhead = 8;

  std::unique_ptr<Decoder> decoder;
  std::uint64_t left = 0;  // decoded bytes still allowed
  std::string message;     // the limit's text
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<char>> blocks;
  std::vector<std::vector<char>> spare;  // blocks read already, kept for their room
  bool ended = false;                    // the decoder is done, cleanly or not
  bool cancel = false;                   // the pass is gone, or wants no more
  std::string err;                       // why the decoder stopped early, if it did
  std::thread thread;

  void run() {
    for (;;) {
      std::vector<char> block;
      {
        std::lock_guard lock(mutex);
        if (!spare.empty()) {
          block = std::move(spare.back());
          spare.pop_back();
        }
      }
      block.resize(kBlock);
      std::size_t filled = 0;
      std::string failure;
      while (filled < block.size()) {
        // A read may come back short before the stream's end: never ask past the block.
        long long n =
            decoder->read(block.data() + filled, std::min(kDecodedPiece, block.size() - filled));
        if (n < 0) {
          failure = decoder->err;
          break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
      }
      // A byte past the limit comes before whatever the decoder met after it.
      if (filled > left) {
        filled = static_cast<std::size_t>(left);
        failure = message;
      }
      left -= filled;
      const bool last = !failure.empty() || filled < block.size();
      block.resize(filled);
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return cancel || blocks.size() < kAhead; });
      if (cancel) return;
      if (!block.empty()) blocks.push_back(std::move(block));
      if (last) {
        err = std::move(failure);
        ended = true;
      }
      changed.notify_all();
      if (last) return;
    }
  }

  // The next block, or false at the stream's end or the decoder's failure (then `err`).
  bool take(std::vector<char>& out) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !blocks.empty() || ended || cancel; });
    if (blocks.empty()) return false;
    if (out.capacity() >= kBlock) spare.push_back(std::move(out));
    out = std::move(blocks.front());
    blocks.pop_front();
    changed.notify_all();
    return true;
  }

  // Waits for the decoder's end, dropping what was not read.
  bool ended_cleanly() {
    std::unique_lock lock(mutex);
    for (;;) {
      blocks.clear();
      changed.notify_all();
      if (ended) return err.empty();
      changed.wait(lock, [&] { return !blocks.empty() || ended; });
    }
  }

  // Ends the decoding where it stands.
  void stop() {
    {
      std::lock_guard lock(mutex);
      cancel = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }

  ~DecodedBlocks() { stop(); }
};

struct TarPass::State {
  os::UniqueFd owned;  // the archive a decoding pass reads; closed after everything else
  FileBytes file;
  std::unique_ptr<Decoder> decoder;
  Limited limited;
  ArchivePtr tar{archive_read_new()};
  std::string err;
  bool opened = false;       // the tar codec took the stream's start
  bool input_ended = false;  // the codec was told the stream ends
  char buffer[kDecodedPiece];
  std::unique_ptr<DecodedBlocks> decoded;  // a pass that decodes as it goes
  bool to_stream_end = false;              // ... and on to the stream's end after the tar's
  std::vector<char> block;                 // the block the codec reads

  static la_ssize_t feed(struct archive* a, void* self, const void** out) {
    auto* s = static_cast<State*>(self);
    if (s->decoded) {
      if (!s->decoded->take(s->block)) {
        if (s->decoded->err.empty()) {
          s->input_ended = true;
          return 0;
        }
        s->err = s->decoded->err;
        archive_set_error(a, EIO, "%s", s->err.c_str());
        return -1;
      }
      *out = s->block.data();
      return static_cast<la_ssize_t>(s->block.size());
    }
    long long n = s->limited.read(s->buffer, sizeof s->buffer);
    if (n < 0) {
      s->err = s->limited.err;
      archive_set_error(a, EIO, "%s", s->err.c_str());
      return -1;
    }
    if (n == 0) s->input_ended = true;
    *out = s->buffer;
    return static_cast<la_ssize_t>(n);
  }

  // Ours (the limits, the file, the decoder) when it failed, else the tar codec's. The codec
  // fails once the stream has ended only for want of bytes, and tells that in words that differ
  // between skipping an entry's data and reading it: one text says it for both.
  std::string failure_text() const {
    if (!err.empty()) return err;
    if (opened && input_ended) return std::string(kCutShort);
    return archive_text(tar.get());
  }
};

TarPass::TarPass(std::unique_ptr<State> state) : state_(std::move(state)) {}
TarPass::TarPass(TarPass&&) noexcept = default;
TarPass& TarPass::operator=(TarPass&&) noexcept = default;
TarPass::~TarPass() = default;

std::expected<std::optional<TarEntry>, ArchiveError> TarPass::next() {
  struct archive_entry* entry = nullptr;
  int r = archive_read_next_header(state_->tar.get(), &entry);
  if (r == ARCHIVE_EOF) {
    // What is left of a decoding that goes as far as the tar needs is not decoded at all; one
    // that goes on to the stream's end answers for all of it.
    if (state_->decoded && !state_->to_stream_end) state_->decoded->stop();
    if (state_->decoded && state_->to_stream_end && !state_->decoded->ended_cleanly())
      return std::unexpected(map_stream_error(state_->decoded->err));
    return std::nullopt;
  }
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
    return std::unexpected(map_stream_error(state_->failure_text()));
  TarEntry out;
  const char* name = archive_entry_pathname(entry);
  if (!name) name = archive_entry_pathname_utf8(entry);
  out.name = store::lossy_utf8(name ? name : "");
  out.size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                 ? static_cast<std::uint64_t>(archive_entry_size(entry))
                 : 0;
  if (archive_entry_hardlink(entry) != nullptr) {
    out.type = TarEntryType::link;
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFLNK:
        out.type = TarEntryType::link;
        break;
      case AE_IFDIR:
        out.type = TarEntryType::folder;
        break;
      case AE_IFREG:
        // GNU sparse files come through as regular files with a map of holes.
        out.type =
            archive_entry_sparse_count(entry) > 0 ? TarEntryType::special : TarEntryType::file;
        break;
      default:
        out.type = TarEntryType::special;
    }
  }
  return out;
}

long long TarPass::read(char* buffer, std::size_t size) {
  la_ssize_t n = archive_read_data(state_->tar.get(), buffer, size);
  return n < 0 ? -1 : n;
}

std::string TarPass::error() const {
  return state_->failure_text();
}

TarSource::TarSource(TarSource&&) noexcept = default;
TarSource& TarSource::operator=(TarSource&&) noexcept = default;

TarSource::~TarSource() {
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

std::expected<TarSource, ArchiveError> TarSource::open(const fs::path& archive, ArchiveKind kind,
                                                       const ExtractLimits& limits) {
  if (kind == ArchiveKind::zip) return std::unexpected(ArchiveError::failure("a zip is not a tar"));
  auto file = open_archive_file(archive);
  if (!file) return std::unexpected(map_stream_error(file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0)
    return std::unexpected(map_stream_error(os::errno_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  TarSource source;
  source.set_limit(size, kind, limits);
  source.fd_ = std::move(*file);
  source.kind_ = kind;
  if (kind != ArchiveKind::tar_xz) return source;

  // tar.xz: one decompression, into a file only this process can read, that every pass reuses.
  fs::path temp =
      fs::temp_directory_path() / fmt::format("larkspur-xz-{}.tar", unique_temp_suffix());
  int tfd = os::retry_eintr([&] {
    return ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (tfd < 0)
    return std::unexpected(
        map_stream_error(fmt::format("{}: {}", temp.native(), os::errno_text(errno))));
  os::UniqueFd out(tfd);
  auto fail = [&](std::string_view e) {
    ::unlink(temp.c_str());
    return std::unexpected(map_stream_error(e));
  };
  auto decoder = std::make_unique<Decoder>();
  decoder->file.fd = source.fd_.get();
  if (auto started = decoder->start(ArchiveKind::tar_xz); !started) return fail(started.error());
  std::uint64_t left = source.limit_;
  std::vector<char> block(kDecodedPiece);
  for (;;) {
    long long n = decoder->read(block.data(), block.size());
    if (n < 0) return fail(decoder->err);
    if (n == 0) break;
    // A write that would pass the limit fails whole: nothing of it reaches the file.
    if (static_cast<std::uint64_t>(n) > left) return fail(source.message_);
    if (int err = os::write_all(out.get(), block.data(), static_cast<std::size_t>(n)))
      return fail(os::errno_text(err));
    left -= static_cast<std::uint64_t>(n);
  }
  source.fd_ = std::move(out);
  source.kind_ = ArchiveKind::tar;
  source.temp_path_ = std::move(temp);
  return source;
}

void TarSource::set_limit(std::uint64_t size, ArchiveKind kind, const ExtractLimits& limits) {
  std::uint64_t budget = sat_add(limits.max_total, sat_mul(sat_add(limits.max_entries, 16), 4096));
  limit_ = budget;
  message_ = std::string(kOverLimit);
  if (kind != ArchiveKind::tar && limits.ratio) {
    std::uint64_t r = sat_mul(size, *limits.ratio);
    if (r < kRatioFloor) r = kRatioFloor;
    if (r < budget) {
      limit_ = r;
      message_ = std::string(kOverRatio);
    }
  }
}

std::expected<TarPass, ArchiveError> TarSource::stream(const fs::path& archive, ArchiveKind kind,
                                                       const ExtractLimits& limits) {
  if (kind == ArchiveKind::zip || kind == ArchiveKind::tar)
    return std::unexpected(ArchiveError::failure("not a compressed tar"));
  auto file = open_archive_file(archive);
  if (!file) return std::unexpected(map_stream_error(file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0)
    return std::unexpected(map_stream_error(os::errno_text(errno)));
  TarSource source;
  source.set_limit(static_cast<std::uint64_t>(st.st_size), kind, limits);
  auto state = std::make_unique<TarPass::State>();
  TarPass::State* s = state.get();
  auto decoded = std::make_unique<DecodedBlocks>();
  decoded->decoder = std::make_unique<Decoder>();
  decoded->decoder->file.fd = file->get();
  if (auto started = decoded->decoder->start(kind); !started)
    return std::unexpected(map_stream_error(started.error()));
  decoded->left = source.limit_;
  decoded->message = source.message_;
  // The file stays open as long as the decoder reads it.
  s->owned = std::move(*file);
  DecodedBlocks* d = decoded.get();
  s->decoded = std::move(decoded);
  // A tar.xz answers for its whole stream, as its decoding into a file does (see open()).
  s->to_stream_end = kind == ArchiveKind::tar_xz;
  d->thread = std::thread([d] { d->run(); });
  archive_read_support_format_tar(s->tar.get());
  archive_read_support_format_empty(s->tar.get());
  if (archive_read_open(s->tar.get(), s, nullptr, &TarPass::State::feed, nullptr) != ARCHIVE_OK)
    return std::unexpected(map_stream_error(s->failure_text()));
  s->opened = true;
  return TarPass(std::move(state));
}

std::expected<TarPass, ArchiveError> TarSource::pass() const {
  auto state = std::make_unique<TarPass::State>();
  state->file.fd = fd_.get();
  TarPass::State* s = state.get();
  if (kind_ == ArchiveKind::tar) {
    s->limited.inner = [s](char* b, std::size_t n) {
      return s->file.read(b, n < kFileBuffer ? n : kFileBuffer);
    };
    s->limited.inner_error = [s] { return s->file.err; };
  } else {
    s->decoder = std::make_unique<Decoder>();
    s->decoder->file.fd = fd_.get();
    if (auto started = s->decoder->start(kind_); !started)
      return std::unexpected(map_stream_error(started.error()));
    s->limited.inner = [s](char* b, std::size_t n) { return s->decoder->read(b, n); };
    s->limited.inner_error = [s] { return s->decoder->err; };
  }
  s->limited.left = limit_;
  s->limited.message = message_;
  archive_read_support_format_tar(s->tar.get());
  archive_read_support_format_empty(s->tar.get());
  if (archive_read_open(s->tar.get(), s, nullptr, &TarPass::State::feed, nullptr) != ARCHIVE_OK)
    return std::unexpected(map_stream_error(s->failure_text()));
  s->opened = true;
  return TarPass(std::move(state));
}

}  // namespace larkspur::archive
