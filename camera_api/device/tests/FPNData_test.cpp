/*
 * Feeds blobs built by BuildFPNBlob to DecodeFPNData and checks either the two float tables it
 * fills or the Malformed result for a blob whose sizes don't fit. DecodeFPNData takes the output
 * for table B first and the output for table A second.
 */
#include "device/FPNData.h"

#include <gtest/gtest.h>

#include "usb/emulated/EepromImage.h"

namespace Vt::Kelvane {
namespace {

using Emulated::BuildFPNBlob;
using Emulated::SFPNBlob;

TEST(FPNData, DecodesBothTablesWithTheirScales)
{
    SFPNBlob fields;
    fields.n = 4;
    fields.m = 2;
    fields.minimumA = -1.0f;
    fields.maximumA = 1.0f;
    fields.codesA = {0, 65535, 32768, 1};
    fields.count = 3;
    fields.minimumB = 2.0f;
    fields.maximumB = 4.0f;
    fields.codesB = {65535, 0, 100};
    std::vector<float> a, b{9.0f};
    // Each value is code × (maximum − minimum) / 65535 + minimum, and only the first count codes
    // of each table are used: three of A's four here. The old 9.0 in b is replaced.
    ASSERT_EQ(DecodeFPNData(&b, &a, BuildFPNBlob(fields)), EFPNDecode::Ok);
    const float stepA = 2.0f / 65535.0f, stepB = 2.0f / 65535.0f;
    EXPECT_EQ(a, (std::vector<float>{-1.0f, 65535 * stepA - 1.0f, 32768 * stepA - 1.0f}));
    EXPECT_EQ(b, (std::vector<float>{65535 * stepB + 2.0f, 2.0f, 100 * stepB + 2.0f}));
}

TEST(FPNData, CountZeroLeavesTablesEmpty)
{
    SFPNBlob fields = Emulated::RampFPNBlob(8);
    fields.count = 0;
    fields.codesB.clear();
    std::vector<float> a{1.0f}, b{1.0f};
    EXPECT_EQ(DecodeFPNData(&b, &a, BuildFPNBlob(fields)), EFPNDecode::Ok);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
}

// Counts that point beyond the blob are refused before anything is read.
TEST(FPNData, RefusesCountsThatDoNotFitTheBlob)
{
    struct SCase
    {
        const char* name;
        void (*change)(SFPNBlob&, std::vector<uint8_t>&);
    };
    // These edits show the layout: n in bytes 0–3 and m in bytes 12–15, little-endian; table A
    // from byte 128 for n × m bytes; then a second 128-byte header whose first byte is the count.
    // So 255 bytes is one short of both headers.
    const SCase cases[] = {
        {"table A beyond the blob",
         [](SFPNBlob&, std::vector<uint8_t>& bytes) { bytes[0] = 0xFF, bytes[1] = 0xFF; }},
        {"n x m above 32 bits",
         [](SFPNBlob&, std::vector<uint8_t>& bytes) {
             // (2^31 + 8) × (2^31 + 2) exceeds 2^62, so a 32-bit product would wrap.
             bytes[3] = 0x80; // n = 2^31 + 8
             bytes[15] = 0x80; // m = 2^31 + 2
         }},
        {"count beyond table B",
         [](SFPNBlob& f, std::vector<uint8_t>& bytes) {
             bytes[128 + f.n * f.m] = static_cast<uint8_t>(f.count + 1);
         }},
        {"count beyond table A",
         [](SFPNBlob& f, std::vector<uint8_t>& bytes) {
             // The extra 64 bytes give table B room for the larger count, so only table A's size
             // can reject it.
             bytes.resize(bytes.size() + 64, 0);
             bytes[128 + f.n * f.m] = static_cast<uint8_t>(f.count + 1);
         }},
        {"second header cut off",
         [](SFPNBlob& f, std::vector<uint8_t>& bytes) { bytes.resize(128 + f.n * f.m + 64); }},
        {"shorter than both headers", [](SFPNBlob&, std::vector<uint8_t>& bytes) { bytes.resize(255); }},
        {"empty", [](SFPNBlob&, std::vector<uint8_t>& bytes) { bytes.clear(); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SFPNBlob fields = Emulated::RampFPNBlob(16);
        std::vector<uint8_t> bytes = BuildFPNBlob(fields);
        c.change(fields, bytes);
        std::vector<float> a{1.0f}, b{1.0f};
        EXPECT_EQ(DecodeFPNData(&b, &a, bytes), EFPNDecode::Malformed);
        // Even on failure, both outputs are emptied.
        EXPECT_TRUE(a.empty());
        EXPECT_TRUE(b.empty());
    }
}

} // namespace
} // namespace Vt::Kelvane
