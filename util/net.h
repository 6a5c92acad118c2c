#pragma once
// One alias set for the whole project's networking.
#include <boost/asio.hpp>
#include <boost/system/error_code.hpp>

namespace zq {
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;
template <class T = void>
using awaitable = net::awaitable<T>;
using net::use_awaitable;
// Completion token for expected failures: results come back as (error_code, ...) tuples.
inline constexpr auto asTuple = net::as_tuple(net::use_awaitable);
}  // namespace zq
