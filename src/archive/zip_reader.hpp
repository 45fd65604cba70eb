#pragma once
// The zip codec as the extraction and the listing use it: the central directory's entries with
// their names, sizes, attributes and encryption, the local-header check, and decompressing reads.
//
// The codec turns a NUL inside a name into a space, and only measures local headers, so the
// directory is also read here, byte for byte: that is how a NUL inside a name is seen, and how
// each entry's local header is found and checked.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/fd.hpp"

struct zip;
struct zip_file;

namespace larkspur::archive {

// The entry count of the zip's end record (the ZIP64 one when the plain record points to it),
// read from the file's last bytes; none when no end record is found.
std::optional<std::uint64_t> zip_end_record_entries(int fd);

// The type bits of a zip entry from its made-by system and external attributes: 0 (no type),
// 0x4000 (folder), 0x8000 (file), or the Unix type bits as stored.
std::uint32_t zip_entry_type(std::uint8_t opsys, std::uint32_t attributes);
// Types 0xA000 and, for Unix, any mode with both bits of 0xA000.
bool is_zip_link(std::uint8_t opsys, std::uint32_t attributes);

struct ZipEntryInfo {
  std::string name;  // as the codec decodes it (UTF-8 when flagged, else CP437), made valid UTF-8
  bool name_has_nul = false;          // the stored name holds a NUL (the codec shows a space)
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;  // declared compressed size
  std::uint8_t opsys = 0;             // made-by system
  std::uint32_t attributes = 0;       // external attributes
  bool encrypted = false;
};

class ZipEntryStream {
 public:
  ZipEntryStream() = default;
  // Reads decompressed bytes: the count, 0 at the end, -1 on an error (see error()). An entry
  // whose data comes to another size than it declares fails at its end.
  long long read(char* buffer, std::size_t size);
  std::string error() const;

 private:
  friend class ZipArchive;
  std::uint64_t declared_ = 0;
  std::uint64_t count_ = 0;
  bool size_mismatch_ = false;
  struct Close {
    void operator()(zip_file* f) const;
  };
  std::unique_ptr<zip_file, Close> file_;
};

class ZipArchive {
 public:
  // Opens the zip held by `fd` (taken over and read behind an 8 KiB buffer). Fails with the
  // codec's text, or "Zip archive inconsistent" when the directory does not read the same here.
  static std::expected<ZipArchive, std::string> open(os::UniqueFd fd);

  std::uint64_t size() const;  // entries in the central directory
  std::expected<ZipEntryInfo, std::string> entry(std::uint64_t index) const;
  // Finds the entry's data start through its local header, without decompressing anything.
  // Headers are read through a window of the file kept between calls, so calls on one archive
  // are not made from several threads at once.
  std::expected<void, std::string> check_local_header(std::uint64_t index) const;
  std::expected<ZipEntryStream, std::string> open_entry(std::uint64_t index) const;

 private:
  struct Discard {
    void operator()(zip* z) const;
  };
  struct Stored {
    bool name_has_nul = false;
    std::uint64_t local_offset = 0;
    std::uint64_t compressed_size = 0;
  };
  // The fixed part of the entry's local header, which lies inside the file.
  bool read_header_at(std::uint64_t index, unsigned char* out) const;

  static constexpr std::size_t kLocalHeader = 30;
  static constexpr std::uint64_t kHeaderWindow = 65536;  // most bytes read at once
  static constexpr std::uint64_t kHeaderGap = 2048;      // most bytes read between two headers
  std::unique_ptr<zip, Discard> zip_;
  int fd_ = -1;  // owned by the codec's stream
  std::uint64_t file_size_ = 0;
  std::vector<Stored> stored_;
  mutable std::vector<unsigned char> window_;  // the file's bytes from window_at_
  mutable std::uint64_t window_at_ = 0;
};

}  // namespace larkspur::archive
