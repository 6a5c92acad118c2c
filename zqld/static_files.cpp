/*
 * Answers HTTP requests with files from disk. CleanPath normalizes a request path, and ServeFile
 * passes the request and an already resolved file name to answer. answer redirects any path ending
 * in /index.html and turns a directory into its index.html or a sorted HTML listing. It picks a
 * content type by extension or by sniffing up to 512 leading bytes and answers If-Modified-Since
 * for GET and HEAD with 304. It reads the whole file or one byte range into the body with pread.
 */
#include "zqld/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include "util/accessor.h"

namespace zq::zqld {

namespace {

// A byte span of the file; a length of 0 marks a range that missed the file.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

HTTPResponse notFound() { return TextResponse(http::status::not_found, "404 page not found"); }

// gmtime_r avoids gmtime's shared static buffer; the output is the fixed GMT form used for
// Last-Modified.
std::string httpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The three date forms of HTTP/1.1.
std::optional<time_t> parseHTTPDate(const std::string& text) {
  // A form counts only when strptime consumes the whole text; timegm then reads the fields as UTC.
  for (const char* form : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The extension is taken after the last dot of the final path segment and matched
// case-insensitively: "/d/A.HTML" gives text/html, while "/d.v/readme" gives none.
std::optional<std::string> typeByExtension(const std::string& name) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
  };
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = lower(std::string_view(name).substr(dot));
  for (auto [e, type] : table) {
    if (ext == e) return std::string(type);
  }
  return std::nullopt;
}

// A small form of content sniffing over the first bytes.
std::string sniffType(std::string_view head) {
  std::string_view s = head.substr(0, 512);
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // Fourteen characters is the length of "<!doctype html", the longest prefix tested.
  std::string start = lower(s.substr(i, 14));
  if (start.starts_with("<!doctype html") || start.starts_with("<html") || start.starts_with("<head") ||
      start.starts_with("<body"))
    return "text/html; charset=utf-8";
  if (s.starts_with("%PDF-")) return "application/pdf";
  if (s.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (s.starts_with("GIF87a") || s.starts_with("GIF89a")) return "image/gif";
  if (s.starts_with("\xff\xd8\xff")) return "image/jpeg";
  // Any control byte other than tab, line feed, form feed, carriage return and escape marks the
  // data as binary.
  for (unsigned char c : s) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// Both quote kinds are escaped, so the result can sit inside a quoted attribute.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Each entry is stat'ed so directories get a trailing slash, and names are sorted with that slash;
// a directory that cannot be opened answers 404.
HTTPResponse listing(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return notFound();
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) n += "/";
    names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : names) {
    bool isDir = n.back() == '/';
    std::string bare = isDir ? n.substr(0, n.size() - 1) : n;
    // The link is the path-escaped name, then HTML-escaped; the visible text is only HTML-escaped.
    body += "<a href=\"" + htmlEscape(PathSegmentEscape(bare) + (isDir ? "/" : "")) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  HTTPResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

// Nineteen digits at most keep stoull within uint64_t, whose largest value has twenty.
bool digitsOnly(std::string_view s) {
  return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class RangeOutcome { ok, invalid, noOverlap };

// "bytes=a-b,c-,-n" against a file of `size` bytes.
RangeOutcome parseRange(std::string_view s, uint64_t size, std::vector<ByteRange>& out) {
  if (!s.starts_with("bytes=")) return RangeOutcome::invalid;
  s.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = trim(s.substr(0, comma));
    // Empty elements, such as the one in "bytes=0-1,,5-", are skipped.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::invalid;
      std::string_view first = trim(ra.substr(0, dash)), last = trim(ra.substr(dash + 1));
      ByteRange r;
      // Suffix form: "-200" on 1000 bytes gives start 800 and length 200; a suffix longer than the
      // file takes all of it.
      if (first.empty()) {
        if (!digitsOnly(last)) return RangeOutcome::invalid;
        r.length = std::min<uint64_t>(std::stoull(std::string(last)), size);
        r.start = size - r.length;
      } else {
        if (!digitsOnly(first)) return RangeOutcome::invalid;
        r.start = std::stoull(std::string(first));
        uint64_t end = size - 1;
        if (!last.empty()) {
          if (!digitsOnly(last)) return RangeOutcome::invalid;
          end = std::stoull(std::string(last));
          if (end < r.start) return RangeOutcome::invalid;
        }
        // "100-" on 1000 bytes gives 100 to 999, length 900; "900-2000" is clipped to length 100;
        // a start at or past size leaves length 0.
        if (r.start < size) r.length = std::min(end, size - 1) - r.start + 1;
      }
      if (r.length == 0) {
        noOverlap = true;
      } else {
        out.push_back(r);
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // Misses matter only when no range overlapped; otherwise they are dropped and ok is returned.
  if (noOverlap && out.empty()) return RangeOutcome::noOverlap;
  return RangeOutcome::ok;
}

// pread loops over short reads and retries on EINTR; reaching end of file early or any other error
// returns false, with out already resized.
bool readAt(int fd, uint64_t offset, uint64_t length, std::string& out) {
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += uint64_t(n);
  }
  return true;
}

HTTPResponse answer(const HTTPRequest& req, std::string name, std::string_view path, std::string_view rawQuery) {
  // The system calls would stop at a NUL, where ".." may lie still uncleaned.
  if (name.find('\0') != std::string::npos) return notFound();
  // The redirect target is relative, so "/docs/index.html?x=1" is sent to "./?x=1", the directory
  // itself.
  if (path.ends_with("/index.html")) {
    HTTPResponse res{http::status::moved_permanently, 11};
    std::string location = "./";
    if (!rawQuery.empty()) location += "?" + std::string(rawQuery);
    res.set(http::field::location, location);
    return res;
  }

  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return notFound();
  if (S_ISDIR(st.st_mode)) {
    // Trailing slashes are stripped before appending, so "/d//" looks for "/d/index.html".
    std::string index = name;
    while (index.size() > 1 && index.back() == '/') index.pop_back();
    index += "/index.html";
    struct stat ist {};
    // A missing or unreadable index.html falls back to listing the directory; an index.html that
    // is itself a directory is listed instead.
    if (::stat(index.c_str(), &ist) != 0 || ::access(index.c_str(), R_OK) != 0) return listing(name);
    if (S_ISDIR(ist.st_mode)) return listing(index);
    name = index;
    st = ist;
  }
  // Anything that is neither a directory nor a regular file, such as a FIFO or a device, answers
  // 404.
  if (!S_ISREG(st.st_mode)) return notFound();

  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return notFound();
  // Closer closes fd on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const uint64_t size = uint64_t(st.st_size);
  HTTPResponse res{http::status::ok, 11};
  std::string type;
  if (auto byName = typeByExtension(name)) {
    type = *byName;
  } else {
    std::string head;
    // At most the first 512 bytes are read for sniffing; an empty file sniffs as text/plain.
    readAt(fd, 0, std::min<uint64_t>(size, 512), head);
    type = sniffType(head);
  }
  // Last-Modified is set before the conditional check, so a 304 carries it too.
  res.set(http::field::last_modified, httpDate(st.st_mtime));

  const bool getOrHead = req.method() == http::verb::get || req.method() == http::verb::head;
  if (auto ims = req.find(http::field::if_modified_since); getOrHead && ims != req.end()) {
    // Both sides are whole seconds, and an mtime equal to the date counts as unmodified; the 304
    // carries no content type.
    if (auto since = parseHTTPDate(std::string(ims->value())); since && st.st_mtime <= *since) {
      res.result(http::status::not_modified);
      return res;
    }
  }

  res.set(http::field::content_type, type);
  res.set(http::field::accept_ranges, "bytes");
  ByteRange whole{0, size};
  ByteRange send = whole;
  // Range is applied for any method, unlike If-Modified-Since.
  if (auto range = req.find(http::field::range); range != req.end()) {
    std::vector<ByteRange> ranges;
    switch (parseRange(range->value(), size, ranges)) {
      case RangeOutcome::invalid:
        return TextResponse(http::status::range_not_satisfiable, "invalid range");
      case RangeOutcome::noOverlap: {
        auto bad = TextResponse(http::status::range_not_satisfiable, "invalid range: failed to overlap");
        bad.set(http::field::content_range, "bytes */" + std::to_string(size));
        return bad;
      }
      case RangeOutcome::ok:
        // One range is honoured; several are answered with the whole file.
        if (ranges.size() == 1) {
          send = ranges.front();
          res.result(http::status::partial_content);
          // "bytes=100-199" on 1000 bytes gives "bytes 100-199/1000" and a 100-byte body.
          res.set(http::field::content_range, "bytes " + std::to_string(send.start) + "-" +
                                                  std::to_string(send.start + send.length - 1) + "/" +
                                                  std::to_string(size));
        }
        break;
    }
  }
  // A read that fails or ends short, as when the file shrank after stat, turns the answer into
  // 404.
  if (!readAt(fd, send.start, send.length, res.body())) return notFound();
  return res;
}

}  // namespace

// ".." pops a segment and is dropped at the root, so "/a/./b/../c//" gives "/a/c" and "/../etc"
// gives "/etc"; the result always starts with a slash and ends with one only when it is "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (auto seg : segments) {
    out += "/";
    out += seg;
  }
  return out.empty() ? "/" : out;
}

awaitable<std::optional<HTTPResponse>> ServeFile(HTTPConn& conn, const std::string& name, std::string_view path,
                                                 std::string_view rawQuery) {
  // The answer is built without waiting, so the result always holds a value.
  const HTTPRequest& req = conn.parser.get();
  co_return answer(req, name, path, rawQuery);
}

}  // namespace zq::zqld
