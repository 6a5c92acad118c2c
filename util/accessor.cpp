#include "util/accessor.h"

#include <curl/curl.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "util/format.h"

namespace zq {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is the reason.
std::string jsonErrorText(const nlohmann::json::exception& e, std::string_view prefix = "decode reply: ") {
  std::string_view what = e.what();
  if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string_view::npos) {
    what.remove_prefix(end + 2);
  }
  // What the parser last read is the reply's own text, which may quote the request's
  // path and the token in it.
  if (auto quoted = what.find("; last read: "); quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(prefix) + std::string(what);
}

Error decodeError(std::string text) { return Error(net::error::invalid_argument, std::move(text)); }

// A refusal's text is the service's "status_txt" as it stands, the empty text included.
class RefusalCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "account service"; }
  std::string message(int) const override { return ""; }
};

Error refusal(std::string statusTxt) {
  static const RefusalCategory category;
  return Error(error_code(1, category), std::move(statusTxt));
}

struct Transfer {
  std::string body;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  CURL* handle = nullptr;
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds afterConnect{};
  bool timedOut = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// The deadline that runs from the connection's opening: curl reports when it connected,
// relative to the start of the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  curl_off_t connectedAfter = 0;
  if (curl_easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connectedAfter) != CURLE_OK || connectedAfter <= 0) {
    return 0;
  }
  auto deadline = t->start + std::chrono::microseconds(connectedAfter) + t->afterConnect;
  if (std::chrono::steady_clock::now() < deadline) return 0;
  t->timedOut = true;
  return 1;
}

void globalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::pair<std::string, Error> performBlocking(const FetchRequest& req, const FetchLimits& limits) {
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return {std::string(), Error::Text("account service: cannot make an HTTP client")};
  CURL* h = handle.get();
  Transfer t;
  t.maxBody = limits.maxBody;
  t.handle = h;
  t.afterConnect = limits.afterConnect;

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  if (req.body) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // The system proxy may point at this very daemon: never go through one.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "zqld");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
  // A backstop only; the deadline after connecting is kept by onProgress.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long((limits.connect + limits.afterConnect).count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (req.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  }

  t.start = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return {std::move(t.body), Error()};
  // curl's own error buffer may quote the URL; its fixed texts never do.
  std::string reason = curl_easy_strerror(code);
  if (t.timedOut) reason = "Timeout was reached";
  if (t.tooLarge) reason = "reply too large";
  return {std::string(), Error(net::error::connection_aborted, "account service request failed - " + reason)};
}

// Holds the coroutine's handler while the transfer runs on a worker.
template <class Handler, class Work>
struct Pending {
  Handler handler;
  Work work;
};

// The threads that run transfers: one more whenever all are busy, none ever ends. A
// thread that never ends cannot race the process's exit with its own clean-up (the TLS
// library frees per-thread state as a thread ends), and a busy service costs no thread
// creation per request. Never destroyed, so a waiting worker never outlives it.
class TransferWorkers {
 public:
  static TransferWorkers& instance() {
    static auto* workers = new TransferWorkers;
    return *workers;
  }

  // Throws std::system_error when no thread can be made.
  void submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(job));
    // Every queued job needs a thread of its own: a transfer may take two minutes.
    if (jobs_.size() > size_t(idle_)) {
      std::thread([this] { run(); }).detach();
      ++idle_;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lock.unlock();
      job();
      job = nullptr;  // its handler's work ends here, outside the lock
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  int idle_ = 0;                            // guarded by mu_: threads not running a job
};

}  // namespace

std::string PathSegmentEscape(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  const bool dots = value == "." || value == "..";
  std::string out;
  for (unsigned char c : value) {
    if (unreserved(c) && !(dots && c == '.')) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string AccessorURL(std::string_view base, std::string_view uri) {
  std::string url = std::string(base) + std::string(uri);
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then "://".
  size_t i = 0;
  auto isSchemeChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!url.empty() && std::isalpha(static_cast<unsigned char>(url[0]))) {
    while (i < url.size() && isSchemeChar(url[i])) ++i;
    if (url.compare(i, 3, "://") == 0) return url;
  }
  return "http://" + url;
}

awaitable<std::pair<std::string, Error>> Fetch(FetchRequest request, FetchLimits limits) {
  // The initiation captures nothing: GCC 12 may destroy a temporary's captures twice
  // inside a co_await expression.
  auto initiation = [](auto handler, FetchRequest req, FetchLimits lim) {
    auto work = net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
    using P = Pending<decltype(handler), decltype(work)>;
    auto pending = std::make_shared<P>(P{std::move(handler), std::move(work)});
    auto finish = [](std::shared_ptr<P> p, std::pair<std::string, Error> result) {
      auto w = p->work;
      net::post(w,
                [p = std::move(p), result = std::move(result)]() mutable { std::move(p->handler)(std::move(result)); });
    };
    try {
      // std::function needs a copyable job: the request is shared, not moved in.
      auto shared = std::make_shared<FetchRequest>(std::move(req));
      TransferWorkers::instance().submit(
          [pending, finish, shared, lim] { finish(pending, performBlocking(*shared, lim)); });
    } catch (const std::system_error& e) {
      finish(std::move(pending), {std::string(), Error::Text(std::string("account service: ") + e.what())});
    }
  };
  co_return co_await net::async_initiate<decltype(use_awaitable), void(std::pair<std::string, Error>)>(
      initiation, use_awaitable, std::move(request), limits);
}

Error JudgeReply(std::string_view body, nlohmann::json* data) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return decodeError(jsonErrorText(e));
  }
  // null decodes as an envelope with nothing in it: no status_code, so a refusal.
  if (reply.is_null()) reply = nlohmann::json::object();
  if (!reply.is_object()) return decodeError("decode reply: not a JSON object");
  ResourceResponse r;
  if (auto it = reply.find("status_code"); it != reply.end() && !it->is_null()) {
    if (!it->is_number_integer()) return decodeError("decode reply: status_code is not an integer");
    r.StatusCode = it->get<int64_t>();
  }
  if (auto it = reply.find("status_txt"); it != reply.end() && !it->is_null()) {
    if (!it->is_string()) return decodeError("decode reply: status_txt is not a text");
    r.StatusTxt = it->get<std::string>();
  }
  if (auto it = reply.find("data"); it != reply.end()) r.Data = std::move(*it);

  if (r.StatusCode != 200) return refusal(std::move(r.StatusTxt));
  if (data) {
    if (!r.Data) return decodeError("decode reply: unexpected end of JSON input");
    *data = std::move(*r.Data);
  }
  return Error();
}

awaitable<Error> Accessor::Get(std::string uri, nlohmann::json* data) const {
  // Named rather than a temporary inside co_await: GCC 12 mishandles those.
  FetchRequest request;
  request.url = AccessorURL(Addr, uri);
  auto [body, err] = co_await Fetch(std::move(request));
  if (err) co_return err;
  co_return JudgeReply(body, data);
}

awaitable<Error> Accessor::send(std::string method, std::string uri, const nlohmann::json& data) const {
  std::string encoded;
  try {
    encoded = data.dump();
  } catch (const nlohmann::json::exception& e) {
    co_return Error::Text(jsonErrorText(e, "encode request: "));
  }
  FetchRequest request;
  request.method = std::move(method);
  request.url = AccessorURL(Addr, uri);
  request.body = std::move(encoded);
  auto [body, err] = co_await Fetch(std::move(request));
  if (err) co_return err;
  co_return JudgeReply(body, nullptr);
}

awaitable<Error> Accessor::Put(std::string uri, const nlohmann::json& data) const {
  return send("PUT", std::move(uri), data);
}
awaitable<Error> Accessor::Del(std::string uri, const nlohmann::json& data) const {
  return send("DELETE", std::move(uri), data);
}
awaitable<Error> Accessor::Post(std::string uri, const nlohmann::json& data) const {
  return send("POST", std::move(uri), data);
}

}  // namespace zq
