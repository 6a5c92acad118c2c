#pragma once
// Property lists through libplist: values of text, booleans, numbers, arrays and
// dictionaries whose keys keep the order in which they were set.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zq::zqbar {

struct Plist;
using PlistArray = std::vector<Plist>;
using PlistDict = std::vector<std::pair<std::string, Plist>>;

struct Plist {
  using Value = std::variant<std::string, bool, int64_t, double, PlistArray, PlistDict>;
  // Declared here and defaulted in the source: clang cannot check a defaulted copy of a
  // variant that holds pairs of its own type while the pair is still incomplete.
  Plist();
  Plist(Value v);  // NOLINT: every value is a property list
  Plist(const Plist& other);
  Plist(Plist&& other) noexcept;
  Plist& operator=(const Plist& other);
  Plist& operator=(Plist&& other) noexcept;
  ~Plist();

  Value value;
};

// XML or binary; none when the file is missing or not a property list.
std::optional<Plist> readPlistFile(const std::string& path);
// Writes XML; `atomically` goes through a temporary file and a rename.
bool writePlistFile(const std::string& path, const Plist& plist, bool atomically);
std::string plistToXML(const Plist& plist);

// A dictionary file with every value as text (dictionaryWithContentsOfFile:, then each
// value in its text form); none when the file cannot be read as a dictionary.
std::optional<std::map<std::string, std::string>> readTextDictionary(const std::string& path);
// The text form of a value: numbers in decimal, booleans as 1 or 0.
std::string plistText(const Plist& value);

}  // namespace zq::zqbar
