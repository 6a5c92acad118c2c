#pragma once
// JSON GET requests. The exchange runs on the client's own thread; the outcome is handed
// to the main thread through the run loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "zqbar/run_loop.h"

namespace zq::zqbar {

// Either the parsed JSON answer, or an error with a description a user can read.
struct HTTPOutcome {
  std::optional<nlohmann::json> object;
  std::string errorDescription;

  static HTTPOutcome success(nlohmann::json j) { return {std::move(j), {}}; }
  static HTTPOutcome failure(std::string description) { return {std::nullopt, std::move(description)}; }
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual void GET(const std::string& url, std::function<void(HTTPOutcome)> done) = 0;
};

// The JSON rules: an answer counts only with an HTTP status of 200 to 299 and a content
// type of application/json, text/json or text/javascript, and then only when it parses
// as a JSON object.
HTTPOutcome judgeResponse(long status, const std::string& contentType, const std::string& body);

// libcurl: a fresh handle per request, all driven by one thread of the client's own.
// The queue of new requests is guarded by mu_.
class CurlHTTPClient : public HTTPClient {
 public:
  explicit CurlHTTPClient(RunLoop& loop);
  ~CurlHTTPClient() override;  // drops the requests still in flight

  void GET(const std::string& url, std::function<void(HTTPOutcome)> done) override;

 private:
  struct Request {
    std::string url;
    std::function<void(HTTPOutcome)> done;
  };
  void work();

  RunLoop& loop_;
  void* multi_ = nullptr;
  std::mutex mu_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zq::zqbar
