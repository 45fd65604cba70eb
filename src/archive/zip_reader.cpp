/*
 * Reads zips through libzip and, beside it, parses the end record, the central directory and the
 * local headers from the raw bytes. ZipArchive::open loads the directory both ways and keeps one
 * raw record per entry; entry() then joins the codec's view with that record, and
 * check_local_header() relies on the raw offsets and sizes. The raw reads use pread on the
 * descriptor that the codec's stream owns, so they don't move the position the codec reads from.
 * Streams from open_entry() depend on the archive and are to be read while it is still open.
 */
#include "archive/zip_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "store/utf8.hpp"

namespace larkspur::archive {
namespace {

constexpr const char* kInconsistent = "Zip archive inconsistent";

std::string archive_error_text(zip_t* z) {
  const char* t = zip_strerror(z);
  return t ? t : "zip error";
}

// Zip numbers are little-endian, so they are put together byte by byte, which works for any
// alignment and host byte order: the bytes 34 12 give 0x1234.
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before the shift; as a signed int, a byte of 0x80 or more shifted by 24
// would reach the sign bit.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// True means all `n` bytes were read. pread may return fewer, so it loops, and reaching the end of
// the file early counts as failure just as an error does.
bool read_at(int fd, unsigned char* out, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = os::retry_eintr(
        [&] { return ::pread(fd, out + done, n - done, static_cast<off_t>(at + done)); });
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// 0 stands for an empty file and for a failed fstat alike; read_end_record then finds no record,
// since 0 is below 22.
std::uint64_t file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
};

// Searches backwards for the end record, so the match nearest the end of the file wins. None means
// a short file, a failed read or no signature.
std::optional<EndRecord> read_end_record(int fd) {
  const std::uint64_t size = file_size(fd);
  if (size < 22) return std::nullopt;
  // The record has 22 fixed bytes and a comment whose length is a 16-bit number, so it starts
  // within the last 22 + 65535 bytes.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_len);
  if (!read_at(fd, tail.data(), tail.size(), size - tail_len)) return std::nullopt;
  // Starts at the last position where 22 bytes still fit and includes 0: in a 22-byte file the
  // single position tried is 0.
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    const unsigned char* p = tail.data() + at;
    if (le32(p) != 0x06054b50) continue;
    EndRecord end{le16(p + 10), le32(p + 12), le32(p + 16)};
    const std::uint64_t record_at = size - tail_len + at;
    unsigned char locator[20];
    // A ZIP64 locator, if there is one, fills the 20 bytes right before the end record and holds
    // the offset of the larger record. When either can't be read or has another signature, the
    // values of the plain record stand.
    if (record_at >= 20 && read_at(fd, locator, sizeof locator, record_at - 20) &&
        le32(locator) == 0x07064b50) {
      unsigned char record[56];
      const std::uint64_t zip64_at = le64(locator + 8);
      if (zip64_at < size && read_at(fd, record, sizeof record, zip64_at) &&
          le32(record) == 0x06064b50)
        end = {le64(record + 32), le64(record + 40), le64(record + 48)};
    }
    return end;
  }
  return std::nullopt;
}

constexpr std::uint8_t kOpsysDos = 0;
constexpr std::uint8_t kOpsysUnix = 3;

}  // namespace

// Unix keeps the mode in the upper 16 bits: attributes 0x81A40000 give 0x81A4, and its type bits
// are 0x8000, a file. For DOS, bit 0x10 marks a folder, but with bit 0x01 set no type is reported,
// so 0x11 gives 0.
std::uint32_t zip_entry_type(std::uint8_t opsys, std::uint32_t attributes) {
  if (attributes == 0) return 0;
  if (opsys == kOpsysUnix) return (attributes >> 16) & 0xF000;
  if (opsys == kOpsysDos) {
    if (attributes & 0x01) return 0;
    return (attributes & 0x10) ? 0x4000 : 0x8000;
  }
  return 0;
}

// The mask also catches types that merely contain both bits: 0xE000 counts as a link, while 0xC000
// doesn't, as 0xC000 & 0xA000 is 0x8000.
bool is_zip_link(std::uint8_t opsys, std::uint32_t attributes) {
  std::uint32_t type = zip_entry_type(opsys, attributes);
  return type == 0xA000 || (opsys == kOpsysUnix && attributes != 0 && (type & 0xA000) == 0xA000);
}

std::optional<std::uint64_t> zip_end_record_entries(int fd) {
  auto end = read_end_record(fd);
  if (!end) return std::nullopt;
  return end->entries;
}

void ZipEntryStream::Close::operator()(zip_file* f) const {
  zip_fclose(f);
}

// Closes the archive without writing anything back, and with it the source and the stream that
// holds the descriptor.
void ZipArchive::Discard::operator()(zip* z) const {
  zip_discard(z);
}

// The size check happens when the codec reports the end, so a caller has to read until 0 or -1 to
// benefit from it. With 10 bytes declared and 8 delivered, the call that would return 0 returns
// -1.
long long ZipEntryStream::read(char* buffer, std::size_t size) {
  auto n = static_cast<long long>(zip_fread(file_.get(), buffer, size));
  if (n > 0) count_ += static_cast<std::uint64_t>(n);
  // The codec checks the CRC but not the length: data past (or short of) the declared size
  // ends the entry as inconsistent.
  if (n == 0 && count_ != declared_) {
    size_mismatch_ = true;
    return -1;
  }
  return n;
}

std::string ZipEntryStream::error() const {
  // The codec saw nothing wrong in this case, so the text is built here from the two sizes.
  if (size_mismatch_)
    return fmt::format("Zip archive inconsistent: {} bytes where the zip says {}", count_,
                       declared_);
  const char* t = zip_file_strerror(file_.get());
  return t ? t : "zip error";
}

std::expected<ZipArchive, std::string> ZipArchive::open(os::UniqueFd fd) {
  ZipArchive archive;
  // Just the number is kept, for the raw reads; the descriptor stays open as long as zip_ does.
  archive.fd_ = fd.get();
  archive.file_size_ = file_size(fd.get());
  FILE* fp = ::fdopen(fd.get(), "rb");
  if (!fp) return std::unexpected(std::string(std::strerror(errno)));
  (void)fd.release();
  // Has to come before any other operation on the stream. The release above waits for fdopen to
  // succeed: until then `fd` still closes the descriptor on return.
  std::setvbuf(fp, nullptr, _IOFBF, 8192);
  zip_error_t error;
  zip_error_init(&error);
  // Covers the file from 0 to its end. On success the source owns `fp`; on failure it is still
  // ours to close.
  zip_source_t* source = zip_source_filep_create(fp, 0, -1, &error);
  if (!source) {
    std::fclose(fp);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!z) {
    // A failed open leaves the source with the caller, and freeing it also closes the stream.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  archive.zip_.reset(z);

  // The same directory, read byte for byte: each entry's stored name length and local header.
  auto end = read_end_record(archive.fd_);
  const std::uint64_t n = archive.size();
  // The offset is tested first so that the subtraction can't wrap; adding offset and size instead
  // could overflow. It also bounds the buffer below by the file's size.
  if (!end || end->cd_offset > archive.file_size_ ||
      end->cd_size > archive.file_size_ - end->cd_offset)
    return std::unexpected(std::string(kInconsistent));
  std::vector<unsigned char> cd(end->cd_size);
  if (!read_at(archive.fd_, cd.data(), cd.size(), end->cd_offset))
    return std::unexpected(std::string(kInconsistent));
  archive.stored_.reserve(n);
  std::size_t at = 0;
  // Walks as many headers as the codec counted. Each has 46 fixed bytes and then name, extra and
  // comment: a 9-byte name with neither of the others puts the next header 55 bytes on. `at` never
  // passes cd.size(), which keeps the subtractions valid.
  for (std::uint64_t i = 0; i < n; ++i) {
    if (cd.size() - at < 46 || le32(&cd[at]) != 0x02014b50)
      return std::unexpected(std::string(kInconsistent));
    const unsigned char* h = &cd[at];
    Stored s;
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    if (cd.size() - at - 46 < name_len + extra_len + comment_len)
      return std::unexpected(std::string(kInconsistent));
    s.name_has_nul = std::memchr(h + 46, 0, name_len) != nullptr;
    std::uint64_t uncompressed = le32(h + 24);
    s.compressed_size = le32(h + 20);
    s.local_offset = le32(h + 42);
    // ZIP64: the extended information holds, in this order, each field stored as all ones.
    const unsigned char* extra = h + 46 + name_len;
    // Extra data is a run of blocks, each with a 2-byte id, a 2-byte length and its contents. A
    // block that claims more than is left ends the walk, and the values read so far are kept.
    for (std::size_t e = 0; e + 4 <= extra_len;) {
      const std::size_t id = le16(extra + e), len = le16(extra + e + 2);
      if (e + 4 + len > extra_len) break;
      if (id == 0x0001) {
        const unsigned char* f = extra + e + 4;
        std::size_t left = len;
        // Moves on just for fields that are present. With the uncompressed size and the offset all
        // ones and a compressed size of 1000, the block holds two numbers, and the second is the
        // offset. The uncompressed size isn't stored, but it has to be taken to reach the fields
        // after it.
        auto take = [&](std::uint64_t& field, bool wanted) {
          if (!wanted || left < 8) return;
          field = le64(f);
          f += 8;
          left -= 8;
        };
        take(uncompressed, uncompressed == 0xFFFFFFFF);
        take(s.compressed_size, s.compressed_size == 0xFFFFFFFF);
        take(s.local_offset, s.local_offset == 0xFFFFFFFF);
      }
      e += 4 + len;
    }
    archive.stored_.push_back(s);
    at += 46 + name_len + extra_len + comment_len;
  }
  return archive;
}

std::uint64_t ZipArchive::size() const {
  zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Sizes the codec doesn't mark as valid are reported as 0. A failure to read the stat, the name or
// the attributes fails the whole entry.
std::expected<ZipEntryInfo, std::string> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, ZIP_FL_ENC_STRICT, &st) != 0)
    return std::unexpected(archive_error_text(zip_.get()));
  ZipEntryInfo info;
  const char* name = zip_get_name(zip_.get(), index, ZIP_FL_ENC_STRICT);
  if (!name) return std::unexpected(archive_error_text(zip_.get()));
  info.name = store::lossy_utf8(name);
  info.name_has_nul = index < stored_.size() && stored_[index].name_has_nul;
  info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip_.get(), index, 0, &opsys, &attributes) != 0)
    return std::unexpected(archive_error_text(zip_.get()));
  info.opsys = opsys;
  info.attributes = attributes;
  return info;
}

// The caller must have checked that `index` is in range and that 30 bytes at the offset lie inside
// the file, as check_local_header does.
bool ZipArchive::read_header_at(std::uint64_t index, unsigned char* out) const {
  constexpr std::size_t n = kLocalHeader;
  const std::uint64_t at = stored_[index].local_offset;
  if (at < window_at_ || at - window_at_ + n > window_.size()) {
    // One read for the headers that follow closely (entries of a few bytes, many to a block),
    // one small read for a header far from the next: reading past a large entry's data costs
    // more than a read of its own.
    std::uint64_t end = at + n;
    // With headers at 0, 100 and 5000, the window grows to 130 bytes and stops there, because 5030
    // - 130 exceeds the 2048-byte gap. The test for a header ending before `end` comes first,
    // since the subtraction after it would wrap for entries stored out of order.
    for (std::uint64_t j = index + 1; j < stored_.size() && j <= index + 4096; ++j) {
      const std::uint64_t next = stored_[j].local_offset;
      if (next + n < end || next + n - end > kHeaderGap || next + n - at > kHeaderWindow ||
          next + n > file_size_)
        break;
      end = std::max(end, next + n);
    }
    window_.resize(static_cast<std::size_t>(end - at));
    window_at_ = at;
    if (!read_at(fd_, window_.data(), window_.size(), at)) {
      // An empty window matches no offset, so the next call reads again instead of using bytes
      // that were never filled in.
      window_.clear();
      return false;
    }
  }
  std::memcpy(out, window_.data() + (at - window_at_), n);
  return true;
}

std::expected<void, std::string> ZipArchive::check_local_header(std::uint64_t index) const {
  if (index >= stored_.size()) return std::unexpected(std::string(kInconsistent));
  const Stored& s = stored_[index];
  unsigned char h[kLocalHeader];
  if (s.local_offset > file_size_ || file_size_ - s.local_offset < kLocalHeader ||
      !read_header_at(index, h))
    return std::unexpected(std::string("the local header lies past the end of the file"));
  if (le32(h) != 0x04034b50)
    return std::unexpected(std::string("no local header where the directory says"));
  // Name and extra lengths come from the local header, as they may differ from the directory's:
  // offset 1000, name 9 and extra 28 put the data at 1067. The compressed size comes from the
  // directory, because a local header may leave it 0 when the sizes follow the data.
  const std::uint64_t data = s.local_offset + 30 + le16(h + 26) + le16(h + 28);
  if (data > file_size_ || s.compressed_size > file_size_ - data)
    return std::unexpected(std::string("the entry's data runs past the end of the file"));
  return {};
}

std::expected<ZipEntryStream, std::string> ZipArchive::open_entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // An entry without a known size is turned down, because the stream needs the declared size to
  // compare with at its end.
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return std::unexpected(archive_error_text(zip_.get()));
  zip_file_t* f = zip_fopen_index(zip_.get(), index, 0);
  if (!f) return std::unexpected(archive_error_text(zip_.get()));
  ZipEntryStream stream;
  stream.file_.reset(f);
  stream.declared_ = st.size;
  return stream;
}

}  // namespace larkspur::archive
