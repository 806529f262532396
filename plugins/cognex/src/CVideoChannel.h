#pragma once

#include <exception>
#include <memory>
#include <string_view>

#include "Vt/CVtBufferLoop.h"
#include "Vt/CVtEvent.h"
#include "Vt/CVtImage.h"
#include "Vt/Cognex/VideoChannel.h"
#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/EImageTransferMode.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

namespace Vt::Cognex {

// The camera API's text for a code (GetErrorText); may throw when the API cannot be bound.
using ErrorTextFunction = const char* (*)(Kelvane::EError::ID code);

// Copies text into a host text buffer of kTextSize characters, cut to fit and terminated.
void WriteText(char* buffer, std::string_view text) noexcept;

// One open camera as the host holds it: frames go from the camera's callback through a ring of
// four images to the host's buffers. The host calls the routines of a channel from one thread
// at a time, except its close, which may come from any thread and waits for the routines that
// run; the callback runs on the camera API's processing thread.
class CVideoChannel
{
public:
    // Takes device unless another channel holds it (HoldsCamera tells); driver takes it back
    // when the channel ends (null: nobody does).
    CVideoChannel(Kelvane::IDevice& device, Kelvane::IDriver* driver, ErrorTextFunction errorText);
    // Stops the stream and hands the device back; a channel that holds no camera touches nothing.
    ~CVideoChannel();
    CVideoChannel(const CVideoChannel&) = delete;
    CVideoChannel& operator=(const CVideoChannel&) = delete;

    // Stores the channel and its routines in record, each field only where it lies wholly
    // within record->size; the routines from featureName on only when size is above
    // kExtendedAbove.
    void StoreRoutines(SVideoChannel& record);

    int SetExposure(char* errorText, const SExposureParameter& parameter);
    int ImageFormat(char* errorText, SImageFormat& format, int& value);
    int Poll(int& status);
    int GetFrame(char* errorText, void* destination, int& status);
    int StartAcquisition(char* errorText);
    int StopAcquisition();

    // Writes the camera's newest error text; answers kFailure.
    int CameraError(char* errorText);
    // The close has begun: a routine waiting for a frame stops waiting.
    void WakeFrameWait() { m_hEvent.Set(); }

    Kelvane::IDevice& Device() { return m_xDevice; }
    // False when another channel held the camera at construction.
    bool HoldsCamera() const { return m_bHoldsCamera; }

private:
    using CImageLoop = CVtBufferLoop<CVtImage>;

    static Kelvane::EImageStatus::ID OnFrame(void* context, unsigned width, unsigned height,
                                             unsigned pixelType, unsigned dataType,
                                             void* data) noexcept;

    Kelvane::IDevice& m_xDevice;
    Kelvane::IDriver* m_pxDriver;
    ErrorTextFunction m_pfnErrorText;
    bool m_bHoldsCamera = false;
    CVtEvent m_hEvent; // manual reset: set by the callback for every frame
    // Made before the callback is registered and the stream starts, freed after the stream
    // stopped: the camera's callback gate orders these against the callback. The ring's own
    // mutex guards its slots.
    std::unique_ptr<CImageLoop> m_pxLoop;
};

// Discovers the cameras of driver, opens camera deviceNumber and fills record; the record gets
// nothing unless everything succeeded, and a failure leaves no device open. Answers kSuccess or
// kFailure with a text in errorText. Throws what the camera API binding throws.
int OpenVideoChannel(char* errorText, Kelvane::IDriver& driver, int deviceNumber,
                     SVideoChannel& record, ErrorTextFunction errorTextOf);

// Runs a routine's body and turns whatever it throws into kFailure with a text: nothing thrown
// reaches the host.
template <class F> int Guarded(char* errorText, F&& body) noexcept
{
    try {
        return body();
    } catch (const CIException& e) {
        WriteText(errorText, e.GetFullText());
    } catch (const std::exception& e) {
        WriteText(errorText, e.what());
    } catch (...) {
        WriteText(errorText, "Unknown error");
    }
    return kFailure;
}

} // namespace Vt::Cognex
