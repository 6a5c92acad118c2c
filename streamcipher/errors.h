#pragma once
// The fixed failures of the stream-cipher transport, in one error category.
#include <type_traits>

#include "util/net.h"

namespace zq::streamcipher {

enum class errc {
  emptyKey = 1,
  unsupportedMethod,
  cipherUnavailable,
  randomSource,
  unexpectedEof,
  tokenTooLong,
};

const boost::system::error_category& streamcipherCategory();
error_code make_error_code(errc e);

}  // namespace zq::streamcipher

template <>
struct boost::system::is_error_code_enum<zq::streamcipher::errc> : std::true_type {};
