#pragma once

#include <map>

#include "Vt/Kelvane/ECamProperty.h"
#include "Vt/Kelvane/IDevice.h"

// What a camera holds of the settings the advanced window shows, for a new advanced window.
namespace Vt::KelvaneView {

// The settings the camera API cannot read back, as this viewer last sent them to a camera.
// Where nothing was sent, what the camera holds after its open: the open keeps the shutter, the
// test pattern, the stabiliser and (in the camera API) the sigmas, and turns high-speed mode
// off.
struct SSentSettings
{
    bool shutterOpen = true;
    bool testPattern = false;
    double sigmaR = 0.01; // the camera API's start values
    double sigmaS = 0.5;
    int oisMode = 0; // as sent, 1 to 6; 0: none sent
    int oisX = 0, oisY = 0;
    bool highSpeed = false;
};

// What a new advanced window shows for a camera: what the camera API reads back, and the rest as
// sent.
struct SHeldSettings
{
    SSentSettings sent;
    bool ramTransfer = false; // memory transfer
    int burstCount = 0;
    bool tenBit = false;
};

// The one path by which the viewer sends the settings of SSentSettings, keeping per camera what
// the camera took, across camera switches and advanced windows. Every other property is sent
// and not kept. User-interface thread only.
class CSentSettings
{
public:
    // Send to camera (null: nothing is sent; false); true when the camera took the value.
    bool Send(Kelvane::IDevice* camera, Kelvane::ECamProperty::ID id, int value);
    bool Send(Kelvane::IDevice* camera, Kelvane::ECamProperty::ID id, double value);
    bool Send(Kelvane::IDevice* camera, Kelvane::ECamProperty::ID id, int first, int second);

    // The camera was opened: what its open sets replaces what was sent before.
    void Opened(const Kelvane::IDevice* camera);

    // What camera holds (null: the start values).
    SHeldSettings Held(Kelvane::IDevice* camera) const;

private:
    std::map<const Kelvane::IDevice*, SSentSettings> m_mSent;
};

} // namespace Vt::KelvaneView
