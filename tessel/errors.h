#pragma once
// The fixed failures of the tunnel, in one error category.
#include <type_traits>

#include "util/net.h"

namespace zq::tessel {

enum class errc {
  shortWrite = 1,
  cipherUnavailable,
  unsupportedMethod,
};

const boost::system::error_category& tesselCategory();
error_code make_error_code(errc e);

}  // namespace zq::tessel

template <>
struct boost::system::is_error_code_enum<zq::tessel::errc> : std::true_type {};
