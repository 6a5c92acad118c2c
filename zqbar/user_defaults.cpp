/*
 * Keeps the defaults as an ordered key/value list, read from a plist file when constructed. The
 * setters change only memory, and synchronize writes the whole list back, creating the parent
 * folder first.
 */
#include "zqbar/user_defaults.h"

#include <filesystem>

namespace zq::zqbar {

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
  if (auto plist = readPlistFile(path_)) {
    // A file whose root is not a dictionary leaves the values empty.
    if (auto* dict = std::get_if<PlistDict>(&plist->value)) values_ = std::move(*dict);
  }
}

// A linear search; set keeps keys unique, so at most one entry matches.
std::optional<Plist> UserDefaults::objectForKey(const std::string& key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void UserDefaults::set(const std::string& key, Plist value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  // New keys are appended, so the written file keeps the order in which keys were first set.
  values_.emplace_back(key, std::move(value));
}

void UserDefaults::setBool(bool value, const std::string& key) { set(key, Plist{value}); }

void UserDefaults::setObject(const std::string& value, const std::string& key) { set(key, Plist{value}); }

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::erase_if(values_, [&](const auto& kv) { return kv.first == key; });
}

bool UserDefaults::synchronize() {
  std::error_code ec;
  auto parent = std::filesystem::path(path_).parent_path();
  // Failures to create the directory are dropped into ec; only writePlistFile's result reaches the
  // caller.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  return writePlistFile(path_, Plist{values_}, true);
}

// For example, "  -007" skips the blanks, the sign and the zeros and reaches '7', which is true.
// "0", "" and "no" are false, and any other type is false.
bool boolValue(const Plist& value) {
  if (auto* b = std::get_if<bool>(&value.value)) return *b;
  if (auto* i = std::get_if<int64_t>(&value.value)) return *i != 0;
  if (auto* d = std::get_if<double>(&value.value)) return *d != 0;
  auto* s = std::get_if<std::string>(&value.value);
  if (!s) return false;
  size_t i = 0;
  while (i < s->size() && ((*s)[i] == ' ' || (*s)[i] == '\t' || (*s)[i] == '\n')) ++i;
  if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
  while (i < s->size() && (*s)[i] == '0') ++i;
  // Text that was only blanks, a sign or zeros ends here as false.
  if (i >= s->size()) return false;
  char c = (*s)[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace zq::zqbar
