/*
 * Builds the machine's services as members and passes them to the controller's Platform, together
 * with the front end's notification center and window factory; resourceImage provides image lookup
 * by name.
 */
#include "zqbar/linux_platform.h"

#include <filesystem>

#include "zqbar/device_id.h"

namespace zq::zqbar {

// Members are built in declaration order and paths comes last, so the other members take their
// values from p, which is still whole here.
LinuxPlatform::LinuxPlatform(Paths p)
    : defaults(p.defaultsPath),
      workspace(processes, p.opener),
      loginItems(p.autostartEntry, p.executable),
      paths(std::move(p)) {}

Platform LinuxPlatform::platform(NotificationCenter& notifications, WindowFactory& windows) {
  std::string resources = paths.resourcePath;
  return Platform{
      loop,
      app,
      statusBar,
      notifications,
      defaults,
      http,
      processes,
      privileged,
      workspace,
      loginItems,
      windows,
      [resources](const std::string& name) { return resourceImage(resources, name); },
      [] { return readSerialNumber(); },
      paths,
  };
}

std::shared_ptr<Image> resourceImage(const std::string& resourcePath, const std::string& name) {
  std::string file = resourcePath + "/" + name + ".png";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  auto image = std::make_shared<Image>();
  image->name = name;
  image->path = file;
  return image;
}

}  // namespace zq::zqbar
