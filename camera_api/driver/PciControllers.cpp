/*
 * Reads PCI vendor and device ids from sysfs-style directories and picks out those in a fixed list
 * of USB 3 host controllers, which the driver logs at creation.
 */
#include "PciControllers.h"

#include <fstream>
#include <optional>
#include <string>

namespace Vt::Kelvane {

namespace {

// Known USB 3 host controllers; device id 0 names a vendor without a specific controller and
// matches no real one.
constexpr std::pair<uint16_t, uint16_t> kUsb3WhiteList[] = {
    {0x8086, 0x1E31}, {0x8086, 0x8C31}, {0x1912, 0x0014}, {0x1912, 0x0015},
    {0x1033, 0x0194}, {0x104C, 0x8241}, {0x14F1, 0x0000}, {0x1B73, 0x0000},
    {0x1106, 0x0000}, {0x1B6F, 0x0000}, {0x1022, 0x0000}, {0x1002, 0x0000},
};

std::optional<uint16_t> ReadHexId(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text;
    // Only the first whitespace-separated token is read, so a trailing newline does no harm.
    if (!(in >> text))
        return std::nullopt;
    try {
        size_t used = 0;
        // Base 16 also accepts a 0x prefix, so "0x8086" parses. The parse must use the whole
        // token, so "12zz" is rejected, and so are values above 0xFFFF.
        const unsigned long value = std::stoul(text, &used, 16);
        if (used != text.size() || value > 0xFFFF)
            return std::nullopt;
        return static_cast<uint16_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PciDeviceMap ReadPciDevices(const std::filesystem::path& root)
{
    PciDeviceMap devices;
    std::error_code error;
    // The error_code overloads end the loop instead of throwing, so a missing or unreadable root
    // yields an empty map.
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const auto vendor = ReadHexId(it->path() / "vendor");
        const auto device = ReadHexId(it->path() / "device");
        if (vendor && device)
            devices[*vendor].insert(*device);
    }
    return devices;
}

std::vector<std::pair<uint16_t, uint16_t>> MatchUsb3WhiteList(const PciDeviceMap& devices)
{
    std::vector<std::pair<uint16_t, uint16_t>> matches;
    // std::map and std::set iterate in ascending order, so the matches come out sorted by vendor,
    // then device.
    for (const auto& [vendor, ids] : devices)
        for (uint16_t id : ids)
            for (const auto& known : kUsb3WhiteList)
                if (known.first == vendor && known.second == id)
                    matches.emplace_back(vendor, id);
    return matches;
}

} // namespace Vt::Kelvane
