#pragma once
// The machine's serial number: the first readable, non-empty file of a list (the DMI
// serial, readable by root only on most machines, then the machine id).
#include <optional>
#include <string>
#include <vector>

namespace zq::zqbar {

std::optional<std::string> readSerialNumber(const std::vector<std::string>& paths);

inline const std::vector<std::string> kSerialNumberFiles = {"/sys/class/dmi/id/product_serial", "/etc/machine-id"};

}  // namespace zq::zqbar
