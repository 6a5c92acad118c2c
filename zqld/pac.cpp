/*
 * Renders the proxy auto-configuration template. The template file is read whole and parsed as
 * mustache with escaping turned off. It is then filled with the proxy text and a sorted list of
 * the domains that pass pacSafeName.
 */
#include "zqld/pac.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>

namespace zq::zqld {

bool pacSafeName(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':';
  });
}

std::optional<std::string> renderPAC(const std::string& templatePath, const std::string& proxy,
                                     std::vector<std::string> domains) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(templatePath, ec)) return std::nullopt;
  std::ifstream in(templatePath, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file is not streamed, since inserting an rdbuf that yields no characters would set
  // failbit on text.
  if (in.peek() != std::ifstream::traits_type::eof()) text << in.rdbuf();
  if (in.bad()) return std::nullopt;

  kainjow::mustache::mustache tmpl(text.str());
  if (!tmpl.is_valid()) return std::nullopt;
  // Values go in verbatim; only the pacSafeName filter below keeps a domain from altering the
  // script.
  tmpl.set_custom_escape([](const std::string& s) { return s; });

  std::sort(domains.begin(), domains.end());
  kainjow::mustache::data names{kainjow::mustache::data::type::list};
  for (auto& d : domains) {
    if (pacSafeName(d)) names << kainjow::mustache::data(std::move(d));
  }
  kainjow::mustache::data values;
  values.set("proxy", proxy);
  values.set("domains", names);
  return tmpl.render(values);
}

std::string pacTemplatePath(const std::string& docRoot) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(docRoot.empty() ? "." : docRoot, ec).lexically_normal();
  // Trailing slashes are stripped next so the name has one separator before pac.js; a root of "/"
  // keeps its single slash.
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text + "/pac.js";
}

}  // namespace zq::zqld
