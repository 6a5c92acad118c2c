#pragma once
// The document root's files: ".../index.html" redirected to "./", a directory's
// index.html or else a listing, Content-Type from the extension or the first bytes,
// Last-Modified with If-Modified-Since (304), one byte range (several: the whole file),
// HEAD with the headers alone.
#include <optional>
#include <string>
#include <string_view>

#include "util/http_serv.h"

namespace zq::zqld {

// The path as a rooted, clean path: empty and "." segments dropped, ".." removes the
// segment before it and never climbs above "/".
std::string CleanPath(std::string_view path);

// Answers the request with the file or directory `name`. `path` is the request's decoded
// path and `rawQuery` its query. A HEAD answer is written here (nullopt comes back).
awaitable<std::optional<HTTPResponse>> ServeFile(HTTPConn& conn, const std::string& name, std::string_view path,
                                                 std::string_view rawQuery);

}  // namespace zq::zqld
