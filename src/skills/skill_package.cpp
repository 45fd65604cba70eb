/*
 * Packs a local skill's folder into a gzip-compressed tar held in memory. pack_skill_tarball
 * checks the record and the file list, then reads each file and hands it to a TarGzWriter.
 * add_file and finish cut the archive into 512-byte-aligned pieces and pass them to write, the one
 * place that runs deflate. Output gathers in out_, and over_ stays set once out_ has passed max_:
 * write then drops its input and still reports success, so a caller has to ask over_limit as well
 * as check the result. finish moves out_ away, so it comes last and once.
 */
#include "skills/skill_package.hpp"

#include <cstring>
#include <system_error>
#include <zlib.h>

#include "tools/file_access.hpp"
#include "tools/workspace_paths.hpp"

namespace larkspur::skills {
namespace {

constexpr std::size_t kBlock = 512;

// Fills from the right, lowest three bits last: 0644 in a field of width 8 becomes "0000644" and a
// NUL. Digits that don't fit are dropped, so a 12-byte size field holds values below 8 GiB.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
  // width - 1 digits and a NUL, as tar writes them.
  for (std::size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = '\0';
}

// A GNU header: name, mode 0644, owner and group left as zero bytes, size, time 0, type.
std::string header(std::string_view name, std::uint64_t size, char type) {
  std::string h(kBlock, '\0');
  // A longer name is cut here; add_file has already written it whole in the record before this
  // one.
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  put_octal(h.data() + 100, 8, 0644);
  put_octal(h.data() + 124, 12, size);
  put_octal(h.data() + 136, 12, 0);
  h[156] = type;
  std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic and version, NUL-terminated
  // The checksum counts its own field as eight spaces, so this comes after the other fields are
  // set and before the sum.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h)
    sum += c;
  // Six digits always suffice: 512 bytes of 255 sum to 130560, octal 377000. The NUL lands on byte
  // 154 and the space goes after it.
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

// The outer remainder makes a full block need nothing: 513 gives 511 zeros, while 512 and 0 give
// none.
std::string padding(std::size_t size) {
  return std::string((kBlock - size % kBlock) % kBlock, '\0');
}

}  // namespace

struct TarGzWriter::Stream {
  z_stream zs{};
  gz_header gz{};
  bool open = false;
};

TarGzWriter::TarGzWriter(std::size_t max_bytes) : z_(new Stream), max_(max_bytes) {
  // Adding 16 to the window bits asks zlib for a gzip wrapper. A constructor can't return an
  // error, so a failed start is kept in `open` and reported by write.
  z_->open = deflateInit2(&z_->zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (z_->open) {
    // No name, no comment, time 0, operating system 255: the same header on every machine.
    z_->gz.os = 255;
    // zlib keeps this pointer and reads the header during deflate, so gz has to live as long as
    // zs.
    deflateSetHeader(&z_->zs, &z_->gz);
  }
}

TarGzWriter::~TarGzWriter() {
  if (z_->open) deflateEnd(&z_->zs);
  delete z_;
}

std::expected<void, std::string> TarGzWriter::write(std::string_view bytes, bool last) {
  if (!z_->open) return std::unexpected(std::string("gzip: could not start the compressor"));
  if (over_) return {};
  z_->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_->zs.avail_in = static_cast<uInt>(bytes.size());
  char buffer[16384];
  for (;;) {
    z_->zs.next_out = reinterpret_cast<Bytef*>(buffer);
    z_->zs.avail_out = sizeof buffer;
    int rc = deflate(&z_->zs, last ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is let through: it only means no progress was possible, as with the empty data
    // of an empty file.
    if (rc == Z_STREAM_ERROR) return std::unexpected(std::string("gzip: stream error"));
    out_.append(buffer, sizeof buffer - z_->zs.avail_out);
    // Tested after the append, so out_ can pass max_ by up to one buffer before the stream stops.
    if (out_.size() > max_) {
      over_ = true;
      return {};
    }
    // A full buffer may mean more output is waiting, so without `last` the loop ends only when
    // input is used up and room remains.
    if (last ? rc == Z_STREAM_END : (z_->zs.avail_in == 0 && z_->zs.avail_out != 0)) return {};
  }
}

std::expected<void, std::string> TarGzWriter::add_file(std::string_view name,
                                                       std::string_view data) {
  if (name.size() > 100) {
    // The NUL counts in the record's size: a 120-byte name gives size 121 and 391 bytes of
    // padding.
    std::string long_name(name);
    long_name += '\0';
    if (auto r = write(header("././@LongLink", long_name.size(), 'L'), false); !r) return r;
    if (auto r = write(long_name + padding(long_name.size()), false); !r) return r;
  }
  if (auto r = write(header(name, data.size(), '0'), false); !r) return r;
  if (auto r = write(data, false); !r) return r;
  return write(padding(data.size()), false);
}

std::expected<std::string, std::string> TarGzWriter::finish() {
  // Two zero blocks mark the end of a tar archive.
  if (auto r = write(std::string(2 * kBlock, '\0'), true); !r) return std::unexpected(r.error());
  return std::move(out_);
}

std::expected<std::string, std::string> pack_skill_tarball(const SkillRecord& skill) {
  const std::string h = "/" + skill.handle;
  // An organisation's skill can have a folder too, its unpacked cache, so the source is tested as
  // well.
  if (!skill.folder || skill.source == "org")
    return std::unexpected(h + " is not a skill on this computer");
  const fs::path& folder = *skill.folder;
  // Asking for one name over the limit tells a folder of exactly 200 files from a larger one.
  const auto files = list_skill_files(folder, kPackageMaxFiles + 1);
  if (files.size() > kPackageMaxFiles)
    return std::unexpected(h + " has more than " + std::to_string(kPackageMaxFiles) +
                           " files: an organization's skill holds at most that");
  if (std::ranges::find(files, "SKILL.md") == files.end())
    return std::unexpected(h + ": its SKILL.md is no longer there");

  const std::string too_big =
      h + " is over 5 MB packed: an organization's skill holds at most that";
  TarGzWriter tar;
  for (const auto& file : files) {
    std::error_code ec;
    fs::path real = fs::canonical(folder / file, ec);
    if (ec || !tools::is_within(folder, real) || !fs::is_regular_file(real, ec))
      return std::unexpected(h + ": " + file + " is no longer in the skill's folder");
    struct stat st {};
    auto fd = tools::open_regular_nofollow(real, st);
    if (!fd) return std::unexpected(h + ": " + file + ": " + fd.error().text());
    std::string data;
    // The extra byte serves the same end: 1,048,576 bytes pass, one more is refused.
    if (int err = tools::read_fd_into(fd->get(), data, kPackageMaxFileBytes + 1); err != 0)
      return std::unexpected(h + ": " + file + ": " + tools::IoError{err}.text());
    if (data.size() > kPackageMaxFileBytes)
      return std::unexpected(h + ": " + file +
                             " is over 1 MB: an organization's skill holds files up to that");
    if (auto r = tar.add_file(file, data); !r)
      return std::unexpected(h + ": " + file + ": " + r.error());
    if (tar.over_limit()) return std::unexpected(too_big);
  }
  auto bytes = tar.finish();
  if (!bytes) return std::unexpected(bytes.error());
  // Asked again because deflate can hold output back until the stream is finished.
  if (tar.over_limit()) return std::unexpected(too_big);
  return bytes;
}

nlohmann::json skill_proposal_meta(const SkillRecord& skill) {
  return {{"description", skill.description}, {"handle", skill.handle}, {"source", skill.source}};
}

}  // namespace larkspur::skills
