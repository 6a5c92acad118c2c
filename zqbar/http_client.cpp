/*
 * Turns GET requests into JSON outcomes. GET queues a request under mu_ and wakes the worker; work
 * moves the queue out under the lock and makes one libcurl easy handle per request inside a
 * Transfer that collects the body. It drives them all through one multi handle, and for each
 * finished transfer it posts done with its outcome to the run loop. judgeResponse decides which
 * finished answers count, and transferError words the failures.
 */
#include "zqbar/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>

namespace zq::zqbar {

namespace {

// Keeps the part before any ";", trims spaces and tabs, and lowercases it: " Application/JSON;
// charset=utf-8" becomes "application/json".
std::string mediaType(const std::string& contentType) {
  std::string t = contentType.substr(0, contentType.find(';'));
  auto notBlank = [](unsigned char c) { return c != ' ' && c != '\t'; };
  t.erase(t.begin(), std::find_if(t.begin(), t.end(), notBlank));
  t.erase(std::find_if(t.rbegin(), t.rend(), notBlank).base(), t.end());
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

std::string statusWords(long status) {
  static const std::map<long, std::string> words = {
      {400, "bad request"},         {401, "unauthorized"},          {403, "forbidden"},
      {404, "not found"},           {405, "method not allowed"},    {500, "internal server error"},
      {501, "unimplemented"},       {502, "bad gateway"},           {503, "service unavailable"},
      {504, "gateway timed out"},
  };
  auto it = words.find(status);
  return it != words.end() ? it->second : "unexpected status";
}

std::string transferError(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the server.";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "A server with the specified hostname could not be found.";
    case CURLE_OPERATION_TIMEDOUT:
      return "The request timed out.";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported URL";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "The network connection was lost.";
    default:
      return curl_easy_strerror(code);
  }
}

// Returning every byte tells libcurl the whole chunk was taken; a smaller count would make it
// abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Held in a unique_ptr, so the address of body handed to CURLOPT_WRITEDATA stays valid while the
// map changes.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  std::function<void(HTTPOutcome)> done;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }
};

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

HTTPOutcome judgeResponse(long status, const std::string& contentType, const std::string& body) {
  // A 404, for example, gives "Request failed: not found (404)"; a status missing from the table
  // reads "unexpected status".
  if (status < 200 || status > 299) {
    return HTTPOutcome::failure("Request failed: " + statusWords(status) + " (" + std::to_string(status) + ")");
  }
  std::string type = mediaType(contentType);
  if (type != "application/json" && type != "text/json" && type != "text/javascript") {
    return HTTPOutcome::failure("Request failed: unacceptable content-type: " +
                                (contentType.empty() ? std::string("none") : type));
  }
  // Parsing without exceptions marks bad JSON as discarded instead of throwing.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  // Every answer the app reads is an envelope: a list or a bare number is no answer at all.
  if (parsed.is_discarded() || !parsed.is_object()) {
    return HTTPOutcome::failure("The data couldn't be read because it isn't in the correct format.");
  }
  return HTTPOutcome::success(std::move(parsed));
}

CurlHTTPClient::CurlHTTPClient(RunLoop& loop) : loop_(loop) {
  // The function-local static runs curl_global_init once, when the first client is made and before
  // any multi handle exists.
  static CurlGlobal global;
  multi_ = curl_multi_init();
  thread_ = std::thread([this] { work(); });
}

CurlHTTPClient::~CurlHTTPClient() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Wakes curl_multi_poll so the worker sees stopping_ at once instead of after its one-second
  // wait; the multi handle is freed only after the thread has joined.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlHTTPClient::GET(const std::string& url, std::function<void(HTTPOutcome)> done) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({url, std::move(done)});
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CurlHTTPClient::work() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;
  for (;;) {
    std::deque<Request> fresh;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      // Swapping takes the whole queue in one step, so the lock is never held during a curl call.
      fresh.swap(queue_);
    }
    for (auto& r : fresh) {
      auto t = std::make_unique<Transfer>();
      t->easy = curl_easy_init();
      t->done = std::move(r.done);
      CURL* e = t->easy;
      curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      // Signals are turned off, as libcurl needs for handles driven off the main thread.
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, appendBody);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t->body);
      // The daemon and the account service are reached directly: the system proxy may
      // point at the very daemon being asked.
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
      // The platform's own limits, as a request with no time-out of its own gets them.
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
      // A transfer that stays below one byte per second for 60 seconds is aborted as timed out.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
      curl_multi_add_handle(multi, e);
      transfers[e] = std::move(t);
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    // Only finished transfers are handled; done is moved out before the Transfer is erased, so the
    // posted task owns it and runs it on the loop's thread.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = transfers.find(msg->easy_handle);
      if (it == transfers.end()) continue;
      Transfer& t = *it->second;
      HTTPOutcome outcome;
      if (msg->data.result != CURLE_OK) {
        outcome = HTTPOutcome::failure(transferError(msg->data.result));
      } else {
        long status = 0;
        char* type = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
        outcome = judgeResponse(status, type ? type : "", t.body);
      }
      curl_multi_remove_handle(multi, t.easy);
      loop_.post([done = std::move(t.done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
      transfers.erase(it);
    }
    // Waits up to a second for activity, or for a wakeup from GET or the destructor.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Handles still running are detached from the multi handle before the map's Transfers clean them
  // up; their done is never called.
  for (auto& [e, t] : transfers) curl_multi_remove_handle(multi, e);
}

}  // namespace zq::zqbar
