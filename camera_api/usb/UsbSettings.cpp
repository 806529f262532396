/*
 * Reads the transport's settings from the environment on every call: how many bulk IN transfers to
 * keep queued, capped by a memory limit, and which emulated cameras to attach, parsed from a list
 * separated by commas and colons.
 */
#include "UsbSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "CSettings.h"
#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

namespace {

std::string Trim(const std::string& text)
{
    // Only spaces and tabs are trimmed; an all-blank text gives an empty string.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The fields of text between separators, each trimmed; an empty field before, between or after
// separators counts.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        // With no separator left, end is npos and substr takes the rest: "a,,b" gives "a", "",
        // "b", and an empty text gives one empty field.
        fields.push_back(Trim(text.substr(start, end - start)));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

} // namespace

unsigned UsbSettings::InFlightTransfers(uint32_t transferBytes)
{
    // The most transfers of transferBytes each whose total stays below kUsbfsMemoryLimit, at least
    // 1; a size of 0 is taken as 1.
    const unsigned cap =
        std::max(1u, (kUsbfsMemoryLimit - 1) / std::max<uint32_t>(transferBytes, 1));
    const uint64_t count =
        CSettings::Number("VT_USB_TRANSFERS", 1, UINT64_MAX).value_or(kDefaultTransfers);
    // The default is capped too.
    return static_cast<unsigned>(std::min<uint64_t>(count, cap));
}

std::vector<UsbSettings::SEmulatedCamera>
UsbSettings::ParseEmulatedCameras(const std::string& text, std::vector<std::string>* refused)
{
    std::vector<SEmulatedCamera> cameras;
    // Without this, an empty text would be refused as one entry with no model.
    if (text.empty())
        return cameras;
    for (const std::string& entry : Split(text, ',')) {
        const std::vector<std::string> fields = Split(entry, ':');
        const char* problem = nullptr;
        // Split always yields a field, so fields[0] exists; the first failing check is reported,
        // so "X1:" has no serial number.
        if (fields[0].empty())
            problem = "no model";
        else if (fields.size() < 2 || fields[1].empty())
            problem = "no serial number";
        else if (fields.size() > 3)
            problem = "more than three fields";
        else if (fields.size() == 3 && fields[2] != "mono")
            problem = "the third field is not \"mono\"";
        if (problem != nullptr) {
            if (refused != nullptr)
                refused->push_back("\"" + entry + "\": " + problem);
            continue;
        }
        cameras.push_back({fields[0], fields[1], fields.size() == 3});
    }
    return cameras;
}

std::vector<UsbSettings::SEmulatedCamera> UsbSettings::EmulatedCameras(std::vector<std::string>* refused)
{
    const char* value = std::getenv("VT_EMULATED_CAMERAS");
    return value == nullptr ? std::vector<SEmulatedCamera>{} : ParseEmulatedCameras(value, refused);
}

} // namespace Vt::Kelvane::Usb
