#pragma once
// A bounded capture of one output stream: its first and last characters and how many lay between.

#include <cstdint>
#include <string>
#include <string_view>

namespace larkspur::proc {

class OutputCut {
 public:
  explicit OutputCut(std::size_t head_chars = 2500, std::size_t tail_chars = 4500)
      : head_max_(head_chars), tail_max_(tail_chars) {}

  // Appends valid UTF-8 text. Cuts fall on character boundaries.
  void append(std::string_view text);

  std::uint64_t cut() const { return cut_; }
  // The head, then the tail; with "\n[… {n} characters cut …]\n" between them when some were cut.
  std::string render() const;
  // The same with at most the first `head_chars` of the head and the last `tail_chars` of the
  // tail; what is left out counts as cut.
  std::string render(std::size_t head_chars, std::size_t tail_chars) const;
  std::size_t head_chars() const { return head_chars_; }
  std::size_t tail_chars() const { return tail_chars_; }

 private:
  std::size_t head_max_, tail_max_;
  std::string head_, tail_;
  std::size_t head_chars_ = 0, tail_chars_ = 0;
  std::uint64_t cut_ = 0;
};

}  // namespace larkspur::proc
