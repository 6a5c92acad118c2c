#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "zqbar/device_id.h"
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar {
namespace {

struct SerialRow {
  const char* name;
  std::optional<std::string> firmware;   // none: no such file
  std::optional<std::string> machineId;  // likewise
  std::optional<std::string> expected;
};

TEST(DeviceID, FirmwareSerialElseAKeyedHashOfTheMachineId) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // The first half of HMAC-SHA256 under the app's key, as `openssl dgst -sha256 -hmac` gives
  // it: the account service must keep seeing the same device from one version to the next.
  const std::string derived = "9c112256a723ffbf167d0383b0bde055";
  const SerialRow rows[] = {
      {"firmware serial", "C02XY1 \n", id + "\n", "C02XY1"},
      {"placeholder serial", "To Be Filled By O.E.M.\n", id + "\n", derived},
      {"no firmware serial", std::nullopt, id + "\n", derived},
      {"machine id without newline", "\n", id, derived},
      {"machine id not set yet", std::nullopt, "uninitialized\n", std::nullopt},
      {"nothing to read", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    testing::TempDir dir("device-id");
    SerialNumberFiles files{dir.path + "/product_serial", dir.path + "/machine-id"};
    if (row.firmware) std::ofstream(files.firmwareSerial) << *row.firmware;
    if (row.machineId) std::ofstream(files.machineId) << *row.machineId;
    EXPECT_EQ(readSerialNumber(files), row.expected) << row.name;
    EXPECT_EQ(readSerialNumber(files), row.expected) << row.name << ", read again";
  }
}

TEST(DeviceID, DerivedIdNeverCarriesTheMachineId) {
  const std::string a = "3d1219c7c4c5404aaa1f6d2a48adfda4", b = "3d1219c7c4c5404aaa1f6d2a48adfda5";
  std::string fromA = appSpecificMachineId(a);
  EXPECT_TRUE(std::regex_match(fromA, std::regex("[0-9a-f]{32}"))) << fromA;
  EXPECT_EQ(fromA.find(a.substr(0, 8)), std::string::npos) << fromA;
  EXPECT_NE(fromA, a);
  EXPECT_NE(appSpecificMachineId(b), fromA) << "one digit apart, yet the same id";
}

}  // namespace
}  // namespace zq::zqbar
