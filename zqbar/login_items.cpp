/*
 * Writes or deletes the autostart desktop entry, quoting the program for its Exec line.
 */
#include "zqbar/login_items.h"

#include <filesystem>
#include <fstream>

namespace zq::zqbar {

namespace {

// The Exec key's quoting: the program as one word, with the reserved characters escaped.
std::string execWord(const std::string& program) {
  // For /opt/zq$bar the word is "/opt/zq\$bar", and each "%" becomes "%%".
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Turning it off deletes the file and ignores errors; turning it on makes the folder and
// overwrites the entry.
void AutostartLoginItems::setLaunchAtLogin(bool enabled) {
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(entryPath_, ec);
    return;
  }
  std::filesystem::create_directories(std::filesystem::path(entryPath_).parent_path(), ec);
  std::ofstream out(entryPath_, std::ios::trunc);
  out << "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=zqbar\n"
         "Exec="
      << execWord(program_)
      << "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace zq::zqbar
