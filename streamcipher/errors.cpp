/*
 * Gives each errc value its text under the category named "streamcipher". make_error_code ties
 * each value to the one category instance, so two codes compare equal only by value and that
 * category.
 */
#include "streamcipher/errors.h"

#include <string>

namespace zq::streamcipher {

namespace {
class category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "streamcipher"; }
  std::string message(int value) const override {
    switch (errc(value)) {
      case errc::emptyKey:
        return "empty key";
      case errc::unsupportedMethod:
        return "Unsupported encryption method";
      case errc::cipherUnavailable:
        return "cipher not available from OpenSSL";
      case errc::randomSource:
        return "secure random source failed";
      case errc::unexpectedEof:
        return "unexpected EOF";
      case errc::tokenTooLong:
        return "token too long (more than 255 bytes)";
    }
    // Values that match no case fall through to this generic text.
    return "streamcipher error";
  }
};
}  // namespace

const boost::system::error_category& streamcipherCategory() {
  // A function-local static: one instance, built on first use, whose address identifies the
  // category.
  static const category instance;
  return instance;
}

error_code make_error_code(errc e) { return error_code(int(e), streamcipherCategory()); }

}  // namespace zq::streamcipher
