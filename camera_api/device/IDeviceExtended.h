/*
 * Declares the pure virtual interface the library calls on each camera model. It covers register
 * and FPN access, capture settings, exposure and frame-rate conversions, frame-header checks, and
 * the bodies of the receive thread and the 100 ms and 1000 ms poll threads. The core is handed in
 * through SetCore. The interface holds no state of its own; each model implements every member.
 */
#pragma once

#include <map>
#include <vector>

#include "Vt/Kelvane/ECamProperty.h"
#include "Vt/Kelvane/SFrameInfo.h"

namespace Vt::Kelvane {

// Forward declarations are enough here because only pointers to these types appear.
class CKelvaneCore;
struct SProcessingSettings;

// The library's own interface of a camera: model operations, the processing settings and the
// bodies of the camera's threads. An operation a model does not support answers false (or
// nothing) without doing anything.
class IDeviceExtended
{
public:
    // On the usual ABIs, declaration order fixes each function's virtual-table slot. Adding,
    // moving or removing a member changes the layout that implementers and callers must share.
    virtual bool WriteRegisters(std::map<unsigned, unsigned>* registers, bool flag) = 0;
    virtual bool ReadRegisters(std::map<unsigned, unsigned>* registers, bool flag) = 0;
    virtual bool Reserved2() = 0;
    virtual bool GetFPNData(std::vector<float>* first, std::vector<float>* second) = 0;
    virtual unsigned GetMLAMode() = 0;
    virtual unsigned GetBitDepth() = 0;
    virtual SProcessingSettings* GetProcessingSettings() = 0;
    // Being virtual, a model deleted through this interface runs its own destructor.
    virtual ~IDeviceExtended() = default;
    virtual bool SetCore(CKelvaneCore* core) = 0;
    virtual bool SetExposure(double seconds) = 0;
    virtual bool SetImageSize(unsigned width, unsigned height) = 0;
    virtual bool SetOISPosition(unsigned x, unsigned y) = 0;
    virtual bool SetROIOffset(unsigned x, unsigned y) = 0;
    virtual bool SetOISMode(unsigned mode) = 0;
    virtual bool SetFrameRate(double fps) = 0;
    virtual bool SetGain(int level) = 0;
    virtual bool SetBitDepth(unsigned bits) = 0;
    virtual bool ReadBitDepth(unsigned* bits) = 0;
    virtual bool Reserved18() = 0;
    virtual bool SetFocus(unsigned position) = 0;
    virtual bool Reserved20() = 0;
    virtual bool SetHDR(unsigned short level) = 0;
    virtual bool SetGlobalShutter(bool on) = 0;
    virtual bool SetShutterOpen(bool open) = 0;
    virtual bool SetTestPattern(unsigned short pattern) = 0;
    virtual bool ReadFocus(unsigned* position) = 0;
    virtual bool SetBinning(int x, int y) = 0;
    // ExposureToRegister and RegisterToExposure convert exposure seconds and register values in
    // opposite directions.
    virtual unsigned ExposureToRegister(double seconds) = 0;
    virtual double RegisterToExposure(unsigned value) = 0;
    virtual bool SetHighSpeedMode(bool on) = 0;
    virtual bool SetColorGain(ECamProperty::ID channel, double gain) = 0;
    virtual bool GetColorGain(ECamProperty::ID channel, double* gain) = 0;
    virtual bool SendTriggerMode() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetSerialNumber() = 0;
    virtual const char* GetDevicePath() = 0;
    virtual bool ReadFirmwareVersion() = 0;
    virtual double MaxFrameRateForExposure(double seconds) = 0;
    virtual double ExposureForFrameRate(double fps) = 0;
    // ParseFrameHeader fills info from a header block, while CheckFrameHeader only answers whether
    // a block is accepted.
    virtual bool ParseFrameHeader(const unsigned char* block, SFrameInfo* info) = 0;
    virtual bool CheckFrameHeader(const void* block) = 0;
    virtual std::vector<float> GetColorCorrectionMatrix() = 0;
    // The three thread bodies return an unsigned exit value.
    virtual unsigned ThreadReceiveData() = 0;
    virtual unsigned ThreadPoll100ms() = 0;
    virtual unsigned ThreadPoll1000ms() = 0;
};

} // namespace Vt::Kelvane
