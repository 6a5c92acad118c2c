/*
 * Parses a command line into variables the caller owns. Each String, Int64 or Bool definition
 * writes its default into the target at once, and records a typed pointer, the listed default and
 * the usage text in a map sorted by name. Parse walks the arguments, splits "-name=value" and
 * converts the value with ParseBool or ParseInt64 straight into the target. It stops at the first
 * operand or the first mistake. Complaints and the listing show values through Quote, which
 * decodes UTF-8 one character at a time with decodeRune and escapes what isPrint rejects.
 */
#include "zqld/flags.h"

#include <stdexcept>
#include <utility>

#include "util/format.h"

namespace zq::flag {

namespace {

// These reasons are views of static literals, so the reason a parser hands back stays valid after
// the call returns.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";
constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t value;
  size_t width;
};

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// One UTF-8 character: overlong forms, surrogates and values past U+10FFFF are invalid,
// and an invalid sequence yields (U+FFFD, 1) so only its first byte is consumed.
Rune decodeRune(std::string_view s) {
  // The caller must pass a non-empty view, because the first byte is read unchecked; later bytes
  // are read only after the size check.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (s.size() >= 2 && isCont(b(1))) return {char32_t(b0 & 0x1F) << 6 | (b(1) & 0x3F), 2};
    return {kRuneError, 1};
  }
  // Narrowing the second byte rejects bad forms early: at least 0xA0 after 0xE0 (overlong), at
  // most 0x9F after 0xED (surrogates), at least 0x90 after 0xF0, and at most 0x8F after 0xF4 (past
  // U+10FFFF). For example, E0 80 80 yields (U+FFFD, 1).
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  size_t width;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < width || b(1) < lo || b(1) > hi) return {kRuneError, 1};
  // The lead byte keeps four payload bits in a three-byte form and three in a four-byte form, and
  // each continuation byte adds six. For example, E2 82 AC gives 0x2<<12 | 0x02<<6 | 0x2C =
  // U+20AC.
  char32_t r = b0 & (width == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < width; ++i) {
    if (!isCont(b(i))) return {kRuneError, 1};
    r = r << 6 | (b(i) & 0x3F);
  }
  return {r, width};
}

// Whether a character prints as itself, without the full Unicode tables: controls,
// non-ASCII spaces, format characters, private use and noncharacters are escaped;
// unassigned code points count as printable.
bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r < 0x7F) return true;
  static constexpr std::pair<char32_t, char32_t> kNotPrint[] = {
      {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
      {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680}, {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
      {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0001, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  for (auto [lo, hi] : kNotPrint) {
    if (r >= lo && r <= hi) return false;
  }
  // These are the noncharacters at the end of every plane: U+FFFE, U+FFFF, U+1FFFE and so on,
  // whose low sixteen bits are FFFE or FFFF.
  return (r & 0xFFFE) != 0xFFFE;
}

// Writes exactly `digits` lowercase nibbles, most significant first, and drops any bits above
// them; for example (0x1b, 2) gives "1b" and (0x85, 4) gives "0085".
void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Setting bit 0x20 lowers ASCII letters and leaves digits unchanged; other bytes may change too,
// so the result is only compared with letters.
unsigned char lower(unsigned char c) { return c | ('x' - 'X'); }

// '_' only separates digits, where a base prefix counts as a digit: "1_000" and "0x_ff"
// pass, "_1", "1__0" and "1_" do not.
bool underscoreOK(std::string_view s) {
  // saw holds the kind of the last character: '^' for the start, '0' for a digit or prefix, '_'
  // for a separator and '!' for anything else.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    unsigned char c = s[i];
    // Hex letters count as digits only after a 0x prefix, so "0b1_a" fails because 'a' is marked
    // '!' right after '_'.
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune r = decodeRune(s);
    std::string_view bytes = s.substr(0, r.width);
    s.remove_prefix(r.width);
    // Width 1 marks a byte that decodeRune rejected; a valid U+FFFD in the input has width 3 and
    // is copied as it stands. For example, "\xC3(" becomes "\xc3(" because only the lone lead byte
    // is escaped.
    if (r.width == 1 && r.value == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(bytes[0]), 2);
      continue;
    }
    if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += bytes;
      continue;
    }
    if (isPrint(r.value)) {
      out += bytes;
      continue;
    }
    switch (r.value) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r.value < ' ' || r.value == 0x7F) {
          out += "\\x";
          appendHex(out, r.value, 2);
        } else if (r.value < 0x10000) {
          out += "\\u";
          appendHex(out, r.value, 4);
        } else {
          out += "\\U";
          appendHex(out, r.value, 8);
        }
    }
  }
  out += '"';
  return out;
}

std::string_view ParseInt64(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kParseError;
  // This copy keeps any base prefix, because underscoreOK judges the prefix as a digit.
  const std::string_view unsignedPart = s;

  int base = 10;
  // A letter prefix needs at least one more character, so "0x" alone is read as octal "x" and
  // fails the digit check. Otherwise a leading 0 means octal: "017" is 15 and "0" is 0.
  if (s[0] == '0') {
    unsigned char prefix = s.size() >= 3 ? lower(s[1]) : 0;
    base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : prefix == 'x' ? 16 : 8;
    s.remove_prefix(prefix == 'b' || prefix == 'o' || prefix == 'x' ? 2 : 1);
  }

  // Digits are taken in order, so an overflow is reported before a later bad digit.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (unsigned char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters map to 10 and up whatever the base, and the base check below then rejects 'g' in
      // hex or '9' in octal.
      d = lower(c) - 'a' + 10;
    } else {
      return kParseError;
    }
    if (d >= unsigned(base)) return kParseError;
    // The multiply overflow is caught before it happens: in base 10 the cutoff is
    // 1844674407370955162, and any n that large would pass 2^64-1 once multiplied by 10. The sum
    // is checked by wraparound, with next < n.
    if (n >= cutoff) return kRangeError;
    n *= base;
    uint64_t next = n + d;
    if (next < n) return kRangeError;
    n = next;
  }
  // Underscores are judged only after every digit is taken, so a value that overflows reports a
  // range error even when its underscores are bad.
  if (underscores && !underscoreOK(unsignedPart)) return kParseError;

  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // A negative value may reach a magnitude of 2^63, a positive one must stay below it. So
  // "-9223372036854775808" fits and "9223372036854775808" does not, and 0 - n wraps to the
  // two's-complement bits.
  if (neg ? n > kLimit : n >= kLimit) return kRangeError;
  out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  // out is written only on success, so a failed parse leaves the target unchanged.
  return {};
}

std::string_view ParseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
  } else if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
  } else {
    return kParseError;
  }
  return {};
}

FlagSet::FlagSet(std::string programName) : program_(std::move(programName)) {}

void FlagSet::define(std::string name, Flag flag) {
  // A duplicate name throws only after the caller's target has already received the new default.
  if (!flags_.emplace(name, std::move(flag)).second) throw std::logic_error("flag redefined: " + name);
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string usage) {
  std::string shown = Quote(def);
  *target = std::move(def);
  define(std::move(name), Flag{target, std::move(shown), std::move(usage)});
}

void FlagSet::Int64(std::string name, int64_t* target, int64_t def, std::string usage) {
  *target = def;
  define(std::move(name), Flag{target, std::to_string(def), std::move(usage)});
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string usage) {
  *target = def;
  define(std::move(name), Flag{target, def ? "true" : "false", std::move(usage)});
}

FlagSet::Outcome FlagSet::fail(std::ostream& err, const std::string& complaint) {
  err << complaint << '\n';
  PrintUsage(err);
  return Outcome::error;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  // rest_ is cleared first and filled only on success, so after an error or help Args() is empty.
  rest_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument, one not starting with '-', or a lone "-" ends the options and stays in
    // Args().
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      // "--" itself is consumed, and everything after it, dashes or not, is left as operands.
      if (arg.size() == 2) {
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // Three or more dashes, or a name that starts with '=', is bad syntax: for example "---v" or
    // "-=1".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, Sprintf("bad flag syntax: %s", arg));
    ++next;

    bool hasValue = false;
    std::string value;
    // The split is at the first '=', so "-o=a=b" sets o to "a=b", and "-o=" gives a value that is
    // present but empty.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // -h and -help are built in only while no flag of that name is defined.
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return Outcome::help;
      }
      return fail(err, Sprintf("flag provided but not defined: -%s", name));
    }

    if (bool** target = std::get_if<bool*>(&it->second.target)) {
      // A bool never takes the next argument: "-v false" leaves "false" as an operand.
      if (!hasValue) {
        **target = true;
      } else if (auto reason = ParseBool(value, **target); !reason.empty()) {
        return fail(err, Sprintf("invalid boolean value %s for -%s: %s", Quote(value), name, reason));
      }
      continue;
    }

    // Text and integer options take the next argument whatever it looks like, so "-o -v" sets o to
    // "-v", and the index moves past it.
    if (!hasValue && next < args.size()) {
      value = args[next++];
      hasValue = true;
    }
    if (!hasValue) return fail(err, Sprintf("flag needs an argument: -%s", name));
    if (std::string** target = std::get_if<std::string*>(&it->second.target)) {
      **target = value;
    } else if (auto reason = ParseInt64(value, *std::get<int64_t*>(it->second.target)); !reason.empty()) {
      return fail(err, Sprintf("invalid value %s for flag -%s: %s", Quote(value), name, reason));
    }
  }
  rest_.assign(args.begin() + next, args.end());
  return Outcome::ok;
}

void FlagSet::PrintUsage(std::ostream& out) const {
  out << "Usage of " << program_ << ":\n";
  PrintDefaults(out);
}

void FlagSet::PrintDefaults(std::ostream& out) const {
  for (const auto& [name, flag] : flags_) out << "  -" << name << '=' << flag.defValue << ": " << flag.usage << '\n';
}

}  // namespace zq::flag
