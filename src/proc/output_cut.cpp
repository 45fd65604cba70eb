/*
 * Keeps the first characters of a stream for good and the latest ones in a sliding tail, counting
 * those that fall between. New text fills the head first, and only the rest reaches the tail.
 * Rendering reads the kept strings without changing them, so it can be repeated while output still
 * arrives.
 */
#include "proc/output_cut.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "proc/utf8_stream.hpp"

namespace larkspur::proc {

void OutputCut::append(std::string_view text) {
  if (head_chars_ < head_max_) {
    std::size_t room = head_max_ - head_chars_;
    std::size_t at = utf8_offset(text, room);
    std::string_view part = text.substr(0, at);
    head_.append(part);
    head_chars_ += utf8_length(part);
    text.remove_prefix(at);
  }
  if (text.empty()) return;
  std::size_t chars = utf8_length(text);
  if (chars >= tail_max_) {
    // The chunk alone fills the tail: everything held before it is cut.
    std::size_t skip = chars - tail_max_;
    // With the default limits, a first chunk of 10000 characters puts 2500 in the head; of the
    // 7500 left, 3000 are skipped and counted here.
    cut_ += tail_chars_ + skip;
    tail_.assign(text.substr(utf8_offset(text, skip)));
    tail_chars_ = tail_max_;
    return;
  }
  tail_.append(text);
  tail_chars_ += chars;
  if (tail_chars_ > tail_max_) {
    std::size_t excess = tail_chars_ - tail_max_;
    tail_.erase(0, utf8_offset(tail_, excess));
    tail_chars_ = tail_max_;
    cut_ += excess;
  }
}

std::string OutputCut::render() const {
  return render(head_chars_, tail_chars_);
}

std::string OutputCut::render(std::size_t head_chars, std::size_t tail_chars) const {
  head_chars = std::min(head_chars, head_chars_);
  tail_chars = std::min(tail_chars, tail_chars_);
  std::string_view head = std::string_view(head_).substr(0, utf8_offset(head_, head_chars));
  std::string_view tail =
      std::string_view(tail_).substr(utf8_offset(tail_, tail_chars_ - tail_chars));
  std::uint64_t cut = cut_ + (head_chars_ - head_chars) + (tail_chars_ - tail_chars);
  // Zero also means neither part was trimmed, so both strings go out whole.
  if (cut == 0) return head_ + tail_;
  return fmt::format("{}\n[\u2026 {} characters cut \u2026]\n{}", head, cut, tail);
}

}  // namespace larkspur::proc
