#pragma once
// Errors are values. An Error is either none, or a failure with a code and its text;
// the text is the code's message unless a text of its own was given (errors whose
// words are built at run time, such as "Unsupported encryption method: rc5").
#include <ostream>
#include <string>
#include <utility>

#include "util/net.h"

namespace zq {

const boost::system::error_category& textErrorCategory();

class Error {
 public:
  Error() = default;
  Error(error_code code) : code_(code) {}  // NOLINT: an error_code is an Error
  Error(error_code code, std::string text) : code_(code), text_(std::move(text)) {}
  // A failure that is only its words.
  static Error Text(std::string text) { return Error(error_code(1, textErrorCategory()), std::move(text)); }

  explicit operator bool() const { return bool(code_); }
  const error_code& code() const { return code_; }
  std::string text() const { return text_.empty() ? code_.message() : text_; }

  friend bool operator==(const Error& e, const error_code& c) { return e.code_ == c; }
  friend std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.text(); }

 private:
  error_code code_;
  std::string text_;
};

}  // namespace zq
