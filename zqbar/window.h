#pragma once
// Windows, the web view and nib-loaded window controllers. The responder chain of a
// window runs: content view, window, window controller.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zqbar/responder.h"

namespace zq::zqbar {

class Application;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Window : public Responder {
 public:
  Window(Application& app, std::string title, Rect frame);

  const std::string& title() const { return title_; }
  Rect frame() const { return frame_; }
  void setContentView(std::shared_ptr<Responder> view);
  const std::shared_ptr<Responder>& contentView() const { return contentView_; }
  Responder* firstResponder();

  bool isVisible() const { return visible_; }
  // Shows the window in front and makes it the key window.
  void makeKeyAndOrderFront(Object* sender);
  // Takes the window off the screen; it stays whole for a later show.
  void close();

 private:
  Application& app_;
  std::string title_;
  Rect frame_;
  std::shared_ptr<Responder> contentView_;
  bool visible_ = false;
};

// A view that shows a web page. This model records the page it was told to load and the
// edit actions it took; a desktop front end draws it.
class WebView : public Responder {
 public:
  explicit WebView(Rect frame) : frame_(frame) {}

  Rect frame() const { return frame_; }
  void setMainFrameURL(std::string url);
  const std::string& mainFrameURL() const { return url_; }
  int loads() const { return loads_; }
  const std::vector<std::string>& editActions() const { return editActions_; }

  bool respondsTo(std::string_view action) const override;
  void perform(std::string_view action, Object* sender) override;
  // Plain typing goes into the page; key events with Command go on along the chain.
  void keyDown(const Event& event) override;

 private:
  Rect frame_;
  std::string url_;
  int loads_ = 0;
  std::vector<std::string> editActions_;
};

// Makes windows from nibs (window descriptions in the resource folder) and web views.
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  virtual std::shared_ptr<Window> loadWindow(const std::string& nibName) = 0;
  virtual std::shared_ptr<WebView> makeWebView(Rect frame) = 0;
};

class WindowController : public Responder {
 public:
  WindowController(WindowFactory& factory, std::string nibName);  // initWithWindowNibName:

  // Loads the window on first use and then calls windowDidLoad.
  Window* window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  void showWindow(Object* sender);

 protected:
  virtual void windowDidLoad() {}
  WindowFactory& factory_;

 private:
  std::string nibName_;
  std::shared_ptr<Window> window_;
};

}  // namespace zq::zqbar
