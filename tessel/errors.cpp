/*
 * Puts the tunnel's errc values into one error category named "tessel", so they compare, convert
 * and print like any other error_code.
 */
#include "tessel/errors.h"

#include <string>

namespace zq::tessel {

namespace {
class category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tessel"; }
  std::string message(int value) const override {
    switch (errc(value)) {
      case errc::shortWrite:
        return "short write";
      case errc::cipherUnavailable:
        return "cipher not available from OpenSSL";
      case errc::unsupportedMethod:
        return "unsupported crypto method";
    }
    // Reached for a value outside the enum, such as 0 or some other int cast to errc.
    return "tessel error";
  }
};
}  // namespace

const boost::system::error_category& tesselCategory() {
  // A function-local static is built once and thread-safely; its single address is what error_code
  // comparison relies on.
  static const category instance;
  return instance;
}

error_code make_error_code(errc e) { return error_code(int(e), tesselCategory()); }

}  // namespace zq::tessel
