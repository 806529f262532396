#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Vt/Kelvane/SCamConfig.h"

namespace Vt::Kelvane::Emulated {

// Builders of Q7/Q14 EEPROM images: the configuration record at 0x3800 and the fixed-pattern-
// noise (FPN) area at 0x40 (an i32 size that counts itself, then the blob). Tests and the
// emulated models share them.
inline constexpr size_t kEepromBytes = 0x10000;
inline constexpr uint32_t kEepromConfigAddress = 0x3800;
inline constexpr uint32_t kEepromFPNAddress = 0x40;

// The fields of an FPN blob. Table A takes n x m bytes (codesA, zero-padded or cut to fit);
// table B is codesB. The counts are written as given, so they may contradict the tables.
struct SFPNBlob
{
    uint32_t n = 0;
    float minimumA = 0.0f;
    float maximumA = 1.0f;
    uint32_t m = 2;
    std::vector<uint16_t> codesA;
    uint32_t count = 0;
    float minimumB = 0.0f;
    float maximumB = 1.0f;
    std::vector<uint16_t> codesB;
};

// A consistent blob of `entries` values per table: n = entries, m = 2, count = entries, codes
// a ramp (A: 257 i, B: 65535 - 257 i, both modulo 2^16).
SFPNBlob RampFPNBlob(uint32_t entries);
std::vector<uint8_t> BuildFPNBlob(const SFPNBlob& blob);

SCamConfig MakeCamConfig(const char* name, const char* serial, uint16_t pixelX, uint16_t pixelY,
                         uint8_t color = 1, uint16_t bayerPattern = 3);

// An erased EEPROM (every byte 0xFF).
std::vector<uint8_t> BlankEeprom(size_t bytes = kEepromBytes);
void PutCamConfig(std::vector<uint8_t>* eeprom, const SCamConfig& config);
// The size field alone.
void PutFPNSize(std::vector<uint8_t>* eeprom, int32_t size);
// The size field (blob + 4) and the blob.
void PutFPNArea(std::vector<uint8_t>* eeprom, std::span<const uint8_t> blob);

} // namespace Vt::Kelvane::Emulated
