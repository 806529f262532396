/*
 * Wraps any device base class so tests can construct it with its own constructors. Each override
 * below answers a fixed failure value, and whatever Base implements itself stays in place.
 */
#pragma once

#include <map>
#include <vector>

#include "device/CKelvaneDevice.h"

namespace Vt::Kelvane::Testing {

// A camera class without a model for tests: every property call and model operation answers
// false (or 0, or an empty text).
template <class Base>
class TModelStubs : public Base
{
public:
    using Base::Base;

    bool SetProperty(ECamProperty::ID, double) override { return false; }
    bool SetProperty(ECamProperty::ID, int, int) override { return false; }
    bool SetProperty(ECamProperty::ID, int) override { return false; }
    bool GetProperty(ECamProperty::ID, void**) override { return false; }
    bool GetProperty(ECamProperty::ID, double*) override { return false; }
    bool GetProperty(ECamProperty::ID, char**, int) override { return false; }
    bool GetProperty(ECamProperty::ID, long long*) override { return false; }
    bool GetProperty(ECamProperty::ID, int*) override { return false; }
    bool GetPropertyRange(ECamProperty::ID, double*, double*) override { return false; }
    bool GetPropertyRange(ECamProperty::ID, int*, int*) override { return false; }
    // The register maps passed in are left untouched.
    bool WriteRegisters(std::map<unsigned, unsigned>*, bool) override { return false; }
    bool ReadRegisters(std::map<unsigned, unsigned>*, bool) override { return false; }
    // Both FPN tables are left as they are, and false is returned.
    bool GetFPNData(std::vector<float>*, std::vector<float>*) override { return false; }
    bool SetExposure(double) override { return false; }
    bool SetImageSize(unsigned, unsigned) override { return false; }
    bool SetOISPosition(unsigned, unsigned) override { return false; }
    bool SetROIOffset(unsigned, unsigned) override { return false; }
    bool SetOISMode(unsigned) override { return false; }
    bool SetFrameRate(double) override { return false; }
    bool SetGain(int) override { return false; }
    bool SetBitDepth(unsigned) override { return false; }
    bool ReadBitDepth(unsigned*) override { return false; }
    bool SetFocus(unsigned) override { return false; }
    bool SetHDR(unsigned short) override { return false; }
    bool SetGlobalShutter(bool) override { return false; }
    bool SetShutterOpen(bool) override { return false; }
    bool SetTestPattern(unsigned short) override { return false; }
    bool ReadFocus(unsigned*) override { return false; }
    bool SetBinning(int, int) override { return false; }
    // Exposure conversions give 0 in both directions rather than failing.
    unsigned ExposureToRegister(double) override { return 0; }
    double RegisterToExposure(unsigned) override { return 0; }
    bool SetHighSpeedMode(bool) override { return false; }
    bool SetColorGain(ECamProperty::ID, double) override { return false; }
    bool GetColorGain(ECamProperty::ID, double*) override { return false; }
    // String literals, so callers get valid empty text and never a null pointer.
    const char* GetName() override { return ""; }
    const char* GetSerialNumber() override { return ""; }
    // Frame-rate and exposure lookups answer 0 for any input.
    double MaxFrameRateForExposure(double) override { return 0; }
    double ExposureForFrameRate(double) override { return 0; }
    // Every frame header is rejected, and the out record is never written.
    bool ParseFrameHeader(const unsigned char*, SFrameInfo*) override { return false; }
    bool CheckFrameHeader(const void*) override { return false; }
    std::vector<float> GetColorCorrectionMatrix() override { return {}; }
    // Thread bodies return 0 at once, without looping or polling.
    unsigned ThreadReceiveData() override { return 0; }
    unsigned ThreadPoll100ms() override { return 0; }
    unsigned ThreadPoll1000ms() override { return 0; }
};

} // namespace Vt::Kelvane::Testing
