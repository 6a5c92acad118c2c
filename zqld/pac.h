#pragma once
// The proxy auto-configuration script: the document root's "pac.js" rendered as a
// mustache template with "proxy" and "domains", read anew at every request.
#include <optional>
#include <string>
#include <vector>

namespace zq::zqld {

// True when every byte of name may stand inside a quoted script text as it is: a host
// name, an IPv4 or IPv6 literal. Other names could never match a host, and a quote or a
// backslash in one would rewrite the script, so they are left out of the values.
bool pacSafeName(const std::string& name);

// The rendered script, or nullopt when the template cannot be read or parsed. The names
// are iterated in ascending byte order; nothing is escaped.
std::optional<std::string> renderPAC(const std::string& templatePath, const std::string& proxy,
                                     std::vector<std::string> domains);

// The template's name: the absolute form of the document root followed by "/pac.js".
std::string pacTemplatePath(const std::string& docRoot);

}  // namespace zq::zqld
