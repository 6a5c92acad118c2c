#pragma once
// A front end for a terminal: it prints the status image, the menu and the windows each
// time they change and every notice as it comes, and takes lines on standard input,
// each naming the title of an item to click, or "key <modifiers>+<character>" for a key
// press such as "key cmd+w".
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zqbar/application.h"
#include "zqbar/menu.h"
#include "zqbar/notifications.h"
#include "zqbar/window.h"

namespace zq::zqbar {

class HeadlessFrontEnd : public NotificationCenter, public WindowFactory {
 public:
  HeadlessFrontEnd(Application& app, StatusBar& bar, std::string resourcePath, std::ostream& out);
  ~HeadlessFrontEnd() override;

  // Prints after every turn of the loop that changed something; reads standard input
  // on a thread of its own and hands each line to the main thread.
  void start(int inputFd);

  void scheduleNotification(const Notification& n) override;
  std::shared_ptr<Window> loadWindow(const std::string& nibName) override;
  std::shared_ptr<WebView> makeWebView(Rect frame) override;

  // The whole picture as printed.
  std::string render() const;
  // One input line; false when it names nothing that can be clicked.
  bool handleLine(const std::string& line);

 private:
  bool click(const std::string& title);
  bool key(const std::string& keys);
  void printIfChanged();

  Application& app_;
  StatusBar& bar_;
  std::string resourcePath_;
  std::ostream& out_;
  std::string printed_;
  std::vector<std::weak_ptr<Window>> windows_;
  std::thread input_;
  int inputFd_ = -1;
  int stopPipe_[2] = {-1, -1};
};

}  // namespace zq::zqbar
