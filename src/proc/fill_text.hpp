#pragma once
// Fills each "{}" of a message pattern with the next value, in order (this compiler has no
// std::format).

#include <concepts>
#include <string>
#include <string_view>

namespace larkspur::proc {
namespace detail {

inline void fill_one(std::string& out, std::string_view& pattern, std::string_view value) {
  auto at = pattern.find("{}");
  if (at == std::string_view::npos) return;
  out.append(pattern.substr(0, at));
  out.append(value);
  pattern.remove_prefix(at + 2);
}

template <class T>
std::string as_text(const T& v) {
  if constexpr (std::integral<T>) {
    return std::to_string(v);
  } else {
    return std::string(std::string_view(v));
  }
}

}  // namespace detail

template <class... Values>
std::string fill_text(std::string_view pattern, const Values&... values) {
  std::string out;
  (detail::fill_one(out, pattern, detail::as_text(values)), ...);
  out.append(pattern);
  return out;
}

}  // namespace larkspur::proc
