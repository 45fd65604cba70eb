/*
 * Holds the newest bytes of a stream in a circular buffer and serves them as UTF-8 text by
 * absolute stream offset. Appending overwrites the oldest bytes once the buffer is full, while the
 * running total keeps offsets stable. A reader passes each result's next offset to the following
 * read and learns how many requested bytes were already overwritten.
 */
#include "proc/output_ring.hpp"

#include <algorithm>

#include "proc/utf8_stream.hpp"

namespace larkspur::proc {

void OutputRing::append(std::string_view bytes) {
  total_ += bytes.size();
  if (bytes.size() >= capacity_) {
    buf_.assign(bytes.end() - static_cast<std::ptrdiff_t>(capacity_), bytes.end());
    start_ = 0;
    size_ = capacity_;
    return;
  }
  // Grow until the capacity is reached; from then on overwrite the oldest bytes in place.
  if (buf_.size() < capacity_) {
    std::size_t grow = std::min(bytes.size(), capacity_ - buf_.size());
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(grow));
    size_ += grow;
    bytes.remove_prefix(grow);
  }
  while (!bytes.empty()) {
    std::size_t end = (start_ + size_) % capacity_;
    std::size_t n = std::min(bytes.size(), capacity_ - end);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
              buf_.begin() + static_cast<std::ptrdiff_t>(end));
    bytes.remove_prefix(n);
    // With capacity 8, a full ring and start 6, five bytes go in as two at index 6 and three at
    // index 0; start moves to 0, then to 3.
    std::size_t over = size_ + n > capacity_ ? size_ + n - capacity_ : 0;
    size_ += n - over;
    start_ = (start_ + over) % capacity_;
  }
}

std::string OutputRing::copy(std::uint64_t from, std::size_t max) const {
  std::string out;
  if (from < dropped() || from >= total_) return out;
  std::size_t skip = static_cast<std::size_t>(from - dropped());
  std::size_t n = std::min(max, size_ - skip);
  out.reserve(n);
  // The check above ensures a byte is held, so the divisor isn't zero.
  std::size_t at = (start_ + skip) % buf_.size();
  while (n > 0) {
    std::size_t run = std::min(n, buf_.size() - at);
    out.append(buf_.data() + at, run);
    n -= run;
    at = 0;
  }
  return out;
}

OutputRead read_output(const OutputRing& ring, std::optional<std::uint64_t> offset,
                       std::size_t max_chars) {
  std::uint64_t total = ring.total();
  std::uint64_t requested;
  if (offset) {
    requested = std::min(*offset, total);
  } else {
    // This counts bytes, so multi-byte text yields fewer than max_chars characters.
    requested = total >= max_chars ? total - max_chars : 0;
  }
  std::uint64_t start = std::max(requested, ring.dropped());
  OutputRead r;
  r.dropped = start - requested;

  // No character takes more than four bytes, so this window always holds enough.
  std::string bytes = ring.copy(start, max_chars * 4 + 4);
  bool window_reaches_end = start + bytes.size() == total;
  std::size_t i = 0;
  // The start may fall inside a character, whose remaining continuation bytes are skipped.
  while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80)
    ++i;
  r.offset = start + i;
  std::size_t chars = 0;
  while (i < bytes.size() && chars < max_chars) {
    Utf8Step s = utf8_step(std::string_view(bytes).substr(i));
    // A character still arriving stays unread, and next_offset points at its first byte.
    if (s.kind == Utf8Step::Kind::incomplete && window_reaches_end) break;
    if (s.kind == Utf8Step::Kind::scalar) {
      r.text.append(bytes, i, s.length);
    } else {
      r.text.append("\xEF\xBF\xBD");
    }
    i += s.length;
    ++chars;
  }
  r.next_offset = start + i;
  return r;
}

}  // namespace larkspur::proc
