#pragma once
// The decompressed byte stream of a tar-family archive, held to a byte limit, and the tar reader
// over it. Every read goes through the limit: the stream budget (the byte limits plus 4 KiB of
// headers for every allowed entry and 16 more) and, for compressed kinds, the ratio bound.
// Opened for passes (the listing, the two passes of a tar and a tar.bz2), a tar.xz is decompressed
// once, under the same limit, into a private temporary file that every pass then reads; the one
// reading of a tar.gz or a tar.xz that an extraction takes decodes as it goes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive_error.hpp"
#include "archive/limits.hpp"
#include "archive/names.hpp"
#include "os/fd.hpp"

namespace larkspur::archive {

namespace fs = std::filesystem;

inline constexpr std::string_view kOverLimit = "the archive extracts to more than its limit";
inline constexpr std::string_view kOverRatio = "compressed over its limit ratio";
// A stream that ends inside an entry, its header or its data.
inline constexpr std::string_view kCutShort = "the archive is cut short";

// A reading error's text as the archive operations report it: the stream limits as their
// refusals, anything else as "not an archive that can be read: {e}".
ArchiveError map_stream_error(std::string_view e);

// What the decoders of compressed archives did in this process so far: how many decodings of a
// stream from its start, and the decoded bytes they gave. An extraction is held to one decoding.
struct DecodeCounts {
  std::uint64_t decodings = 0;
  std::uint64_t bytes = 0;
};
DecodeCounts decode_counts();

enum class TarEntryType { file, folder, link, special };

struct TarEntry {
  std::string name;  // the path as the codec gives it, made valid UTF-8
  TarEntryType type = TarEntryType::file;
  std::uint64_t size = 0;  // the size in the header
};

class TarPass;

// What the passes of one tar-family archive read from.
class TarSource {
 public:
  // Opens the archive (for tar.xz: decompresses it into the temporary file). Fails with the
  // mapped stream error; "a zip is not a tar" for the zip kind.
  static std::expected<TarSource, ArchiveError> open(const fs::path& archive, ArchiveKind kind,
                                                     const ExtractLimits& limits);
  TarSource(TarSource&&) noexcept;
  TarSource& operator=(TarSource&&) noexcept;
  ~TarSource();  // removes the temporary xz file

  // A new pass over the whole stream from its start.
  std::expected<TarPass, ArchiveError> pass() const;

  // The one reading of a compressed archive (not a plain tar, not a zip), decoded on a thread of
  // its own a few blocks ahead of the reading, under the same limit and with no temporary file.
  // It gives what a pass() over a lazily decoded stream gives, up to the same byte: the limit or
  // a decoding failure ends the stream at the same point, with the same text. At the tar's end a
  // tar.gz is decoded no further; a tar.xz is decoded on to the stream's end, and a failure there
  // (or the limit) is the error of that last next(), as it is open()'s for a tar.xz.
  static std::expected<TarPass, ArchiveError> stream(const fs::path& archive, ArchiveKind kind,
                                                     const ExtractLimits& limits);

  // The temporary file of a tar.xz (for tests); empty otherwise.
  const fs::path& temp_file() const { return temp_path_; }

 private:
  TarSource() = default;
  void set_limit(std::uint64_t size, ArchiveKind kind, const ExtractLimits& limits);
  os::UniqueFd fd_;                      // the archive, or the decompressed xz stream
  ArchiveKind kind_ = ArchiveKind::tar;  // tar for a decompressed xz stream
  std::uint64_t limit_ = 0;
  std::string message_;
  fs::path temp_path_;
};

// One reading of the tar stream: its entries in order, and the data of the current one.
class TarPass {
 public:
  TarPass(TarPass&&) noexcept;
  TarPass& operator=(TarPass&&) noexcept;
  ~TarPass();

  // The next entry; none at the end. GNU long names and pax headers are applied, never handed
  // out. Fails with the mapped stream error.
  std::expected<std::optional<TarEntry>, ArchiveError> next();
  // The current entry's data: the byte count, 0 at its end, -1 on an error (see error()).
  long long read(char* buffer, std::size_t size);
  // The text of the last reading error: the same whether the entry's data was read or skipped.
  std::string error() const;

 private:
  friend class TarSource;
  struct State;
  explicit TarPass(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace larkspur::archive
