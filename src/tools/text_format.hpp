#pragma once
// A small "{}" formatter: the standard library on this compiler has no <format>.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace larkspur::tools {

namespace detail {

inline void append_arg(std::string& out, std::string_view s) {
  out.append(s);
}
inline void append_arg(std::string& out, const char* s) {
  out.append(s);
}
inline void append_arg(std::string& out, const std::string& s) {
  out.append(s);
}
inline void append_arg(std::string& out, char c) {
  out.push_back(c);
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_arg(std::string& out, T v) {
  out.append(std::to_string(v));
}

inline void format_rest(std::string& out, std::string_view f) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    if ((f[i] == '{' || f[i] == '}') && i + 1 < f.size() && f[i + 1] == f[i]) ++i;
    out.push_back(f[i]);
  }
}

template <class First, class... Rest>
void format_rest(std::string& out, std::string_view f, const First& first, const Rest&... rest) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    if ((f[i] == '{' || f[i] == '}') && i + 1 < f.size() && f[i + 1] == f[i]) {
      out.push_back(f[i]);
      ++i;
    } else if (f[i] == '{' && i + 1 < f.size() && f[i + 1] == '}') {
      append_arg(out, first);
      format_rest(out, f.substr(i + 2), rest...);
      return;
    } else {
      out.push_back(f[i]);
    }
  }
}

}  // namespace detail

// Fills each "{}" with the next argument (texts, characters, integers); "{{" and "}}" are
// literal braces.
template <class... Args>
std::string format_text(std::string_view f, const Args&... args) {
  std::string out;
  out.reserve(f.size() + 16 * sizeof...(args));
  detail::format_rest(out, f, args...);
  return out;
}

// A number with one decimal, rounded ("2.9").
std::string one_decimal(double v);

}  // namespace larkspur::tools
