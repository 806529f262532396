/*
 * Assembles EEPROM images byte by byte. Put copies a value's host bytes to an offset and grows the
 * vector as needed. The builders use it to place the configuration record, the FPN size field and
 * the FPN blob at their fixed addresses. BuildFPNBlob lays out two tables, each behind a 128-byte
 * header.
 */
#include "EepromImage.h"

#include <algorithm>
#include <cstring>

namespace Vt::Kelvane::Emulated {

namespace {

template <class T>
void Put(std::vector<uint8_t>* bytes, size_t offset, T value)
{
    // A write past the end extends the image; Put never shrinks it.
    if (bytes->size() < offset + sizeof value)
        bytes->resize(offset + sizeof value);
    std::memcpy(bytes->data() + offset, &value, sizeof value); // little-endian hosts only
}

} // namespace

SFPNBlob RampFPNBlob(uint32_t entries)
{
    SFPNBlob blob;
    blob.n = entries;
    blob.count = entries;
    blob.minimumA = -0.5f;
    blob.maximumA = 0.5f;
    blob.minimumB = 0.75f;
    blob.maximumB = 1.25f;
    for (uint32_t i = 0; i < entries; ++i) {
        blob.codesA.push_back(static_cast<uint16_t>(257 * i));
        blob.codesB.push_back(static_cast<uint16_t>(65535 - 257 * i));
    }
    return blob;
}

std::vector<uint8_t> BuildFPNBlob(const SFPNBlob& blob)
{
    const size_t tableA = size_t(blob.n) * blob.m;
    // Layout: header A (n, minimumA, maximumA, m) at 0, table A at 128, header B at 128 + n m, and
    // codesB 128 bytes after that; e.g. n = 4 and m = 2 put header B at 136 and codesB at 264.
    std::vector<uint8_t> bytes(256 + tableA + 2 * blob.codesB.size(), 0);
    Put(&bytes, 0, blob.n);
    Put(&bytes, 4, blob.minimumA);
    Put(&bytes, 8, blob.maximumA);
    Put(&bytes, 12, blob.m);
    // Each code takes two bytes and must fit whole in table A, so an 8-byte table takes 4 codes;
    // further codes are dropped, and missing ones leave zeros.
    for (size_t i = 0; i < blob.codesA.size() && 2 * i + 1 < tableA; ++i)
        Put(&bytes, 128 + 2 * i, blob.codesA[i]);
    const size_t second = 128 + tableA;
    Put(&bytes, second, blob.count);
    Put(&bytes, second + 4, blob.minimumB);
    Put(&bytes, second + 8, blob.maximumB);
    for (size_t i = 0; i < blob.codesB.size(); ++i)
        Put(&bytes, second + 128 + 2 * i, blob.codesB[i]);
    return bytes;
}

SCamConfig MakeCamConfig(const char* name, const char* serial, uint16_t pixelX, uint16_t pixelY,
                         uint8_t color, uint16_t bayerPattern)
{
    SCamConfig config{};
    // Copying one byte less than the field leaves its last byte at the zero set above, so the
    // string stays terminated.
    std::strncpy(config.name, name, sizeof config.name - 1);
    std::strncpy(config.serialNumber, serial, sizeof config.serialNumber - 1);
    config.colorDepth = 8;
    config.color = color;
    config.pixelX = pixelX;
    config.pixelY = pixelY;
    config.bayerPattern = bayerPattern;
    return config;
}

std::vector<uint8_t> BlankEeprom(size_t bytes)
{
    return std::vector<uint8_t>(bytes, 0xFF);
}

void PutCamConfig(std::vector<uint8_t>* eeprom, const SCamConfig& config)
{
    Put(eeprom, kEepromConfigAddress, config);
}

void PutFPNSize(std::vector<uint8_t>* eeprom, int32_t size)
{
    Put(eeprom, kEepromFPNAddress, size);
}

void PutFPNArea(std::vector<uint8_t>* eeprom, std::span<const uint8_t> blob)
{
    // The size counts its own 4 bytes: a 100-byte blob writes 104.
    PutFPNSize(eeprom, static_cast<int32_t>(blob.size() + 4));
    const size_t begin = kEepromFPNAddress + 4;
    if (eeprom->size() < begin + blob.size())
        eeprom->resize(begin + blob.size());
    std::copy(blob.begin(), blob.end(), eeprom->begin() + begin);
}

} // namespace Vt::Kelvane::Emulated
