#include "zqbar/workspace.h"

#include <cctype>

namespace zq::zqbar {

bool isAbsoluteURL(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':') return i + 1 < url.size();
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

void OpenerWorkspace::openURL(const std::string& url) {
  if (!isAbsoluteURL(url)) return;
  // The opener goes on in the background, since some wait for the browser to exit; what it
  // says (the URL, or why it could not open it) goes to the app's own output.
  processes_.run({"/bin/sh", {"-c", "\"$0\" \"$1\" &", opener_, url}, false, false});
}

}  // namespace zq::zqbar
