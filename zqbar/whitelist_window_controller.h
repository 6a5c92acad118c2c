#pragma once
// The whitelist window: a web view on the daemon's root page, loaded once per process.
#include <memory>
#include <string>

#include "zqbar/window.h"

namespace zq::zqbar {

class WhiteListWindowController : public WindowController {
 public:
  using WindowController::WindowController;

  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }
  const std::shared_ptr<WebView>& webView() const { return webView_; }

  // Command-W closes the window; every other key that gets here stops here.
  void keyDown(const Event& event) override;

 protected:
  void windowDidLoad() override;

 private:
  std::string path_;  // host:port of the daemon's local API
  std::shared_ptr<WebView> webView_;
};

}  // namespace zq::zqbar
