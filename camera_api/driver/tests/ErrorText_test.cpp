/*
 * Checks GetErrorText through the exported API. Listed codes map to their exact texts. Every code
 * in 0x1000 to 0x1008 except 0x1006, and in 0x2000 to 0x2030, has a text. Codes outside these
 * ranges fall back to one undefined text. Some codes share a text or a pointer.
 */
#include <string>

#include <gtest/gtest.h>

#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::Kelvane {
namespace {

// The fallback text. The range and outside-range tests compare against it by content, not by
// pointer.
constexpr const char* kUndefined = "Undefined error!";

TEST(GetErrorText, GivesTheTextOfEachCode)
{
    const struct
    {
        unsigned code;
        const char* text;
    } cases[] = {
        {0x1000, "General driver error."},
        {0x1001, "No USB device were found."},
        {0x1005, "No such property available."},
        {0x1007, "Unable to find Veltano camera or there might be an issue with the camera or "
                 "the USB cable."},
        {0x1008, "Unable to find a camera in the given time."},
        {0x100A, "The driver cannot be released from inside a callback."},
        {0x2000, "General camera error."},
        {0x2011, "No valid handle to an USB device."},
        {0x2016, "No trigger mode activated, can't stop stream."},
        {0x202E, "This is NO Veltano VID!."},
        {0x2030, "The new exposure would decrease the current FPS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Codes are written as plain numbers and cast to EError::ID, and SCOPED_TRACE names the
        // code that fails.
        EXPECT_STREQ(GetErrorText(static_cast<EError::ID>(c.code)), c.text);
    }
}

TEST(GetErrorText, EveryCodeOfTheTextRangesHasADefinedText)
{
    const auto hasText = [](unsigned code) {
        return std::string(GetErrorText(static_cast<EError::ID>(code))) != kUndefined;
    };
    // Within the first range only 0x1006 has no text, so its expected result flips.
    for (unsigned code = 0x1000; code <= 0x1008; ++code)
        EXPECT_EQ(hasText(code), code != 0x1006) << std::hex << code;
    for (unsigned code = 0x2000; code <= 0x2030; ++code)
        EXPECT_TRUE(hasText(code)) << std::hex << code;
}

TEST(GetErrorText, CodesWithoutTextAreUndefined)
{
    // These include values just outside each range, 0x0FFF below the first, and the largest
    // unsigned value.
    for (const unsigned code : {0x0u, 0x1006u, 0x1009u, 0x100Bu, 0x0FFFu, 0x2031u, 0x2039u, 0x2041u,
                                0x3000u, 0xFFFFFFFFu})
        EXPECT_STREQ(GetErrorText(static_cast<EError::ID>(code)), kUndefined) << std::hex << code;
}

TEST(GetErrorText, SharedTextAndStablePointers)
{
    EXPECT_STREQ(GetErrorText(EError::CameraConfigFPGADataFail),
                 GetErrorText(EError::CameraConfigFPGATransferFail));
    EXPECT_STREQ(GetErrorText(EError::CameraConfigFPGADataFail),
                 "FPGA config data transfer failed.");
    // EXPECT_EQ on const char* compares addresses, so repeated calls must return the very same
    // pointer.
    EXPECT_EQ(GetErrorText(EError::CameraError), GetErrorText(EError::CameraError));
    // The two codes share one pointer, not just equal text.
    EXPECT_EQ(GetErrorText(EError::NoError), GetErrorText(EError::DriverNullDevice));
}

} // namespace
} // namespace Vt::Kelvane
