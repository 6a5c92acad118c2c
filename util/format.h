#pragma once
// Printf-shaped formatting for log lines and error texts: every %s, %d or %v takes
// the next argument in its stream form; %% is a percent sign.
#include <sstream>
#include <string>
#include <string_view>

namespace zq {

namespace detail {
inline void formatRest(std::ostringstream& out, std::string_view fmt) {
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == '%') ++i;
    out << fmt[i];
  }
}

template <class First, class... Rest>
void formatRest(std::ostringstream& out, std::string_view fmt, const First& first, const Rest&... rest) {
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out << fmt[i];
      continue;
    }
    char verb = fmt[i + 1];
    if (verb == '%') {
      out << '%';
      ++i;
      continue;
    }
    if (verb == 's' || verb == 'd' || verb == 'v') {
      out << first;
      formatRest(out, fmt.substr(i + 2), rest...);
      return;
    }
    out << fmt[i];
  }
}
}  // namespace detail

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  std::ostringstream out;
  detail::formatRest(out, fmt, args...);
  return out.str();
}

}  // namespace zq
