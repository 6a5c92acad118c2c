/*
 * Tests of FlagSet: the ParseCase table runs each argument vector through Parse against the four
 * flags in Options and checks the outcome, the text written to the error stream, every flag value
 * and the leftover arguments. On help or error, Parse writes any complaint, then "Usage of
 * <program>:" and the sorted defaults listing; on ok it writes nothing. Further tests cover the
 * listing alone, a user-defined help flag, redefinition, and the helpers ParseInt64, ParseBool and
 * Quote on their own.
 */
#include "zqld/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace zq::flag {
namespace {

using Outcome = FlagSet::Outcome;
using Args = std::vector<std::string>;

// Defined out of name order, so the listing has to sort them.
constexpr const char* kListing =
    "  -proxy=\"127.0.0.1:9778\": proxy server listening addr\n"
    "  -token=\"\": if remote server authorized token\n"
    "  -update=10: update interval (minute)\n"
    "  -v=false: version of the zqld\n";

// Each definition writes its default into the variable at once, so the initial values here, such
// as v = true, are replaced before any Parse.
struct Options {
  std::string proxy, token;
  int64_t update = 0;
  bool v = true;
  FlagSet set{"./bin/zqld"};

  Options() {
    set.Int64("update", &update, 10, "update interval (minute)");
    set.String("proxy", &proxy, "127.0.0.1:9778", "proxy server listening addr");
    set.Bool("v", &v, false, "version of the zqld");
    set.String("token", &token, "", "if remote server authorized token");
  }
};

// The field defaults equal an untouched Options, so each case names only what its arguments
// change.
struct ParseCase {
  const char* name;
  Args args;
  Outcome outcome = Outcome::ok;
  std::string complaint = "";  // error stream before the usage; usage follows unless ok
  std::string proxy = "127.0.0.1:9778";
  std::string token = "";
  int64_t update = 10;
  bool v = false;
  Args rest = {};
};

// The table shows the rules: one or two leading dashes; a non-bool flag takes its value after "="
// or from the next argument even if that starts with a dash; a bool takes a value only after "=";
// parsing stops at the first non-flag, empty or lone "-" argument, and one "--" is consumed before
// stopping; -h and -help give help when undefined; the first error stops parsing.
const ParseCase kParseCases[] = {
    {.name = "NoArguments", .args = {}},
    {.name = "OneDashEquals", .args = {"-proxy=1.2.3.4:5"}, .proxy = "1.2.3.4:5"},
    {.name = "TwoDashesNextArgument", .args = {"--proxy", "1.2.3.4:5"}, .proxy = "1.2.3.4:5"},
    {.name = "ValueKeepsLaterEquals", .args = {"-token=a=b"}, .token = "a=b"},
    {.name = "EmptyValueByEquals", .args = {"-proxy="}, .proxy = ""},
    {.name = "EmptyNextArgument", .args = {"-proxy", ""}, .proxy = ""},
    {.name = "NextArgumentTakenEvenWithDash", .args = {"-token", "-v"}, .token = "-v"},
    {.name = "LastValueWins", .args = {"-update=1", "--update", "2"}, .update = 2},
    {.name = "IntBasePrefixes", .args = {"-update", "0x1f"}, .update = 31},
    {.name = "IntNegative", .args = {"-update", "-5"}, .update = -5},
    {.name = "BoolBare", .args = {"-v"}, .v = true},
    {.name = "BoolExplicitFalse", .args = {"-v", "-v=false"}, .v = false},
    {.name = "BoolGoSpellings", .args = {"--v=T"}, .v = true},
    {.name = "BoolNeverTakesNext", .args = {"-v", "false", "-update=3"}, .v = true, .rest = {"false", "-update=3"}},
    {.name = "StopAtNonOption", .args = {"run", "-proxy=x"}, .rest = {"run", "-proxy=x"}},
    {.name = "StopAtEmptyArgument", .args = {"", "-v"}, .rest = {"", "-v"}},
    {.name = "StopAtLoneDash", .args = {"-v", "-", "-update=3"}, .v = true, .rest = {"-", "-update=3"}},
    {.name = "DoubleDashConsumed", .args = {"-v", "--", "--", "-update=3"}, .v = true, .rest = {"--", "-update=3"}},

    {.name = "Help", .args = {"-h"}, .outcome = Outcome::help},
    {.name = "HelpLong", .args = {"-help"}, .outcome = Outcome::help},
    {.name = "HelpTwoDashesWithValue", .args = {"--help=1"}, .outcome = Outcome::help},
    {.name = "HelpAfterOptions", .args = {"-v", "-h", "-update=3"}, .outcome = Outcome::help, .v = true},

    {.name = "Undefined",
     .args = {"-nope"},
     .outcome = Outcome::error,
     .complaint = "flag provided but not defined: -nope\n"},
    {.name = "UndefinedNameStopsAtEquals",
     .args = {"--nope=1"},
     .outcome = Outcome::error,
     .complaint = "flag provided but not defined: -nope\n"},
    {.name = "NameIsCaseSensitive",
     .args = {"-V"},
     .outcome = Outcome::error,
     .complaint = "flag provided but not defined: -V\n"},
    {.name = "IntSyntax",
     .args = {"-update=ten"},
     .outcome = Outcome::error,
     .complaint = "invalid value \"ten\" for flag -update: parse error\n"},
    {.name = "IntRange",
     .args = {"-update", "9223372036854775808"},
     .outcome = Outcome::error,
     .complaint = "invalid value \"9223372036854775808\" for flag -update: value out of range\n"},
    {.name = "IntValueQuoted",
     .args = {"-update=\"1\\\n\xff"},
     .outcome = Outcome::error,
     .complaint = "invalid value \"\\\"1\\\\\\n\\xff\" for flag -update: parse error\n"},
    {.name = "NeedsArgument",
     .args = {"-v", "-update"},
     .outcome = Outcome::error,
     .complaint = "flag needs an argument: -update\n",
     .v = true},
    {.name = "BoolBadValue",
     .args = {"-v=yes"},
     .outcome = Outcome::error,
     .complaint = "invalid boolean value \"yes\" for -v: parse error\n"},
    {.name = "BoolEmptyValue",
     .args = {"-v="},
     .outcome = Outcome::error,
     .complaint = "invalid boolean value \"\" for -v: parse error\n"},
    {.name = "ThreeDashes",
     .args = {"---v"},
     .outcome = Outcome::error,
     .complaint = "bad flag syntax: ---v\n"},
    {.name = "EqualsFirst", .args = {"-=x"}, .outcome = Outcome::error, .complaint = "bad flag syntax: -=x\n"},
    {.name = "TwoDashesEqualsFirst",
     .args = {"--=", "-v"},
     .outcome = Outcome::error,
     .complaint = "bad flag syntax: --=\n"},
    {.name = "ErrorStopsParsing",
     .args = {"-nope", "-v"},
     .outcome = Outcome::error,
     .complaint = "flag provided but not defined: -nope\n"},
};

// Makes gtest print the case name in failure output.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class FlagParse : public testing::TestWithParam<ParseCase> {};

TEST_P(FlagParse, OutcomeValuesAndErrorText) {
  const ParseCase& c = GetParam();
  Options o;
  std::ostringstream err;
  Outcome got = o.set.Parse(c.args, err);

  EXPECT_EQ(got, c.outcome);
  // Help and error both append the usage header and listing; help cases have an empty complaint,
  // so only the usage is written.
  std::string wantErr = c.outcome == Outcome::ok ? "" : c.complaint + "Usage of ./bin/zqld:\n" + kListing;
  EXPECT_EQ(err.str(), wantErr);
  // Values are checked on every outcome, which shows that flags parsed before an error or help
  // keep their new values.
  EXPECT_EQ(o.proxy, c.proxy);
  EXPECT_EQ(o.token, c.token);
  EXPECT_EQ(o.update, c.update);
  EXPECT_EQ(o.v, c.v);
  // Leftover arguments are compared only when parsing ran to its end.
  if (c.outcome == Outcome::ok) {
    EXPECT_EQ(o.set.Args(), c.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlagParse, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlagDefinition, DefaultsStoredAtDefinitionAndListedSorted) {
  Options o;
  EXPECT_EQ(o.proxy, "127.0.0.1:9778");
  EXPECT_EQ(o.update, 10);
  EXPECT_FALSE(o.v);
  std::ostringstream out;
  o.set.PrintDefaults(out);
  EXPECT_EQ(out.str(), kListing);
}

// Only String defaults go through Quote in the listing, so the quote and tab come out escaped,
// while Int64 and Bool defaults print bare.
TEST(FlagDefinition, ListingQuotesTextDefaultsOnly) {
  std::string s;
  int64_t n;
  bool b;
  FlagSet set("p");
  set.String("s", &s, "a\"b\tc", "text");
  set.Int64("n", &n, -7, "number");
  set.Bool("b", &b, true, "switch");
  std::ostringstream out;
  set.PrintDefaults(out);
  EXPECT_EQ(out.str(),
            "  -b=true: switch\n"
            "  -n=-7: number\n"
            "  -s=\"a\\\"b\\tc\": text\n");
}

// Once "help" is defined, -help sets it and returns ok, but the undefined -h still gives help.
TEST(FlagDefinition, DefinedHelpIsAnOrdinaryFlag) {
  bool help = false;
  FlagSet set("p");
  set.Bool("help", &help, false, "show help");
  std::ostringstream err;
  EXPECT_EQ(set.Parse({"-help"}, err), Outcome::ok);
  EXPECT_TRUE(help);
  EXPECT_EQ(set.Parse({"-h"}, err), Outcome::help);
}

// A second definition of the same name throws std::logic_error instead of replacing the first.
TEST(FlagDefinition, RedefinitionThrows) {
  std::string a, b;
  FlagSet set("p");
  set.String("x", &a, "", "");
  EXPECT_THROW(set.String("x", &b, "", ""), std::logic_error);
}

struct IntCase {
  const char* text;
  int64_t value;              // when reason is empty
  std::string_view reason;
};

// ParseInt64 returns an empty reason on success, else "parse error" or "value out of range". A 0x,
// 0o or 0b prefix, or a leading 0 for octal, picks the base; an underscore may stand only between
// digits or right after a prefix; one sign may lead, with no spaces. "-0x8000000000000000" gives
// INT64_MIN although its magnitude is one past INT64_MAX, so the range check accounts for the
// sign.
TEST(FlagParseInt64, GoBaseZeroRules) {
  const IntCase cases[] = {
      {"10", 10, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"-0x10", -16, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"0b101", 5, ""},
      {"1_000", 1000, ""},
      {"0x_1f", 31, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"-0x8000000000000000", INT64_MIN, ""},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"1A", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0x-1", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0b102", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x8000000000000000", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      // Digits are read in order: the overflow is met before the bad character.
      {"99999999999999999999x", 0, "value out of range"},
  };
  for (const IntCase& c : cases) {
    // A sentinel, so a success that stored nothing fails the value check.
    int64_t got = 12345;
    std::string_view reason = ParseInt64(c.text, got);
    EXPECT_EQ(reason, c.reason) << "text: \"" << c.text << "\"";
    if (c.reason.empty()) {
      EXPECT_EQ(got, c.value) << "text: \"" << c.text << "\"";
    }
  }
}

// Exactly six spellings are accepted each way; mixed case such as "tRUE", a leading space, the
// empty text and other words fail.
TEST(FlagParseBool, GoSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool got = false;
    EXPECT_TRUE(ParseBool(t, got).empty()) << t;
    EXPECT_TRUE(got) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool got = true;
    EXPECT_TRUE(ParseBool(f, got).empty()) << f;
    EXPECT_FALSE(got) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) {
    bool got = false;
    EXPECT_EQ(ParseBool(bad, got), "parse error") << bad;
  }
}

TEST(FlagQuote, EscapesWhatDoesNotPrint) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"127.0.0.1:9778", R"("127.0.0.1:9778")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"\xe2\x82", R"("\xe2\x82")"},          // truncated sequence, byte by byte
      {"\xc0\x80", R"("\xc0\x80")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  // The failure message gives the input's length, not its raw bytes.
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << "input bytes: " << in.size();
}

}  // namespace
}  // namespace zq::flag
