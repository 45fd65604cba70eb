#pragma once
// The latest bytes of a process's output in a fixed ring, addressed by their position in the whole
// stream since the start (bytes already dropped included).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur::proc {

class OutputRing {
 public:
  explicit OutputRing(std::size_t capacity = 1048576) : capacity_(capacity) {}

  // Appends bytes; beyond the capacity the oldest are dropped. No copy of the held bytes.
  void append(std::string_view bytes);

  std::uint64_t dropped() const { return total_ - size_; }
  std::uint64_t total() const { return total_; }

  // The held bytes from stream position `from` (at least dropped()), at most `max` of them.
  std::string copy(std::uint64_t from, std::size_t max) const;

 private:
  std::size_t capacity_;
  std::vector<char> buf_;  // grows up to the capacity, then wraps
  std::size_t start_ = 0;  // index of the oldest held byte
  std::size_t size_ = 0;
  std::uint64_t total_ = 0;
};

// One read of a process's output.
struct OutputRead {
  std::string text;
  std::uint64_t offset = 0;       // the stream position where `text` begins
  std::uint64_t dropped = 0;      // requested bytes no longer held
  std::uint64_t next_offset = 0;  // the position of the first byte not consumed
};

// Reads at most `max_chars` characters from `offset` (clamped to the total), or, without one,
// from `max_chars` bytes before the end. Starts at the oldest held byte when the position was
// dropped, on the next character when it falls inside one; an incomplete character at the very
// end is left for a later read; bad bytes come out as U+FFFD, one per bad sequence.
OutputRead read_output(const OutputRing& ring, std::optional<std::uint64_t> offset,
                       std::size_t max_chars);

}  // namespace larkspur::proc
