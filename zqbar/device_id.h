#pragma once
// The machine's serial number: the firmware's, where it gives one (readable by root only
// on most machines), else an id of this app derived from the machine id, which must never
// leave the machine as it stands.
#include <optional>
#include <string>
#include <string_view>

namespace zq::zqbar {

struct SerialNumberFiles {
  std::string firmwareSerial = "/sys/class/dmi/id/product_serial";
  std::string machineId = "/etc/machine-id";
};

std::optional<std::string> readSerialNumber(const SerialNumberFiles& files = {});

// 32 lowercase hexadecimal digits: the first half of HMAC-SHA256 of the machine id under
// this app's fixed key. The same machine gives the same id in every run.
std::string appSpecificMachineId(std::string_view machineId);

}  // namespace zq::zqbar
