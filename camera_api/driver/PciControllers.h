#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Vt::Kelvane {

// PCI vendor id -> device ids.
using PciDeviceMap = std::map<uint16_t, std::set<uint16_t>>;

// The machine's PCI devices from sysfs (<root>/<device>/vendor and .../device, hexadecimal
// text); devices whose ids cannot be read are skipped, a missing root gives none.
PciDeviceMap ReadPciDevices(const std::filesystem::path& root = "/sys/bus/pci/devices");

// The known USB 3 host controllers among devices as (vendor, device), ascending.
std::vector<std::pair<uint16_t, uint16_t>> MatchUsb3WhiteList(const PciDeviceMap& devices);

} // namespace Vt::Kelvane
