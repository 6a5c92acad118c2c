#pragma once
// The app's standard user defaults, kept in a property-list file of the user's. Values
// are set in memory and reach the file at synchronize().
#include <optional>
#include <string>

#include "zqbar/property_list.h"

namespace zq::zqbar {

class UserDefaults {
 public:
  // Reads the file; a missing or broken file starts empty.
  explicit UserDefaults(std::string path);

  std::optional<Plist> objectForKey(const std::string& key) const;
  void setBool(bool value, const std::string& key);
  void setObject(const std::string& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  // Writes every value to the file; false when it could not be written.
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  void set(const std::string& key, Plist value);

  std::string path_;
  PlistDict values_;
};

// A stored value read as a boolean: numbers when not zero; text that starts, after
// blanks and leading zeros and a sign, with Y, y, T, t or a digit 1 to 9.
bool boolValue(const Plist& value);

}  // namespace zq::zqbar
