#pragma once
// zqld's command line: one or two dashes, "-name=value" or "-name value" (a boolean only
// as "-name" or "-name=value"), parsing stops at the first argument that is not an
// option, at "-" or after "--". Mistakes are reported with fixed texts ("flag provided
// but not defined: -x", ...) and the listing, so scripts that drive it can rely on them.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zq::flag {

class FlagSet {
 public:
  enum class Outcome { ok, help, error };

  // programName is argv[0] as invoked; it fills "Usage of %s:".
  explicit FlagSet(std::string programName);

  // Each definition stores the default into *target at once, so an option that is never
  // given holds its default. Defining a name twice throws std::logic_error.
  void String(std::string name, std::string* target, std::string def, std::string usage);
  void Int64(std::string name, int64_t* target, int64_t def, std::string usage);
  void Bool(std::string name, bool* target, bool def, std::string usage);

  // Parses args (argv without argv[0]). On a mistake writes the complaint, then the
  // usage (PrintUsage) to err and returns error; on -h/-help (when not defined) writes
  // only the usage and returns help. Parsing stops at the first mistake.
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err);

  // Arguments left after the options (the stopping argument onwards, "--" dropped).
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and a newline, then PrintDefaults.
  void PrintUsage(std::ostream& out) const;
  // One line per option sorted by name: `  -name=default: usage`, text defaults quoted.
  void PrintDefaults(std::ostream& out) const;

 private:
  struct Flag {
    std::variant<std::string*, int64_t*, bool*> target;
    std::string defValue;  // as listed, already quoted for text options
    std::string usage;
  };

  void define(std::string name, Flag flag);
  Outcome fail(std::ostream& err, const std::string& complaint);

  std::string program_;
  std::map<std::string, Flag> flags_;  // ordered: the listing is sorted by name
  std::vector<std::string> rest_;
};

// A text in double quotes for the listing and the complaints: quotes and backslashes
// escaped with a backslash, \a \b \f \n \r \t \v for those controls, \x.. for other
// controls and for bytes that are not valid UTF-8, \u.... or \U........ for characters
// that do not print (non-ASCII spaces, format characters), printable UTF-8 as is.
std::string Quote(std::string_view s);

// ParseInt64: an optional sign, then decimal digits, or "0x"/"0o"/"0b" and hex, octal or
// binary digits, or a leading "0" and octal digits; "_" only between digits (a base
// prefix counts as one); the value must fit a signed 64-bit integer. ParseBool: 1, t, T,
// TRUE, true, True and 0, f, F, FALSE, false, False. Each returns the reason reported in
// the complaint ("parse error", "value out of range"), or an empty view on success.
std::string_view ParseInt64(std::string_view s, int64_t& out);
std::string_view ParseBool(std::string_view s, bool& out);

}  // namespace zq::flag
