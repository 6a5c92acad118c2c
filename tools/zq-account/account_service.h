#pragma once
// The stand-in account service's answers: tokens, line tables and access, all from a
// small JSON file read at start.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/http_serv.h"

namespace zq::account {

struct Account {
  nlohmann::json lines = nlohmann::json::array();  // sent as they stand, duplicates included
  std::set<std::string> refuse;                    // codes whose access is refused
};

struct Config {
  std::string secret;                       // the client secret the token request must carry
  std::string issue;                        // the token that request hands out
  std::map<std::string, Account> accounts;  // by token
  unsigned httpStatus = 200;                // HTTP status of every reply, whatever the envelope says
  std::chrono::milliseconds delay{0};       // wait before every reply
  bool logRequests = false;                 // log each request's path (it holds tokens)
};

// {"secret": …, "issue": …, "accounts": {token: {"lines": [...], "refuse": [codes]}}}
std::pair<Config, Error> LoadConfig(const std::string& path);

class accountService : public HTTPHandler {
 public:
  explicit accountService(Config config) : config_(std::move(config)) {}
  awaitable<std::optional<HTTPResponse>> ServeHTTP(HTTPConn& conn) override;

 private:
  HTTPResponse answer(const std::vector<std::string>& segments) const;
  HTTPResponse envelope(int statusCode, const std::string& statusTxt,
                        const std::optional<nlohmann::ordered_json>& data = std::nullopt) const;

  const Config config_;
};

}  // namespace zq::account
